// The transport client's driver binding refuses "Pellamy.dll" in the driver
// slot: two of the entry points it binds are not there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "Scanysdo.h"
#include "platform/message.h"

namespace fs = std::filesystem;

TEST(PellamyBinding, TransportClientRejectsPellamy)
{
    const fs::path folder = fs::path(PELLAMY_TEST_OUT) / ("binding-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(fs::path(PELLAMY_TEST_BIN) / "Pellamy.dll", folder / "Brindle.dll");

    std::vector<plat::Message> shown;
    plat::setMessageSink([&](const plat::Message& m) {
        shown.push_back(m);
        return 1;
    });
    tarvik::DriverBinding driver;
    EXPECT_FALSE(driver.bind(folder.string() + "/"));
    EXPECT_FALSE(driver.bound());
    EXPECT_EQ(driver.FpScannerInitialize, nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "初始化识别软件时出错！");
    EXPECT_EQ(shown[0].icon, plat::MsgIcon::Warning);
    EXPECT_EQ(shown[0].caption, "");
    plat::setMessageSink({});
}

// The transport client's driver binding over a program folder whose driver
// slot holds a driver without the entry points the client binds: the binding
// fails with the client's one warning. For tests that link the client.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Scanysdo.h"
#include "platform/message.h"

inline void expectClientRefusesDriver(const std::string& programFolder)
{
    std::vector<plat::Message> shown;
    plat::setMessageSink([&](const plat::Message& m) {
        shown.push_back(m);
        return 1;
    });
    tarvik::DriverBinding driver;
    EXPECT_FALSE(driver.bind(programFolder));
    EXPECT_FALSE(driver.bound());
    EXPECT_EQ(driver.FpScannerInitialize, nullptr);
    plat::setMessageSink({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "初始化识别软件时出错！");
    EXPECT_EQ(shown[0].icon, plat::MsgIcon::Warning);
    EXPECT_EQ(shown[0].caption, "");
}

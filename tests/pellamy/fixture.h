// A folder of each test's own: drives, registry, run-time folder (the client
// window lock), SANE configuration with the test backend only, a private copy
// of "Pellamy.dll" (a copy is its own instance with its own state) and the
// vendor folder "c:\vendor".
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fpapi.h"
#include "pellamy.h"
#include "platform/dynlib.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "platform/single_instance.h"

namespace pellamy_test {

namespace fs = std::filesystem;

// Sets up everything the driver reads under one folder before loading it, then gives a test the
// bound page call, the captured messages and helpers that change what the driver finds. The
// scripted vendor library is steered through environment variables and answers through a log file,
// so a test sets variables, calls the driver and reads the log. Those variables belong to the
// process, which is why setup must reset them before each test.
class PellamyFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // A slash, as in parameterized test names, would add a folder level: "Suite/0.Case"
        // becomes "Suite_0.Case".
        for (char& ch : name)
            if (ch == '/')
                ch = '_';
        // The process id keeps parallel runs apart; the removal below clears leftovers when an id
        // comes round again.
        dir_ = fs::path(PELLAMY_TEST_OUT) / "run" / (name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(vendorDir());
        fs::create_directories(dir_ / "drv");
        fs::create_directories(dir_ / "sane");
        fs::create_directories(dir_ / "xdg");
        ::chmod((dir_ / "xdg").c_str(), 0700);
        for (const char* f : {"dll.conf", "test.conf"})
            fs::copy_file(fs::path(PELLAMY_SANE_CONF) / f, dir_ / "sane" / f);
        ::setenv("SANE_CONFIG_DIR", (dir_ / "sane").c_str(), 1);
        ::setenv("TARVIK_DRIVES", (dir_ / "drives").c_str(), 1);
        ::setenv("TARVIK_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "xdg").c_str(), 1);
        ::setenv("OXDOUBLE_LOG", (dir_ / "vendor.log").c_str(), 1);
        // Values scripted by an earlier test in the same process would otherwise still steer this
        // one.
        for (const char* v : {"OXDOUBLE_TEXT", "OXDOUBLE_RESULT", "OXDOUBLE_PAIRS", "OXDOUBLE_FOUND", "TWSCAN_SOURCE"})
            ::unsetenv(v);
        plat::setMessageSink([this](const plat::Message& m) {
            messages_.push_back(m);
            return 1;
        });
        fs::copy_file(fs::path(PELLAMY_TEST_BIN) / "Pellamy.dll", dir_ / "drv" / "Pellamy.dll");
        // A fatal failure here leaves SetUp and the test body is skipped, but TearDown still runs.
        ASSERT_TRUE(lib_.open((dir_ / "drv" / "Pellamy.dll").string())) << lib_.error();
        newPage_ = lib_.get<FpGetNewPageFn>("FpGetNewPage");
        ASSERT_TRUE(newPage_);
    }
    // The sink holds a pointer to this fixture, so it must be replaced before the fixture is
    // destroyed.
    void TearDown() override { plat::setMessageSink({}); }

    fs::path vendorDir() const { return dir_ / "drives" / "c" / "vendor"; }

    // The vendor folder as the registry names it (its trailing backslash is dropped).
    void setVendorFolder(const std::string& folder = "c:\\vendor\\")
    {
        plat::Registry reg;
        reg.writeString("HKEY_LOCAL_MACHINE\\Software\\Scanner Information\\USB", "System Directory", folder);
        reg.save();
    }

    void link(const fs::path& target, const std::string& name)
    {
        // Creating a symlink fails if the name exists, so removing the old one first lets a test
        // swap libraries midway; only the link goes, not its target.
        fs::remove(vendorDir() / name);
        fs::create_symlink(target, vendorDir() / name);
    }

    // The client's main window, shown while the returned lock lives.
    static std::unique_ptr<plat::SingleInstance> showClientWindow()
    {
        auto w = std::make_unique<plat::SingleInstance>(
            pellamy::clientWindowLock("TApplication", "Holvane抵扣联信息企业采集系统"));
        // A lock still held elsewhere in this test's run-time folder would fail here.
        EXPECT_TRUE(w->isFirst());
        return w;
    }

    int page(FpPageResult& r) { return newPage_(&r); }
    int page()
    {
        FpPageResult r;
        std::memset(&r, 0, sizeof r);
        return page(r);
    }

    std::vector<std::string> vendorLog() const
    {
        std::vector<std::string> out;
        // With no log yet, the loop reads nothing and the result is empty, so a scan count is 0.
        std::ifstream in(dir_ / "vendor.log");
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }

    static std::string slot(const FpPageResult& r, int offset, int size)
    {
        // Reading stops at the first zero byte or after size bytes, so "01" at offset 88 with size
        // 64 gives just "01"; offset plus size must stay inside the record.
        const char* p = reinterpret_cast<const char*>(&r) + offset;
        return std::string(p, strnlen(p, static_cast<size_t>(size)));
    }

    fs::path dir_;
    plat::Library lib_;
    // Points into lib_, so it is usable only while that library stays open.
    FpGetNewPageFn newPage_ = nullptr;
    // Kept in order of arrival and not cleared between calls within a test.
    std::vector<plat::Message> messages_;
};

} // namespace pellamy_test

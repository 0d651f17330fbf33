// Test fixture: a program folder of the test's own with the real driver in its
// slot, the components beside it, the settings file, the SANE configuration
// (only the "test" backend, local devices only), drives and registry.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fpapi.h"
#include "platform/dynlib.h"
#include "platform/message.h"
#include "twscan.h"

namespace fs = std::filesystem;

// A program folder of the test's own: the driver copied into the slot, the
// components beside it, the settings file, the SANE configuration, drives and
// registry.
class ProgramFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& ch : name)
            if (ch == '/')
                ch = '_';
        dir_ = fs::path(TARVIK_TEST_OUT) / "run" / (name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "sane");
        fs::create_directories(dir_ / "drives" / "c");
        // SANE with the test backend only (A4 corner, 432 mm maximum).
        for (const char* f : {"dll.conf", "test.conf"})
            fs::copy_file(fs::path(TARVIK_SANE_CONF) / f, dir_ / "sane" / f);
        ::setenv("SANE_CONFIG_DIR", (dir_ / "sane").c_str(), 1);
        ::setenv("TARVIK_DRIVES", (dir_ / "drives").c_str(), 1);
        ::setenv("TARVIK_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
        ::unsetenv("TWSCAN_SOURCE");
        plat::setMessageSink([this](const plat::Message& m) {
            messages_.push_back(m);
            return 1;
        });
    }
    void TearDown() override
    {
        // The driver stays loaded until the process ends, as in the client.
        if (terminate_)
            terminate_(0);
        plat::setMessageSink({});
    }

    fs::path bin() const { return dir_ / "bin"; }

    // Fills the folder; components in `leaveOut` are not installed.
    void install(const std::string& cfg, const std::set<std::string>& leaveOut = {})
    {
        for (const auto& e : fs::directory_iterator(TARVIK_TEST_BIN)) {
            std::string name = e.path().filename().string();
            bool wanted = name.ends_with(".dll") || name.ends_with(".dat") || name.ends_with(".lib") ||
                          name.find(".so") != std::string::npos;
            if (!wanted || name == "Brindle.dll" || name == "Corvane.dll" || name == "LatchetYS.dll" ||
                leaveOut.count(name))
                continue;
            fs::create_symlink(e.path(), bin() / name);
        }
        fs::copy_file(fs::path(TARVIK_TEST_BIN) / "Corvane.dll", bin() / "Brindle.dll");
        if (!leaveOut.count("LatchetYS.dll"))
            fs::copy_file(latchet_, bin() / "LatchetYS.dll");
        std::ofstream(bin() / "simpleYS.cfg") << cfg;
    }

    void registry(const std::string& values)
    {
        std::ofstream(dir_ / "registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                             << "[HKEY_CURRENT_USER\\Software\\Holvane\\twscanYS]\n"
                                             << values << "\n";
    }

    // Loads the driver from the slot (it initialises itself) and binds.
    void load()
    {
        ASSERT_TRUE(lib_.open((bin() / "Brindle.dll").string())) << lib_.error();
        init_ = lib_.get<FpScannerInitializeFn>("FpScannerInitialize");
        terminate_ = lib_.get<FpScannerTerminateFn>("FpScannerTerminate");
        newPage_ = lib_.get<FpGetNewPageFn>("FpGetNewPage");
        ASSERT_TRUE(init_ && terminate_ && newPage_);
        ASSERT_TRUE(twain_.open((bin() / "twscanYS.dll").string())) << twain_.error();
        lastScan_ = twain_.get<void (*)(twscan::LastScan*)>("TwainGetLastScan");
        ASSERT_TRUE(lastScan_);
    }

    int page(const std::string& input = {})
    {
        FpPageResult r;
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.ImagePath, sizeof r.ImagePath, "%s", input.c_str());
        int rc = newPage_(&r);
        lastPage_ = r;
        return rc;
    }

    twscan::LastScan last()
    {
        twscan::LastScan s;
        lastScan_(&s);
        return s;
    }

    bool sawMessage(const std::string& text, const std::string& caption)
    {
        for (const auto& m : messages_)
            if (m.text == text && m.caption == caption)
                return true;
        return false;
    }

    fs::path dir_;
    fs::path latchet_ = TARVIK_TEST_LATCHET;  // the segmentation library installed
    plat::Library lib_, twain_;
    FpScannerInitializeFn init_ = nullptr;
    FpScannerTerminateFn terminate_ = nullptr;
    FpGetNewPageFn newPage_ = nullptr;
    void (*lastScan_)(twscan::LastScan*) = nullptr;
    FpPageResult lastPage_{};
    std::vector<plat::Message> messages_;
};


// "Dorrel.dll" copied into a folder of each test's own (a copy is its own
// instance and looks for the memory library beside itself).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dynlib.h"

namespace fs = std::filesystem;

namespace {

typedef int (*GetDorrelFn)(char*);

class DorrelFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(DORREL_TEST_OUT) / (std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        fs::copy_file(fs::path(DORREL_TEST_BIN) / "Dorrel.dll", dir_ / "bin" / "Dorrel.dll");
        ::setenv("SINVM_DOUBLE_LOG", (dir_ / "calls.log").c_str(), 1);
        ::unsetenv("SINVM_DOUBLE_DATA");
        ::setenv("SANE_CONFIG_DIR", DORREL_SANE_CONF, 1);
        ::setenv("TARVIK_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
        ::unsetenv("TWSCAN_SOURCE");
    }

    void memoryLibrary(const fs::path& file) { fs::copy_file(file, dir_ / "bin" / "SiNVMLib.dll"); }

    // GetDorrel into a buffer that starts dirty, with guard bytes after it.
    int call(std::string& id)
    {
        plat::Library lib;
        EXPECT_TRUE(lib.open((dir_ / "bin" / "Dorrel.dll").string())) << lib.error();
        auto get = lib.get<GetDorrelFn>("GetDorrel");
        EXPECT_TRUE(get);
        if (!get)
            return -1;
        char buf[24];
        std::memset(buf, '#', sizeof buf);
        int r = get(buf);
        for (size_t i = 16; i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], '#') << i;
        id.assign(buf, strnlen(buf, 16));
        return r;
    }

    std::vector<std::string> calls() const
    {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "calls.log");
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }

    fs::path dir_;
};

} // namespace

TEST_F(DorrelFolder, CallOrderAndIdentificationString)
{
    memoryLibrary(DORREL_SINVM_DOUBLE);
    const struct {
        const char* data;  // null: the library writes nothing
        std::string expected;
    } cases[] = {
        {nullptr, ""},
        {"SCANNER-7", "SCANNER-7"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},  // 16 bytes without a zero: cut to 15
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data ? c.data : "(nothing)");
        fs::remove(dir_ / "calls.log");
        if (c.data)
            ::setenv("SINVM_DOUBLE_DATA", c.data, 1);
        else
            ::unsetenv("SINVM_DOUBLE_DATA");
        std::string id = "dirty";
        EXPECT_EQ(call(id), 1);
        EXPECT_EQ(id, c.expected);
        EXPECT_EQ(calls(), (std::vector<std::string>{"InitializeLibrary", "ReadSiData zeroed=1", "TerminateLibrary"}));
    }
}

TEST_F(DorrelFolder, MissingLibraryOrEntryGives0AndEmptyString)
{
    std::string id = "dirty";
    EXPECT_EQ(call(id), 0);
    EXPECT_EQ(id, "");

    memoryLibrary(DORREL_SINVM_NOREAD);
    id = "dirty";
    EXPECT_EQ(call(id), 0);
    EXPECT_EQ(id, "");
    EXPECT_TRUE(calls().empty());  // nothing is called with an entry missing
}

// The memory library over SANE answers the model of the SANE test backend's device.
TEST_F(DorrelFolder, ScannerModelFromSane)
{
    memoryLibrary(fs::path(DORREL_TEST_BIN) / "SiNVMLib.dll");
    std::string id;
    EXPECT_EQ(call(id), 1);
    EXPECT_EQ(id, "frontend-tester");
    // Loaded afresh at each call.
    id.clear();
    EXPECT_EQ(call(id), 1);
    EXPECT_EQ(id, "frontend-tester");
}

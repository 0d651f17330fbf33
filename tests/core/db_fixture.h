// A temporary drives root, registry file and installed database per test.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fpapi.h"
#include "install_lib.h"
#include "record.h"
#include "platform/paths.h"
#include "test_util.h"

namespace tarvik::test {

// The enterprise the test pages are addressed to.
inline const std::string kNsrsbh = "110101999999999";

// A recognised page of kind "01" with the enterprise as receiver.
inline FpPageResult Page(const std::string& code, const std::string& number, const std::string& cipher) {
    FpPageResult b;
    // Slots that are not set below read as empty text.
    std::memset(&b, 0, sizeof b);
    setSlot(b.FpKind, "01");
    setSlot(b.Mw, cipher);
    setSlot(b.DM, code);
    setSlot(b.HM, number);
    setSlot(b.BH, "499000123456");
    setSlot(b.RQ, "2007-05-31");
    setSlot(b.CYR, "440101+CARRIER");
    setSlot(b.SWJG, "14401000000");
    setSlot(b.BID, kNsrsbh + "+");
    setSlot(b.SID, "440101123456789");
    setSlot(b.YF, "1200.50");
    return b;
}

// Redirects the client's drives and registry into a folder of its own through environment
// variables, which hold for the whole process and for child processes. SetUp only works out where
// the database belongs; Install creates it.
class TempInstall : public ::testing::Test {
public:
    std::filesystem::path root;
    std::string dataFolder = "c:\\data\\";
    std::string dbPath;  // Linux path of the database
    MessageRecorder rec;

    void SetUp() override {
        // An array, because mkdtemp writes the chosen name into it.
        char tmpl[] = "/tmp/tarvik-core-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        setenv("TARVIK_DRIVES", (root / "drives").c_str(), 1);
        setenv("TARVIK_REGISTRY", (root / "registry.reg").c_str(), 1);
        // The client can take its proxy from these variables, so one set on the machine would
        // change the results.
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        std::filesystem::create_directories(root / "drives" / "c");
        // Must follow the setting of TARVIK_DRIVES, under which the path is resolved.
        dbPath = plat::resolvePath(dataFolder + "RzNsr9x.mdb");
    }
    void TearDown() override {
        // With an error code a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        unsetenv("TARVIK_DRIVES");
        unsetenv("TARVIK_REGISTRY");
    }

    // A null row leaves its table empty. Good for one call per test, since false makes
    // CreateDatabase throw when the file exists.
    void Install(const install::EnterpriseRow* e = nullptr, const install::NetworkRow* n = nullptr) {
        install::CreateDatabase(dbPath, false);
        if (e) install::InsertEnterprise(dbPath, *e);
        if (n) install::InsertNetwork(dbPath, *n);
    }

    // Runs SQL on a connection of its own.
    void Exec(const std::string& sql) {
        // Separate from the connection under test, so it works whether or not that one is open.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
        sqlite3_free(err);
        sqlite3_close(db);
    }

    // First column of each row of a query, as text ("NULL" for NULL), joined by "|".
    std::string Query(const std::string& sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        std::string out;
        // All columns are taken, so two rows of two give a|b|c|d. An empty value at the very start
        // leaves no separator behind. When the statement cannot be prepared, st is null and the
        // result is empty.
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (!out.empty()) out += "|";
                const unsigned char* t = sqlite3_column_text(st, c);
                out += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    // Binary, so line ends stay as written. A file that cannot be opened gives an empty string.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

} // namespace tarvik::test

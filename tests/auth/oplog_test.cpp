// Bytes of the daily operation log.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "autherror.h"
#include "oplog.h"
#include "platform/gbk.h"
#include "support.h"

using namespace tarvik;

class OpLog : public authtest::AuthEnv {
protected:
    std::filesystem::path onlyLogFile() {
        std::vector<std::filesystem::path> files;
        for (auto& e : std::filesystem::directory_iterator(programFolder / "LOG")) files.push_back(e.path());
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::filesystem::path() : files[0];
    }
};

TEST_F(OpLog, DailyFileInGbkWithCrLfAndOneStampPerWrite) {
    ASSERT_FALSE(std::filesystem::exists(programFolder / "LOG"));
    WriteOpLog("440301123456789", folder(), "日志");
    std::filesystem::path file = onlyLogFile();
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(\d{4}-\d{2}-\d{2}_日志\.txt)")))
        << file.filename();
    std::string first = authtest::readFile(file);
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} 440301123456789\r\n)")))
        << first;
    EXPECT_EQ(first.substr(0, 10), file.filename().string().substr(0, 10));

    WriteOpLog("0\r\n认证通过\nA", folder(), "日志");
    std::string all = authtest::readFile(file);
    std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";
    std::string gbk = plat::utf8ToGbk("认证通过");
    ASSERT_EQ(gbk.size(), 8u);  // two bytes a character
    EXPECT_TRUE(std::regex_match(all, std::regex(stamp + "440301123456789\r\n" + stamp + "0\r\n" + gbk + "\r\nA\r\n")))
        << all;
    EXPECT_EQ(all.find("\n\n"), std::string::npos);
}

TEST_F(OpLog, KeepsEarlierLinesAndRaisesWhenTheFolderCannotBeMade) {
    WriteOpLog("one", folder(), "日志");
    std::filesystem::path file = onlyLogFile();
    // A file without a final line break (written by hand) gets one.
    std::ofstream(file, std::ios::app | std::ios::binary) << "hand";
    WriteOpLog("two", folder(), "日志");
    std::string all = authtest::readFile(file);
    EXPECT_NE(all.find(" one\r\nhand\r\n"), std::string::npos) << all;
    EXPECT_EQ(all.substr(all.size() - 5), "two\r\n");

    std::ofstream(dir / "blocker") << "x";
    EXPECT_THROW(WriteOpLog("x", (dir / "blocker").string() + "/", "日志"), AuthError);
}

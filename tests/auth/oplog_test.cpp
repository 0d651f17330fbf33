// Bytes of the daily operation log.
#include <gtest/gtest.h>

#include <filesystem>

#include "autherror.h"
#include "oplog.h"
#include "platform/gbk.h"
#include "support.h"

using namespace tarvik;

namespace {

// "yyyy-mm-dd" followed by rest.
bool isDate(const std::string& s) {
    // In the shape a 'd' stands for one digit and any other character for itself.
    const char* shape = "dddd-dd-dd";
    if (s.size() < 10) return false;
    // The cast matters because GBK bytes are negative in a signed char, which std::isdigit does
    // not accept.
    for (int i = 0; i < 10; ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
    return true;
}

// "yyyy-mm-dd hh:mm:ss " + text.
bool isStamped(const std::string& line, const std::string& text) {
    const char* shape = "dddd-dd-dd dd:dd:dd ";
    // The length is checked first, so substr(20) and the loop over the 20 stamp characters stay
    // inside the line.
    if (line.size() != 20 + text.size() || line.substr(20) != text) return false;
    for (int i = 0; i < 20; ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    return true;
}

// Lines of a file that must end every line with CR LF.
std::vector<std::string> crlfLines(const std::string& all) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < all.size()) {
        size_t e = all.find("\r\n", at);
        if (e == std::string::npos) {
            ADD_FAILURE() << "no CR LF after " << all.substr(at);
            // Ends the loop for good: npos + 2 would wrap to 1 and the search would start over.
            break;
        }
        lines.push_back(all.substr(at, e - at));
        at = e + 2;
    }
    return lines;
}

} // namespace

class OpLog : public authtest::AuthEnv {
protected:
    // The size check is not fatal, so an empty path is returned when there is no file, instead of
    // reading files[0].
    std::filesystem::path onlyLogFile() {
        std::vector<std::filesystem::path> files;
        for (auto& e : std::filesystem::directory_iterator(programFolder / "LOG")) files.push_back(e.path());
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::filesystem::path() : files[0];
    }
};

TEST_F(OpLog, DailyFileInGbkWithCrLfAndOneStampPerWrite) {
    // Proves that the folder found afterwards was made by WriteOpLog.
    ASSERT_FALSE(std::filesystem::exists(programFolder / "LOG"));
    WriteOpLog("440301123456789", folder(), "日志");
    std::filesystem::path file = onlyLogFile();
    std::string name = file.filename().string();
    // isDate also guarantees ten characters, without which substr(10) could throw.
    EXPECT_TRUE(isDate(name) && name.substr(10) == "_日志.txt") << name;
    std::string first = authtest::readFile(file);
    auto lines = crlfLines(first);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(isStamped(lines[0], "440301123456789")) << first;
    // The date in the file name is the date of the stamp inside.
    EXPECT_EQ(first.substr(0, 10), name.substr(0, 10));

    // One write with three lines, broken once by CR LF and once by a lone LF. Both breaks must
    // come out as CR LF and the first line alone gets a stamp, so the file holds 1 + 3 = 4 lines.
    WriteOpLog("0\r\n认证通过\nA", folder(), "日志");
    std::string all = authtest::readFile(file);
    std::string gbk = plat::utf8ToGbk("认证通过");
    ASSERT_EQ(gbk.size(), 8u);  // two bytes a character
    lines = crlfLines(all);
    ASSERT_EQ(lines.size(), 4u) << all;
    EXPECT_TRUE(isStamped(lines[0], "440301123456789"));
    EXPECT_TRUE(isStamped(lines[1], "0"));
    EXPECT_EQ(lines[2], gbk);
    EXPECT_EQ(lines[3], "A");
}

TEST_F(OpLog, KeepsEarlierLinesAndRaisesWhenTheFolderCannotBeMade) {
    WriteOpLog("one", folder(), "日志");
    std::filesystem::path file = onlyLogFile();
    // A file without a final line break (written by hand) gets one.
    std::ofstream(file, std::ios::app | std::ios::binary) << "hand";
    WriteOpLog("two", folder(), "日志");
    std::string all = authtest::readFile(file);
    EXPECT_NE(all.find(" one\r\nhand\r\n"), std::string::npos) << all;
    // "two" and its CR LF are the last five bytes.
    EXPECT_EQ(all.substr(all.size() - 5), "two\r\n");

    // A plain file used as the parent folder: no LOG folder can be made below it.
    std::ofstream(dir / "blocker") << "x";
    EXPECT_THROW(WriteOpLog("x", (dir / "blocker").string() + "/", "日志"), AuthError);
}

/*
 * Fixes how server answers and file names are read, by feeding literal strings to the rule
 * functions and comparing the exact results. Malformed input matters as much as good input here,
 * since each function has its own fallback, such as -1, an empty string or the bare text "dat".
 */
#include "rules.h"

#include <gtest/gtest.h>

#include <string>

using namespace quenby;

TEST(QuenbyRules, ResultRule) {
    struct Case { std::string answer; int expected; };
    // The number is read behind the first "=", and "Result" need only occur somewhere, so
    // "a=7;Result=1" gives 7.
    for (const auto& c : std::vector<Case>{
             {"Result=0\r\n", 0},
             {"Result=12;x=3\r\n", 12},
             {"Result=-3\r\n", -3},
             {"a=7;Result=1\r\n", 7},         // the first "=" decides
             {"Status=0\r\n", -1},            // no "Result"
             {"", -1},
             {"Result\r\n", -1},              // no "="
             {"Result=x\r\n", -1},            // no number
             {"Result=99999999999\r\n", -1},  // out of range
         }) {
        EXPECT_EQ(resultRule(c.answer), c.expected) << c.answer;
    }
}

TEST(QuenbyRules, DatName) {
    EXPECT_EQ(datName("RZ00101ABC.DAT"), "RZ00101ABC.dat");
    // The name ends at the first upper-case ".DAT", so "X.DATA.DAT" keeps just "X" before the new
    // ending.
    EXPECT_EQ(datName("X.DATA.DAT"), "X.dat");
    // Without an upper-case ".DAT" nothing of the name is kept, not even the dot.
    EXPECT_EQ(datName("abc.dat"), "dat");
    EXPECT_EQ(datName(""), "dat");
}

TEST(QuenbyRules, SingleDeleteName) {
    EXPECT_EQ(singleDeleteName("DATA\\RECV\\RZ00101123.dat"), "RZ00101123.dat");
    EXPECT_EQ(singleDeleteName("other.dat"), "other.dat");
}

TEST(QuenbyRules, CheckVerText) {
    // The first character stays and the "Result=0" behind it goes: "1" and "2.0.0.0001" join to
    // "12.0.0.0001".
    EXPECT_EQ(checkVerText("1Result=02.0.0.0001\r\n"), "12.0.0.0001");
    EXPECT_EQ(checkVerText("0Result=1\r\n"), "0N");
    EXPECT_EQ(checkVerText("1Result=0ab\r\n"), "1Result=0ab");  // fewer than 10 before the CR
    EXPECT_EQ(checkVerText("1Result=0 no line end"), "1N");
    EXPECT_EQ(checkVerText(""), "N");
}

TEST(QuenbyRules, ServerTimeAndErrorFileCode) {
    EXPECT_EQ(serverTimeText("Result=2024-05-01 12:00:00\r\n"), "2024-05-01");
    EXPECT_EQ(serverTimeText("Result=12\r\n"), "12");
    EXPECT_EQ(serverTimeText("Time=2024\r\n"), "");
    // An empty answer counts as 1, while one without a readable number gives -1.
    EXPECT_EQ(errorFileCode(""), 1);
    EXPECT_EQ(errorFileCode("Result=3\r\n"), 3);
    EXPECT_EQ(errorFileCode("Result=\r\n"), -1);
    EXPECT_EQ(errorFileCode("Other\r\n"), -1);
}

TEST(QuenbyRules, DownloadAnswer) {
    std::string name40 = "RZ00101110101000000001202405011230000.dat";
    // The name is now exactly 40 characters, so "TAIL" behind it shows where the reading stops.
    name40.resize(40);
    auto a = parseDownloadAnswer("Result=0;filecount=3;fname=" + name40 + "TAIL\r\n");
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.fileCount, 3);
    EXPECT_EQ(a.fileName, name40);  // 40 characters
    a = parseDownloadAnswer("Result=0;filecount=1;fname=short.dat\r\nResult=5\r\n");
    EXPECT_EQ(a.fileName, "short.dat");  // cut at the line end
    a = parseDownloadAnswer("Result=9\r\n");
    EXPECT_EQ(a.code, 9);
    EXPECT_EQ(a.fileCount, 0);
    EXPECT_EQ(parseDownloadAnswer("nothing\r\n").code, -1);
}

TEST(QuenbyRules, ServerNameSafety) {
    for (const char* ok : {"RZ00101110101000000001202405011230000.dat", "a.b", "名字.dat"})
        EXPECT_TRUE(isSafeServerName(ok)) << ok;
    // Two dots in a row are refused even inside a name, as "x..y" shows, and so are control
    // characters.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "..\\x", "c:x", "/etc/passwd", "x..y",
                            "a\tb", "a\x7f"})
        EXPECT_FALSE(isSafeServerName(bad)) << bad;
}

TEST(QuenbyRules, OnlyBytesThatWouldBreakTheCookieAreRefused) {
    for (const std::string ok : {"abc123", "C:\\KOVA\\DATA\\RECV\\x.dat", "p%5Cw d,\"=", "\x95\x5c\xb2\xe2\t\x7f", ""})
        EXPECT_EQ(cookieBreaker(ok), std::nullopt) << ok;
    struct Case { std::string value; std::string_view name; };
    // The NUL case passes its length, since a string built from a plain literal would end at the
    // NUL.
    for (const auto& c : std::vector<Case>{
             {"a\rb", "CR"}, {"a\nb", "LF"}, {std::string("a\0b", 3), "NUL"}, {"a;b", "\";\""},
             {"x;\r\n", "\";\""},  // the first one is named
         }) {
        EXPECT_EQ(cookieBreaker(c.value), c.name) << c.value;
    }
}

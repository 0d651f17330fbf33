/*
 * Checks reading and writing of INI files through the profile functions. Both tests start from the
 * same text, kIni: the first reads each kind of value from it, the second changes a copy and then
 * compares both the values read back and the raw text, since the lines that were not addressed
 * must survive.
 */
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/profile.h"
#include "temp_dir.h"

namespace {

// Area stands in both sections with different values, so a lookup that ignored the section would
// show up.
const char* kIni =
    "; settings\r\n"
    "[RzSetup]\r\n"
    "  Area = 4403 \r\n"
    "Quoted=\"  spaced \"\r\n"
    "Single='x'\r\n"
    "Empty=\r\n"
    "Neg=-12abc\r\n"
    "Plus=+7\r\n"
    "Hex=0x1F\r\n"
    "Word=abc\r\n"
    "Big=99999999999\r\n"
    "[ Other ]\r\n"
    "Area=1\r\n";

TEST(Profile, ReadsLikeTheProfileFunctions)
{
    TempDir dir;
    setenv("TARVIK_DRIVES", dir.path.c_str(), 1);
    ASSERT_TRUE(plat::makeDirs("c:\\Kova"));
    writeText(dir / "c/Kova/Sarnic.ini", kIni);
    const std::string file = "C:\\KOVA\\sarnic.INI";  // resolved without regard to case

    struct S {
        const char *section, *key, *def, *want;
    } strings[] = {
        {"RzSetup", "Area", "d", "4403"},
        {"rzsetup", "AREA", "d", "4403"},
        {"other", "area", "d", "1"},
        {"RzSetup", "Quoted", "d", "  spaced "},
        {"RzSetup", "Single", "d", "x"},
        {"RzSetup", "Empty", "d", ""},
        {"RzSetup", "Missing", "d", "d"},
        {"Nope", "Area", "d", "d"},
        {"RzSetup", "; settings", "d", "d"},
    };
    // Blanks are trimmed before the quotes are taken off, so blanks inside quotes survive. A key
    // with an empty value counts as found and gives "", not the default.
    for (const auto& c : strings)
        EXPECT_EQ(plat::getProfileString(c.section, c.key, c.def, file), c.want) << c.key;

    struct I {
        const char* key;
        int want;
    } ints[] = {
        {"Area", 4403}, {"Neg", -12}, {"Plus", 7}, {"Hex", 31}, {"Word", 0},
        {"Empty", 55},  {"Missing", 55}, {"Big", 2147483647},
    };
    // Parsing stops at the first character that does not fit: -12abc gives -12, and abc gives 0.
    // The default 55 is used for an empty value as well as for a missing key, and 99999999999 is
    // held at the largest int, 2147483647.
    for (const auto& c : ints)
        EXPECT_EQ(plat::getProfileInt("RzSetup", c.key, 55, file), c.want) << c.key;

    EXPECT_EQ(plat::getProfileString("RzSetup", "Area", "none", dir / "missing.ini"), "none");
}

TEST(Profile, WriteReplacesOrAddsAndKeepsTheRest)
{
    TempDir dir;
    const std::string file = dir / "a.ini";
    writeText(file, kIni);
    ASSERT_TRUE(plat::writeProfileString("rzsetup", "AREA", "1100", file));
    ASSERT_TRUE(plat::writeProfileString("Other", "New", "v", file));
    ASSERT_TRUE(plat::writeProfileString("Third", "K", "3", file));
    EXPECT_EQ(plat::getProfileInt("RzSetup", "Area", 0, file), 1100);
    EXPECT_EQ(plat::getProfileString("Other", "New", "", file), "v");
    EXPECT_EQ(plat::getProfileString("Other", "Area", "", file), "1");
    EXPECT_EQ(plat::getProfileString("third", "k", "", file), "3");
    EXPECT_EQ(plat::getProfileInt("RzSetup", "Hex", 0, file), 31);
    std::string text = readText(file);
    // The replaced line takes the caller's spelling of the key, while the section header keeps its
    // own.
    EXPECT_NE(text.find("[RzSetup]\r\nAREA=1100\r\n"), std::string::npos) << text;
    // A new key goes to the end of its section and a new section after a blank line, both with the
    // CRLF the file already uses. A new file gets plain LF, as seen below.
    EXPECT_NE(text.find("Area=1\r\nNew=v\r\n\r\n[Third]\r\nK=3\r\n"), std::string::npos) << text;

    const std::string fresh = dir / "new.ini";
    ASSERT_TRUE(plat::writeProfileString("S", "K", "v", fresh));
    EXPECT_EQ(readText(fresh), "[S]\nK=v\n");
    // A line break in the value would start a second line in the file, so the write is refused.
    EXPECT_FALSE(plat::writeProfileString("S", "K", "a\nb", fresh));
    EXPECT_FALSE(plat::writeProfileString("S", "K", "v", dir / "no/such/dir.ini"));
}

} // namespace

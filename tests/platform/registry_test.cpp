/*
 * Checks the registry that is kept in a .reg text file: where it lies by default, what is written,
 * what is accepted on reading and how errors are told. Most tests work on a file in their own
 * temporary folder and judge it from two sides, through the Registry class and as raw text.
 * Parsing happens in the constructor, so a malformed file is reported there, while trouble with
 * writing the file shows in save().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/registry.h"
#include "temp_dir.h"

namespace {

const std::string kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P";

// Without HOME the files go under the account's home, never under a shared folder.
TEST(Registry, WithoutHomeTheAccountsHomeIsUsed)
{
    // Any of these could move one of the two default paths, so all are cleared. The old values are
    // kept as optionals to tell a variable that was unset from one that was empty, and are put
    // back at the end for the tests that follow.
    const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TARVIK_REGISTRY", "TARVIK_DRIVES"};
    std::vector<std::optional<std::string>> saved;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        ::unsetenv(n);
    }
    // With HOME gone, the account database is what still names the home folder.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::string home = pw->pw_dir;
    EXPECT_EQ(plat::Registry::defaultPath(), home + "/.config/tarvik/registry.reg");
    EXPECT_EQ(plat::drivesRoot(), home + "/.local/share/tarvik/drives");
    for (size_t i = 0; i < saved.size(); ++i)
        if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
}

TEST(Registry, RoundTripKeepsValuesAndCase)
{
    TempDir dir;
    const std::string file = dir / "cfg/sub/registry.reg";  // folders made by save()
    {
        plat::Registry reg(file);
        // A file that does not exist yet opens as an empty registry, not as an error.
        EXPECT_FALSE(reg.hasKey(kKey));
        reg.writeString(kKey, "DataPath", "C:\\KOVA\\");
        reg.writeString(kKey, "Quote", "say \"hi\" 运输发票");
        // The empty name means the key's default value, which the file writes as "@".
        reg.writeString(kKey, "", "default");
        // The top bit is set, so a value passed through a signed number would show here.
        reg.writeDword(kKey, "Mode", 0xdeadbeef);
        reg.createKey("HKEY_CURRENT_USER\\Empty");
        reg.save();
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds passwords: the owner's alone
    std::string text = readText(file);
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P]"), std::string::npos);
    EXPECT_NE(text.find("\"DataPath\"=\"C:\\\\KOVA\\\\\""), std::string::npos);
    EXPECT_NE(text.find("\"Mode\"=dword:deadbeef"), std::string::npos);
    EXPECT_NE(text.find("@=\"default\""), std::string::npos);

    // A new object reads the file, so the values below can only come from what save() wrote.
    plat::Registry back(file);
    EXPECT_EQ(back.readString(kKey, "datapath"), "C:\\KOVA\\");
    // Keys and value names are found without regard to case, and a backslash at the end of the key
    // is ignored.
    EXPECT_EQ(back.readString("hkey_local_machine\\software\\telm_C_p\\", "QUOTE"), "say \"hi\" 运输发票");
    EXPECT_EQ(back.readString(kKey, ""), "default");
    EXPECT_EQ(back.readDword(kKey, "mode"), 0xdeadbeefu);
    EXPECT_EQ(back.readDword(kKey, "DataPath"), std::nullopt);  // wrong type
    EXPECT_EQ(back.readString(kKey, "Missing"), std::nullopt);
    // This key was never written by itself; it exists because a key below it does.
    EXPECT_TRUE(back.hasKey("HKEY_LOCAL_MACHINE\\SOFTWARE"));
    EXPECT_TRUE(back.hasKey("hkey_current_user\\empty"));
    // SOFT is only the beginning of a name: keys are compared by whole parts, not as text
    // prefixes.
    EXPECT_FALSE(back.hasKey("HKEY_LOCAL_MACHINE\\SOFT"));
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "cfg/sub"),
                            std::filesystem::directory_iterator()), 1);
}

TEST(Registry, ReadsExportsWithBomCrlfCommentsAndDwords)
{
    TempDir dir;
    const std::string file = dir / "r.reg";
    // The text gathers what other writers may produce: a byte order mark, an empty line before the
    // older header, upper-case DWORD, fewer than eight digits, and blanks round a name and its
    // value.
    writeText(file,
              "\xef\xbb\xbf\r\nREGEDIT4\r\n\r\n; comment\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n"
              "\"A\"=dword:0000000a\r\n\"B\"=DWORD:FFFFFFFF\r\n\"C\"=dword:7\r\n  \"D\" = \"x\\\\y\"  \r\n");
    plat::Registry reg(file);
    EXPECT_EQ(reg.readDword("HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "a"), 10u);
    EXPECT_EQ(reg.readDword("HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "b"), 0xffffffffu);
    EXPECT_EQ(reg.readDword("HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "c"), 7u);
    EXPECT_EQ(reg.readString("HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "d"), "x\\y");
}

TEST(Registry, MalformedFileNamesFileAndLineAndStaysUntouched)
{
    const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\S]\n";
    struct Case {
        std::string text;
        int line;
    } cases[] = {
        {"hello\n", 1},
        {head + "\"A\"=dword:123456789\n", 4},
        {head + "\"A\"=dword:12x4\n", 4},
        {head + "\"A\"=hex:01,02\n", 4},
        {head + "\"A\"=\"unterminated\n", 4},
        {head + "\"A\"=\"bad \\n escape\"\n", 4},
        {head + "garbage\n", 4},
        {head + "[HKEY_LOCAL_MACHINE\\T\n", 4},
        {"Windows Registry Editor Version 5.00\n\"A\"=\"x\"\n", 2},
        {"REGEDIT4\n[Software\\NoHive]\n", 2},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string file = dir / "bad.reg";
        writeText(file, c.text);
        try {
            plat::Registry reg(file);
            // Without this line a file that was wrongly accepted would pass the test unnoticed.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const plat::RegistryError& e) {
            // Searching backwards from position 0 can only match at the very start, so the message
            // has to begin with the path and the line, as in "bad.reg:4: ".
            EXPECT_EQ(std::string(e.what()).rfind(file + ":" + std::to_string(c.line) + ": ", 0), 0u)
                << e.what();
        }
        EXPECT_EQ(readText(file), c.text);
    }
}

TEST(Registry, RefusesValuesTheFileCannotHold)
{
    TempDir dir;
    plat::Registry reg(dir / "r.reg");
    EXPECT_THROW(reg.writeString(kKey, "A", "two\nlines"), plat::RegistryError);
    // The value is checked before anything is stored, so a refused write does not leave an empty
    // key behind.
    EXPECT_FALSE(reg.hasKey(kKey));
}

TEST(Registry, SaveFailureThrows)
{
    TempDir dir;
    plat::Registry reg(dir / "sub/r.reg");
    reg.writeDword(kKey, "A", 1);
    // The plain file takes the folder's name only after the registry was opened, so it is save()
    // that meets the obstacle and not the constructor.
    writeText(dir / "sub", "a file where the folder should be");
    EXPECT_THROW(reg.save(), plat::RegistryError);
}

} // namespace

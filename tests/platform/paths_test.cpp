/*
 * Checks how Windows paths turn into Linux paths under a drives root, and how folders are made and
 * split off. The fixture points TARVIK_DRIVES at a new temporary folder with a small tree in mixed
 * case, so the case of a result shows whether a name was matched on disk or kept as given. The
 * last test needs no tree.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

class Paths : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TARVIK_DRIVES", root.path.c_str(), 1);
        fs::create_directories(root / "c/KOVA/FpImg");
        writeText(root / "c/KOVA/FpImg/Ab.tif", "x");
    }
    TempDir root;
};

TEST_F(Paths, DrivePathsMapUnderTheDrivesRoot)
{
    EXPECT_EQ(plat::drivesRoot(), root.path);
    const std::string r = root.path;
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"c:\\temp1.tif", r + "/c/temp1.tif"},
        {"C:\\KOVA\\FPIMG\\ab.TIF", r + "/c/KOVA/FpImg/Ab.tif"},
        {"c:kova\\fpimg\\", r + "/c/KOVA/FpImg/"},
        {"c:\\\\kova//fpimg\\\\new\\x.tif", r + "/c/KOVA/FpImg/new/x.tif"},
        {"D:\\Data", r + "/d/Data"},
        {"c:", r + "/c"},
        {"sub\\file.txt", "sub/file.txt"},
    };
    // Parts that exist take their case from the disk, the rest keep the caller's: of kova, fpimg,
    // new and x.tif only the first two change. Repeated separators count as one, and a path
    // without a drive stays relative.
    for (const auto& c : cases)
        EXPECT_EQ(plat::resolvePath(c.in), c.out) << c.in;
}

TEST_F(Paths, AbsoluteLinuxPathsMatchCaseOnlyWhereNeeded)
{
    EXPECT_EQ(plat::resolvePath(root / "C/kova/fpimg/AB.tif"), root / "c/KOVA/FpImg/Ab.tif");
    // Matching ends at the first part that does not exist, so what follows "missing" is kept as
    // given.
    EXPECT_EQ(plat::resolvePath(root / "c/KOVA/missing/FpImg"), root / "c/KOVA/missing/FpImg");
    // An exact entry wins over a case-insensitive one.
    fs::create_directories(root / "c/kova");
    EXPECT_EQ(plat::resolvePath(root / "c/kova"), root / "c/kova");
}

TEST_F(Paths, MakeDirsReusesExistingFoldersAndCreatesTheRest)
{
    EXPECT_TRUE(plat::makeDirs("c:\\kova\\fpimg\\2024\\05\\"));
    EXPECT_TRUE(fs::is_directory(root / "c/KOVA/FpImg/2024/05"));
    // A second folder differing only in case would split the data between the two.
    EXPECT_FALSE(fs::exists(root / "c/kova"));
    EXPECT_TRUE(plat::makeDirs("e:\\new"));  // the drive folder itself is created too
    EXPECT_TRUE(fs::is_directory(root / "e/new"));
    // Ab.tif is a plain file, so no folder can be made below it.
    EXPECT_FALSE(plat::makeDirs(root / "c/KOVA/FpImg/Ab.tif/sub"));
}

TEST(PathsPlain, FolderOfAndProgramFolder)
{
    // The separator, or the colon of a bare drive, stays on the result, so a file name can be
    // appended directly.
    EXPECT_EQ(plat::folderOf("c:\\a\\b.tif"), "c:\\a\\");
    EXPECT_EQ(plat::folderOf("/x/y"), "/x/");
    EXPECT_EQ(plat::folderOf("c:b.tif"), "c:");
    EXPECT_EQ(plat::folderOf("b.tif"), "");
    std::string pf = plat::programFolder();
    ASSERT_FALSE(pf.empty());
    EXPECT_EQ(pf.back(), '/');
    EXPECT_TRUE(fs::exists(pf + "platform_tests"));
}

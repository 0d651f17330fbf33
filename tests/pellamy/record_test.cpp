// Text file lines, numbered file names and the client window lookup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pellamy.h"
#include "platform/single_instance.h"

using pellamy::splitLines;
using Lines = std::vector<std::string>;

TEST(PellamyRecord, SplitLines)
{
    const std::string l120(120, 'x');
    const struct {
        std::string text;
        Lines expected;
    } cases[] = {
        {"", {}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"\r\n\r\na\r\n\r\n\nb\r\n", {"a", "b"}},  // empty lines do not count
        {l120 + "\r\nnext", {std::string(99, 'x'), "next"}},  // the rest of a long line is dropped
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitLines(c.text), c.expected) << c.text;
}

TEST(PellamyRecord, NumberedPaths)
{
    EXPECT_EQ(pellamy::numberedPath("c:\\v\\ScanImage.tif", "0001.tif"), "c:\\v\\ScanImage0001.tif");
    EXPECT_EQ(pellamy::numberedPath("c:\\v\\ScanOCR.txt", "0001.txt"), "c:\\v\\ScanOCR0001.txt");
    EXPECT_EQ(pellamy::numberedPath("ab", "0001.txt"), "0001.txt");
}

// A short line 6 leaves an empty field; fields of absent lines are not written.
TEST(PellamyRecord, ShortLineSixAndMissingLines)
{
    char record[pellamy::kRecordBytes + 8];
    std::memset(record, 'Z', sizeof record);
    pellamy::fillRecord(record, {"h", "two", "three", "four", "five", "A"}, "img");
    EXPECT_STREQ(record + 128, "");
    EXPECT_STREQ(record + 112, "five");
    EXPECT_EQ(record[144], 'Z');
    EXPECT_EQ(record[224], 'Z');
    EXPECT_STREQ(record + 288, "img");
    EXPECT_EQ(record[pellamy::kRecordBytes], 'Z');
}

// The client window is there while a program holds its lock.
TEST(PellamyRecord, ClientWindowByClassAndTitle)
{
    const std::string run = std::string(PELLAMY_TEST_OUT) + "/xdg-record";
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    EXPECT_FALSE(pellamy::findWindow(pellamy::kClientClass, pellamy::kClientTitle));
    {
        plat::SingleInstance client(pellamy::clientWindowLock("TApplication", "Holvane抵扣联信息企业采集系统"));
        ASSERT_TRUE(client.isFirst());
        EXPECT_TRUE(pellamy::findWindow(pellamy::kClientClass, pellamy::kClientTitle));
        EXPECT_FALSE(pellamy::findWindow("TApplication", "Holvane运输发票认证"));
        EXPECT_FALSE(pellamy::findWindow("TForm", pellamy::kClientTitle));
        // Looking does not take the window away.
        EXPECT_TRUE(pellamy::findWindow(pellamy::kClientClass, pellamy::kClientTitle));
    }
    EXPECT_FALSE(pellamy::findWindow(pellamy::kClientClass, pellamy::kClientTitle));
}

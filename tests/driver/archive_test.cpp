// Archive of scanned pages: a ring of 100 JPEG files under a counter file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/imagefile.h"
#include "pipeline.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// Reads the raw characters, so a trailing line end would show up in the result; a file that can't
// be opened gives an empty string.
std::string counter()
{
    std::ifstream in(plat::resolvePath(corvane::kArchiveCounter));
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool archived(int number)
{
    // Two digits at least, zero-padded: number 7 is looked for as "07.jpg".
    char name[16];
    std::snprintf(name, sizeof name, "%02d.jpg", number);
    return fs::exists(fs::path(plat::resolvePath(corvane::kArchiveFolder)) / name);
}

TEST(Archive, CounterRunsFromZeroTo99AndStartsOver)
{
    const fs::path folder = plat::resolvePath(corvane::kArchiveFolder);
    fs::remove_all(folder);
    imaging::Image page;
    page.allocate(40, 30, 8);

    struct Step {
        const char* counterBefore;  // nullptr: leave as the previous step left it
        int written;
        const char* counterAfter;
    };
    // Order matters: a null row carries on from the counter the row before it left, so 98 is set
    // once and the next row runs on to 99 and the wrap.
    const Step steps[] = {
        {nullptr, 0, "1"},  // new folder
        {nullptr, 1, "2"},
        {"98", 98, "99"},
        {nullptr, 99, "0"},  // wraps
        {nullptr, 0, "1"},
        {"garbage", 0, "1"},     // unreadable counter
        {"12345678901", 0, "1"}, // out of the ring
        {"7\n", 7, "8"},
    };
    for (const Step& s : steps) {
        if (s.counterBefore)
            std::ofstream(plat::resolvePath(corvane::kArchiveCounter), std::ios::trunc) << s.counterBefore;
        // Number 0 is the only one written more than once; without this, an earlier step's 00.jpg
        // would satisfy the check below. Removing a file that isn't there is no error.
        fs::remove(folder / "00.jpg");
        corvane::archivePage(page);
        EXPECT_TRUE(archived(s.written)) << s.written;
        EXPECT_EQ(counter(), s.counterAfter) << s.written;
    }
    // The counter file holds the number without a line end.
    EXPECT_EQ(counter().find('\n'), std::string::npos);
}

TEST(Archive, InkCountClipsToThePage)
{
    imaging::Image page;
    page.allocate(20, 4, 1);
    // Inks columns 3 to 16 of each row: 14 pixels, 56 over the four rows.
    for (int y = 0; y < 4; ++y)
        for (int x = 3; x < 17; ++x)
            page.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    EXPECT_EQ(corvane::inkInRect(page, 0, 0, 20, 4), 56);
    // Right and bottom are exclusive: columns 4 and 5 of row 1 alone.
    EXPECT_EQ(corvane::inkInRect(page, 4, 1, 6, 2), 2);
    EXPECT_EQ(corvane::inkInRect(page, 8, 0, 16, 1), 8);
    EXPECT_EQ(corvane::inkInRect(page, -5, -5, 100, 100), 56);
    EXPECT_EQ(corvane::inkInRect(page, 10, 0, 10, 4), 0);
}

} // namespace

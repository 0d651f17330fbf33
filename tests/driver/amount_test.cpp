// Field clean-up of the read boxes: the amounts on boxes drawn on a small
// working page, and the invoice code read with the date's characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amount.h"
#include "pipeline.h"

namespace {

// One box: its first two candidates, confidence, top and height, and how it
// is inked: 'd' a digit (every row inked, 8 of 20 columns), 'F' every pixel,
// '.' a dot (4 rows at its foot).
struct Box {
    char first, second;
    int conf, top, height;
    char ink;
};

struct AmountCase {
    const char* name;
    std::vector<Box> boxes;
    const char* expected;           // first candidates up to the end mark
    const char* expectedSecond;     // second candidates, '_' for none
};

void PrintTo(const AmountCase& c, std::ostream* os) { *os << c.name; }

Box d(char c, int conf = 11) { return {c, 0, conf, 20, 40, 'd'}; }

class AmountCleanUp : public ::testing::TestWithParam<AmountCase> {
};

TEST_P(AmountCleanUp, Boxes)
{
    const AmountCase& c = GetParam();
    imaging::Image page;
    page.allocate(600, 100, 1);
    BlockBuffer blocks{};
    for (size_t i = 0; i < c.boxes.size(); ++i) {
        const Box& b = c.boxes[i];
        CharBox& box = blocks.box[5][i];
        box.left = 10 + 30 * static_cast<int>(i);
        box.right = box.left + 20;
        box.top = b.top;
        box.bottom = b.top + b.height;
        box.cand[0] = static_cast<uint8_t>(b.first);
        box.cand[1] = static_cast<uint8_t>(b.second);
        box.conf = b.conf;
        const int from = b.ink == '.' ? box.bottom - 4 : box.top;
        const int margin = b.ink == 'F' ? 0 : 6;
        for (int y = from; y < box.bottom; ++y)
            for (int x = box.left + margin; x < box.right - margin; ++x)
                page.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    corvane::cleanAmountArea(blocks, 5, page);
    std::string first, second;
    for (int i = 0; i < kBoxesPerBlock && blocks.box[5][i].bottom != 0; ++i) {
        first += static_cast<char>(blocks.box[5][i].cand[0]);
        second += blocks.box[5][i].cand[1] ? static_cast<char>(blocks.box[5][i].cand[1]) : '_';
    }
    EXPECT_EQ(first, c.expected);
    EXPECT_EQ(second, c.expectedSecond);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AmountCleanUp,
    ::testing::Values(
        AmountCase{"TwoDecimalsKept", {d('1'), d('2'), d('3'), d('4'), {'.', 0, 11, 56, 4, '.'}, d('5'), d('6'), d('7')},
                   "1234.56", "_______"},
        AmountCase{"SecondPointReadsOne",
                   {d('1'), d('2'), {'.', 0, 11, 56, 4, '.'}, d('3'), {'.', 0, 11, 56, 4, '.'}, d('4')},
                   "12.31", "____."},
        AmountCase{"ShortSignIsAPointTallOneGivesWay",
                   {d('1'), {'$', '7', 11, 20, 40, 'd'}, d('2'), {'$', 0, 11, 50, 10, '.'}, d('4'), d('5')},
                   "172.45", "______"},
        AmountCase{"FlatDoubtfulBoxAfterTheFirstIsAMinus", {d('$', 5), {'7', 0, 5, 35, 5, 'd'}, d('1'), d('2')},
                   "$-12", "____"},
        AmountCase{"DoubtfulBoxWithEmptyRowsIsThePoint", {d('1'), d('2'), {'3', 0, 9, 20, 40, '.'}, d('4'), d('5')},
                   "12.45", "_____"},
        AmountCase{"LightestLowBoxBecomesThePoint", {d('1'), d('2'), {'4', 0, 11, 48, 12, 'd'}, d('5'), d('6')},
                   "12.56", "__4__"},
        AmountCase{"InkyPointIsNoPoint", {d('1'), {'.', 0, 11, 20, 40, 'F'}, {'.', '9', 11, 20, 40, 'F'}, d('2')},
                   "1892", "____"}),
    [](const auto& p) { return p.param.name; });

} // namespace

namespace {

// A recogniser that reads every box of the code as the date's "D" and, asked
// with digits alone, as the digit its left edge names (left / 10).
std::vector<int> g_reads;

int32_t markOrDigit(int32_t area, int32_t, int32_t, CharBox* box, uint8_t**)
{
    g_reads.push_back(area);
    box->cand[0] = area == 3 ? 'D' : static_cast<uint8_t>('0' + box->left / 10 % 10);
    box->cand[1] = area == 3 ? '9' : 0;
    box->conf = area == 3 ? 11 : 7;
    return 0;
}

} // namespace

TEST(InvoiceCode, BoxReadAsADateMarkIsReadAgainAsADigit)
{
    corvane::PageState st;
    st.working.allocate(200, 60, 1);
    st.workingRows = corvane::rowPointers(st.working);
    // The segmentation read "5", "D" and "M"; the date keeps its marks.
    const char first[] = {'5', 'D', 'M'};
    for (int i = 0; i < 3; ++i) {
        CharBox& b = st.blocks.box[3][i];
        b.left = 10 + 10 * i;
        b.right = b.left + 8;
        b.top = 10;
        b.bottom = 40;
        b.cand[0] = static_cast<uint8_t>(first[i]);
        b.conf = 11;
        st.blocks.box[2][i] = b;
    }
    corvane::PipelineHooks hooks;
    hooks.charRecog = &markOrDigit;
    g_reads.clear();
    corvane::readBoxes(st, hooks);
    EXPECT_EQ(g_reads, (std::vector<int>{1, 1}));  // the two marks, read with digits alone
    std::string code, date;
    for (int i = 0; i < 3; ++i) {
        code += static_cast<char>(st.blocks.box[3][i].cand[0]);
        date += static_cast<char>(st.blocks.box[2][i].cand[0]);
    }
    EXPECT_EQ(code, "523");
    EXPECT_EQ(st.blocks.box[3][1].conf, 7);
    EXPECT_EQ(st.blocks.box[3][1].left, 20);  // the box itself is kept
    EXPECT_EQ(date, "5DM");
}

/*
 * Both tests read the first candidate of each box in fixed areas of the block buffer, stop at the
 * first box whose bottom is 0, and answer 0 for a pass or their own bit for a failure.
 */
#include "cipher_check.h"

#include <string>

#include "codes/codes.h"

namespace corvane {

int checkCipherArea(const BlockBuffer& blocks)
{
    // The kind code's boxes (area 19) up to the end mark.
    std::string kind;
    for (int i = 0; i < 2 && blocks.box[19][i].bottom != 0; ++i)
        kind += static_cast<char>(blocks.box[19][i].cand[0]);
    const int length = codes::CheckedLength(kind, codes::KindLength::BySecondCharacter);
    std::string text;
    const CharBox* cipher = blocks.box[0];
    for (int i = 0; i < length && cipher[i].bottom != 0; ++i)
        text += static_cast<char>(cipher[i].cand[0]);
    // Missing characters stay zero bytes, so a short cipher fails.
    return codes::LineMask(text, length, codes::ZeroByte::Kept) != 0 ? 1 : 0;
}

int checkDateArea(const BlockBuffer& blocks)
{
    constexpr int kDateBit = 1 << 2;
    const CharBox* date = blocks.box[2];
    if (date[0].bottom == 0)
        return 0;
    char c[10];
    int n = 0;
    for (; n < 10 && date[n].bottom != 0; ++n)
        c[n] = static_cast<char>(date[n].cand[0]);
    if (n < 10)
        return kDateBit;
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    // Gives -1 when either character is not a digit, so the range tests on month and day below
    // refuse it: "1O" in boxes 5 and 6 fails as a month.
    auto number = [&](int at) { return digit(c[at]) && digit(c[at + 1]) ? (c[at] - '0') * 10 + (c[at + 1] - '0') : -1; };
    const int month = number(5), day = number(8);
    const bool ok = c[0] == '2' && c[1] == '0' && c[2] >= '0' && c[2] <= '2' && month >= 1 && month <= 12 &&
                    day >= 1 && day <= 31;
    return ok ? 0 : kDateBit;
}

} // namespace corvane

// The VAT form's area checks behind FpCheckAreaOk.
#include <cstdlib>
#include <cstring>

#include "brindle.h"

namespace brindle {

namespace {

// Judges the boxes of areas 0 to 7 and reports the failures as one bit per area. vatRuleMask has
// areaText collect an area's characters with their confidences, then hands them to the small rules
// here, which look at length, fixed characters, confidence or arithmetic. Nothing is kept between
// calls, so the same boxes and the same flag give the same mask. An area that was not read fails
// its rule.
constexpr const char* kCipherSymbols = "0123456789+-*/<>";

int symbolValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    switch (c) {
    case '+': return 10;
    case '-': return 11;
    case '*': return 12;
    case '/': return 13;
    case '<': return 14;
    case '>': return 15;
    default: return -1;
    }
}

// Empty text fails, since the loop alone would accept an area without a single character.
bool allConf(const AreaText& t, int least)
{
    if (t.text.empty())
        return false;
    for (int c : t.conf)
        if (c < least)
            return false;
    return true;
}

// The -1 for missing or non-digit characters is in no province table and below month or day 1, so
// callers need no separate test.
int twoDigits(const std::string& s, size_t at)
{
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9')
        return -1;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

bool codeOk(const AreaText& t)
{
    const std::string& s = t.text;
    if (s.size() < 10)
        return false;
    if (s[2] > '2' || s[4] != '0' || (s[7] != '1' && s[7] != '5') || (s[8] != '4' && s[8] != '7') || s[9] != '0')
        return false;
    // Confidence is asked for at these positions only; 4, 7, 8 and 9 are held by their values
    // above, and position 1 by isProvinceCode in vatRuleMask. "1100062140" passes when these five
    // reach 10.
    for (size_t i : {0u, 2u, 3u, 5u, 6u})
        if (t.conf[i] < 10)
            return false;
    return true;
}

// Takes two digits each of year, month and day: "190531" gives month 5 and day 31. The day is held
// to 1 to 31 whatever the month.
bool dateOk(const AreaText& t)
{
    const std::string& s = t.text;
    if (s.size() < 6)
        return false;
    for (size_t i = 1; i < 6; ++i)
        if (t.conf[i] < 9)
            return false;
    const int month = twoDigits(s, 2), day = twoDigits(s, 4);
    return s[0] == '1' && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

} // namespace

int boxCount(const CharBox* boxes, int perArea)
{
    int n = 0;
    while (n < perArea && boxes[n].bottom != 0)
        ++n;
    return n;
}

// Text and confidences grow together, so a length test on the text also covers indexing conf. One
// unread box cuts off everything after it, which then fails the length rules.
AreaText areaText(const CharBox* boxes, int perArea, int limit)
{
    AreaText t;
    for (int i = 0; i < perArea && static_cast<int>(t.text.size()) < limit; ++i) {
        const CharBox& b = boxes[i];
        if (b.bottom == 0 || b.cand[0] == 0 || b.cand[0] == '?')
            break;
        t.text.push_back(static_cast<char>(b.cand[0]));
        t.conf.push_back(b.conf);
    }
    return t;
}

bool cipherSumOk(const std::string& text)
{
    // Four symbols are one data byte and the sum byte. Foreign symbols must be refused here,
    // before symbolValue's -1 could enter the sum.
    if (text.size() < 4 || text.size() % 2 != 0 || text.find_first_not_of(kCipherSymbols) != std::string::npos)
        return false;
    unsigned sum = 0, last = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        const unsigned byte = static_cast<unsigned>(symbolValue(text[i]) * 16 + symbolValue(text[i + 1]));
        if (i + 2 == text.size())
            last = byte;
        else
            sum += byte;
    }
    // "120517" holds 18 + 5 = 23, which is hex 17. "<03010" wraps: 224 + 48 = 272, and 272 - 256 =
    // 16, hex 10.
    return sum % 256 == last;
}

bool isProvinceCode(const std::string& text)
{
    static constexpr int kCodes[] = {11, 12, 13, 14, 15, 21, 22, 23, 31, 32, 33, 34, 35, 36, 37, 41,
                                     42, 43, 44, 45, 46, 50, 51, 52, 53, 54, 55, 61, 62, 63, 64, 65};
    const int v = twoDigits(text, 0);
    for (int c : kCodes)
        if (c == v)
            return true;
    return false;
}

bool parseAmount(const std::string& text, int64_t& cents)
{
    if (text.empty() || text.size() > 15)
        return false;
    int64_t whole = 0;
    // decimals is -1 until the point is seen, then counts the digits after it.
    int decimals = -1, fraction = 0, digits = 0;
    for (char c : text) {
        if (c == '$')
            continue;
        if (c == '.') {
            if (decimals >= 0)
                return false;
            decimals = 0;
        } else if (c >= '0' && c <= '9') {
            ++digits;
            if (decimals < 0) {
                whole = whole * 10 + (c - '0');
            } else {
                if (++decimals > 2)
                    return false;
                fraction = fraction * 10 + (c - '0');
            }
        } else {
            return false;
        }
    }
    if (digits == 0)
        return false;
    // One decimal means tenths: "12.5" has fraction 5, made 50, and gives 1250. cents is written
    // on success only.
    if (decimals == 1)
        fraction *= 10;
    cents = whole * 100 + fraction;
    return true;
}

bool amountsAgree(int64_t amountCents, int64_t taxCents)
{
    // Two zeros would agree at every rate, so they are refused first. For 100.00 at 17 per cent, a
    // tax of 17.02 differs by 200 and passes, while 17.04 differs by 400 and fails.
    if (amountCents == 0 && taxCents == 0)
        return false;
    // |a x r - t| <= 0.03 in hundredths of a cent: |a x pct - t x 100| <= 300.
    for (int pct : {17, 13, 6, 3})
        if (std::llabs(amountCents * pct - taxCents * 100) <= 300)
            return true;
    return false;
}

uint32_t vatRuleMask(const VatBlockBuffer& blocks, bool skipCipherRule)
{
    uint32_t mask = 0;
    auto text = [&](int area, int limit) { return areaText(blocks.box[area], kVatBoxesPerArea, limit); };

    // Cipher.
    const int cipherBoxes = boxCount(blocks.box[0], kVatBoxesPerArea);
    // Too few boxes fail even when the cipher rule is skipped.
    if (cipherBoxes < 84) {
        mask |= 1u;
    } else if (!skipCipherRule) {
        // More than 84 boxes call for the 108-symbol form: 90 boxes can't fill it and fail, and
        // boxes past 108 are ignored.
        const size_t need = cipherBoxes > 84 ? 108 : 84;
        const AreaText c = text(0, static_cast<int>(need));
        if (c.text.size() != need || !cipherSumOk(c.text))
            mask |= 1u;
    }

    const AreaText code = text(1, 10), date = text(2, 6), number = text(3, 8);
    const AreaText first = text(4, 20), second = text(7, 20);
    if (!isProvinceCode(code.text) || !codeOk(code))
        mask |= 1u << 1;
    if (!dateOk(date))
        mask |= 1u << 2;
    if (!allConf(number, 10))
        mask |= 1u << 3;
    if (!isProvinceCode(first.text) || !allConf(first, 9))
        mask |= 1u << 4;
    if (!isProvinceCode(second.text) || !allConf(second, 9))
        mask |= 1u << 7;

    // A mismatch doesn't tell which of the two was misread, so both areas are marked.
    int64_t a = 0, t = 0;
    if (!parseAmount(text(5, 15).text, a) || !parseAmount(text(6, 15).text, t) || !amountsAgree(a, t))
        mask |= (1u << 5) | (1u << 6);
    return mask;
}

} // namespace brindle

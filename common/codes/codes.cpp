/*
 * Checks the codes and figures of an invoice by calculation alone, with no state beyond constant
 * tables. Cipher text is cut into 36-character lines; each is mapped to hexadecimal digits, and
 * the CRC of its first 32 digits is compared with the last 4. LineMask and AllLinesPass both go
 * through forEachLine and differ in how they use the verdicts. The remaining routines test invoice
 * codes against the region table, compute organization check characters, and read amounts whose
 * tax rate is then tested.
 */
#include "codes/codes.h"

#include <cstring>

namespace codes {

namespace {

const char kHexDigits[] = "0123456789abcdef";

// Calls f(passed, line number) for every whole line of the first length
// characters until f returns false; characters past the end of text count as
// zero bytes.
template <typename F> void forEachLine(std::string_view text, size_t length, ZeroByte rule, F&& f)
{
    // Only whole lines enter the loop: a length of 80 tests two lines and leaves the last 8
    // characters out.
    for (size_t start = 0; start + kLineLength <= length; start += kLineLength) {
        char mapped[kLineLength];
        for (size_t k = 0; k < kLineLength; ++k) {
            const size_t pos = start + k;
            mapped[k] = HexDigit(pos < text.size() ? text[pos] : '\0', rule);
        }
        // The CRC runs over the mapped digits, not the raw symbols, so a line passes or fails the
        // same whether it holds "*" or another character that maps to "a".
        const uint16_t crc = Crc16X25(mapped, kDataLength);
        // The CRC as four lowercase digits, highest first: 0x906E becomes "906e". The case must
        // match HexDigit's output, since the comparison is bytewise.
        const char want[4] = {kHexDigits[(crc >> 12) & 15], kHexDigits[(crc >> 8) & 15],
                              kHexDigits[(crc >> 4) & 15], kHexDigits[crc & 15]};
        if (!f(std::memcmp(want, mapped + kDataLength, 4) == 0, start / kLineLength)) return;
    }
}

} // namespace

// Works bit by bit from the low end; 0x8408 is 0x1021 with its bits reversed, as the right shift
// needs. "123456789" gives 0x906E, and empty input gives 0.
uint16_t Crc16X25(const char* data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint8_t>(data[i]);
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

// Apply this once only: "*" (0x2A) becomes "a", but "a" (0x61) mapped again becomes "1".
char HexDigit(char symbol, ZeroByte rule)
{
    if ((symbol >= '0' && symbol <= '9') || (symbol == 0 && rule == ZeroByte::Kept)) return symbol;
    // The unsigned cast keeps the index in 0..15 for bytes above 127, which are negative where
    // char is signed.
    return kHexDigits[static_cast<uint8_t>(symbol) % 16];
}

// Only the low four bits count, so 26 gives the same "*" as 10.
char SymbolOfDigit(unsigned v) { return "0123456789*+<->/"[v & 15]; }

// The lengths are whole lines: 144 is 4 lines of 36 and 180 is 5.
int CheckedLength(std::string_view kind, KindLength rule)
{
    if (rule == KindLength::BySecondCharacter) return kind.size() >= 2 && kind[1] == '1' ? 144 : 180;
    if (kind == "01") return 144;
    if (kind == "02") return 180;
    return 0;
}

// A checked length of 0 or less tests no line and gives 0, the same result as when all lines pass.
uint32_t LineMask(std::string_view text, int checkedLength, ZeroByte rule)
{
    uint32_t mask = 0;
    const size_t lines = checkedLength > 0 ? static_cast<size_t>(checkedLength) / kLineLength : 0;
    // The cap of 32 lines keeps the shift below the width of the mask. The callback returns true
    // even for a failed line, so the later ones are still tested.
    forEachLine(text, (lines < 32 ? lines : 32) * kLineLength, rule, [&](bool ok, size_t line) {
        if (!ok) mask |= 1u << line;
        return true;
    });
    return mask;
}

bool AllLinesPass(std::string_view text, ZeroByte rule)
{
    bool all = true;
    // The assigned verdict is also the return value, so the scan stops at the first failed line.
    // Text shorter than 36 characters has no line to fail and gives true.
    forEachLine(text, text.size(), rule, [&](bool ok, size_t) { return all = ok; });
    return all;
}

// clang-format off
const RegionCode RegionCodeTable[kRegionCodeCount] = {
    {"1100" "\xb1\xb1\xbe\xa9"},  // 北京
    {"1200" "\xcc\xec\xbd\xf2"},  // 天津
    {"1300" "\xba\xd3\xb1\xb1"},  // 河北
    {"1400" "\xc9\xbd\xce\xf7"},  // 山西
    {"1500" "\xc4\xda\xc3\xc9"},  // 内蒙
    {"2100" "\xc1\xc9\xc4\xfe"},  // 辽宁
    {"2200" "\xbc\xaa\xc1\xd6"},  // 吉林
    {"2300" "\xba\xda\xc1\xfa\xbd\xad"},  // 黑龙江
    {"3100" "\xc9\xcf\xba\xa3"},  // 上海
    {"3200" "\xbd\xad\xcb\xd5"},  // 江苏
    {"3300" "\xd5\xe3\xbd\xad"},  // 浙江
    {"3400" "\xb0\xb2\xbb\xd5"},  // 安徽
    {"3500" "\xb8\xa3\xbd\xa8"},  // 福建
    {"3600" "\xbd\xad\xce\xf7"},  // 江西
    {"3700" "\xc9\xbd\xb6\xab"},  // 山东
    {"4100" "\xba\xd3\xc4\xcf"},  // 河南
    {"4200" "\xba\xfe\xb1\xb1"},  // 湖北
    {"4300" "\xba\xfe\xc4\xcf"},  // 湖南
    {"4400" "\xb9\xe3\xb6\xab"},  // 广东
    {"4500" "\xb9\xe3\xce\xf7"},  // 广西
    {"4600" "\xba\xa3\xc4\xcf"},  // 海南
    {"5000" "\xd6\xd8\xc7\xec"},  // 重庆
    {"5100" "\xcb\xc4\xb4\xa8"},  // 四川
    {"5200" "\xb9\xf3\xd6\xdd"},  // 贵州
    {"5300" "\xd4\xc6\xc4\xcf"},  // 云南
    {"5400" "\xce\xf7\xb2\xd8"},  // 西藏
    {"6100" "\xc9\xc2\xce\xf7"},  // 陕西
    {"6200" "\xb8\xca\xcb\xe0"},  // 甘肃
    {"6300" "\xc7\xe0\xba\xa3"},  // 青海
    {"6400" "\xc4\xfe\xcf\xc4"},  // 宁夏
    {"6500" "\xd0\xc2\xbd\xae"},  // 新疆
    {"2102" "\xb4\xf3\xc1\xac"},  // 大连
    {"3302" "\xc4\xfe\xb2\xa8"},  // 宁波
    {"3502" "\xcf\xc3\xc3\xc5"},  // 厦门
    {"3702" "\xc7\xe0\xb5\xba"},  // 青岛
    {"4403" "\xc9\xee\xdb\xda"},  // 深圳
    {"2101" "\xc9\xf2\xd1\xf4"},  // 沈阳
    {"4201" "\xce\xe4\xba\xba"},  // 武汉
    {"4401" "\xb9\xe3\xd6\xdd"},  // 广州
    {"4404" "\xd6\xe9\xba\xa3"},  // 珠海
    {"1303" "\xc7\xd8\xbb\xca\xb5\xba"},  // 秦皇岛
    {"1307" "\xd5\xc5\xbc\xd2\xbf\xda"},  // 张家口
    {"1308" "\xb3\xd0\xb5\xc2"},  // 承德
    {"2103" "\xb0\xb0\xc9\xbd"},  // 鞍山
    {"2201" "\xb3\xa4\xb4\xba"},  // 长春
    {"2306" "\xb4\xf3\xc7\xec"},  // 大庆
    {"3201" "\xc4\xcf\xbe\xa9"},  // 南京
    {"3202" "\xce\xde\xce\xfd"},  // 无锡
    {"3203" "\xd0\xec\xd6\xdd"},  // 徐州
    {"3204" "\xb3\xa3\xd6\xdd"},  // 常州
    {"3205" "\xcb\xd5\xd6\xdd"},  // 苏州
    {"3206" "\xc4\xcf\xcd\xa8"},  // 南通
    {"3207" "\xc1\xac\xd4\xc6\xb8\xdb"},  // 连云港
    {"3208" "\xbb\xb4\xd2\xf5"},  // 淮阴
    {"3209" "\xd1\xce\xb3\xc7"},  // 盐城
    {"3210" "\xd1\xef\xd6\xdd"},  // 扬州
    {"3211" "\xd5\xf2\xbd\xad"},  // 镇江
    {"3301" "\xba\xbc\xd6\xdd"},  // 杭州
    {"3303" "\xce\xc2\xd6\xdd"},  // 温州
    {"3604" "\xbe\xc5\xbd\xad"},  // 九江
    {"3706" "\xd1\xcc\xcc\xa8"},  // 烟台
    {"4101" "\xd6\xa3\xd6\xdd"},  // 郑州
    {"4205" "\xd2\xcb\xb2\xfd"},  // 宜昌
    {"4505" "\xb1\xb1\xba\xa3"},  // 北海
    {"4503" "\xb9\xf0\xc1\xd6"},  // 桂林
    {"5101" "\xb3\xc9\xb6\xbc"},  // 成都
    {"5301" "\xc0\xa5\xc3\xf7"},  // 昆明
    {"6101" "\xce\xf7\xb0\xb2"},  // 西安
    {"7100" "\xcc\xa8\xcd\xe5"},  // 台湾
    {""},
};
// clang-format on

bool CheckInvoiceCode(const char* text)
{
    // The length test covers the fixed positions read below, up to index 9; characters after the
    // tenth are not looked at. "1100001140" passes.
    if (!text || std::strlen(text) < 10) return false;
    bool region = false;
    for (const RegionCode& r : RegionCodeTable) {
        // An entry that does not start with a digit of at least "1" ends the table.
        if (static_cast<uint8_t>(r.bytes[0]) < '1') break;
        // Only the four digits are compared, because the place name follows them in the entry
        // without a separator.
        if (std::memcmp(r.bytes, text, 4) == 0) {
            region = true;
            break;
        }
    }
    if (!region) return false;
    for (int i = 4; i <= 5; ++i)
        if (text[i] != '0' && text[i] != '9') return false;
    if (text[6] < '0' || text[6] > '4') return false;
    return text[7] == '1' && text[9] == '0' && (text[8] == '4' || text[8] == '7');
}

namespace {

// Letters count from A = 10 to Z = 35 in either case; any other character counts as 0 and is not
// refused.
int gbValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 0;
}

} // namespace

// body needs 8 readable characters. The result is 11 minus the weighted sum modulo 11, with 10
// written as "X" and 11 as "0". For "00000001" the sum is 2, so the character is "9".
char OrgCodeCheckChar(const char* body)
{
    static const int weights[8] = {3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 8; ++i) sum += gbValue(body[i]) * weights[i];
    const int r = sum % 11;
    if (r == 0) return '0';
    if (r == 1) return 'X';
    return static_cast<char>('0' + 11 - r);
}

// "$-12.50" gives -12. Null, or text without a leading number, gives 0.
int64_t AmountValue(const char* text)
{
    // Beyond any amount on an invoice; keeps the rate test free of overflow.
    constexpr int64_t kCap = 1'000'000'000'000'000;
    if (!text) return 0;
    const char* p = text;
    if (*p == '$') ++p;
    bool negative = false, digits = false;
    int64_t v = 0;
    for (; *p; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            digits = true;
            // Once v reaches the cap, further digits are dropped, so v stays below 10^16 and 100 *
            // t in RateConsistent fits in 64 bits.
            if (v < kCap) v = v * 10 + (c - '0');
        } else if (c == '-' && !digits && !negative) {
            negative = true;
        } else {
            break;  // ".", a later "$" or "-", or anything else ends the number
        }
    }
    return negative ? -v : v;
}

bool RateConsistent(int64_t m, int64_t t)
{
    if (m == 0) return false;
    // Rounds the percentage away from zero, because amounts cut to whole units make it come out
    // low. For m = 123 and t = 20 the quotient is 16.26, taken as 17. Amount and tax that are both
    // negative give the same rate as their positive pair.
    const int64_t p = m > 0 ? (100 * t + 99) / m : (100 * t - 99) / m;
    if (p != 6 && p != 10 && p != 13 && p != 17) return false;
    // Compares the tax in whole tens, which tolerates the lost fractions: 20 / 10 = 2 and 123 * 17
    // / 1000 = 2 agree.
    return t / 10 == m * p / 1000;
}

} // namespace codes

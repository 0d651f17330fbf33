/*
 * Draws the random but self-consistent field values of one invoice from a single Rng. makeValues
 * builds each field from small helpers and uses the check functions to append valid check symbols
 * or to reject unsuitable amounts. Since the fields consume the same generator in turn, adding,
 * removing or reordering a draw changes the values that follow it.
 */
#include "content.h"

#include <cstdio>

#include "invoicegen/checks.h"

namespace invoicegen {
namespace {

std::string digits(Rng& rng, int n, bool leadingNonZero = false) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + (i == 0 && leadingNonZero ? rng.range(1, 9) : rng.range(0, 9)));
    return s;
}

std::string region(Rng& rng) {
    int n = 0;
    const char* const* codes = regionCodes(&n);
    return codes[rng.range(0, n - 1)];
}

// A taxpayer id of 15 characters (6-digit region, 8-digit organization code
// body, GB 11714 check character), or 18 / 20 digits.
std::string taxpayerId(Rng& rng, int length) {
    if (length == 15) {
        // The body is drawn first because the check character is computed from it.
        const std::string body = digits(rng, 8, true);
        return region(rng) + digits(rng, 2) + body + gb11714CheckChar(body);
    }
    return region(rng) + digits(rng, length - 4);
}

std::string money(long cents) {
    char buf[32];
    // Expects a non-negative count of cents; 1205 becomes "12.05".
    std::snprintf(buf, sizeof buf, "%ld.%02ld", cents / 100, cents % 100);
    return buf;
}

}  // namespace

InvoiceValues makeValues(Rng& rng, int layout) {
    InvoiceValues v;
    static const char kSymbols[] = "0123456789+-*/<>";
    const int lines = layout == 1 ? 4 : 5;
    for (int l = 0; l < lines; ++l) {
        std::string data;
        for (int i = 0; i < 32; ++i) data += kSymbols[rng.range(0, 15)];
        // The check symbols are computed over exactly these 32 symbols, so the finished line
        // passes cipherLineMask.
        v.cipherLines.push_back(data + cipherCheckSymbols(data));
    }

    // Invoice code: region, "0"/"9" twice, 0..4, "1", "4"/"7", "0", two digits.
    v.code = region(rng);
    v.code += rng.chance(0.8) ? '0' : '9';
    v.code += rng.chance(0.8) ? '0' : '9';
    v.code += static_cast<char>('0' + rng.range(0, 4));
    v.code += '1';
    v.code += rng.chance(0.5) ? '4' : '7';
    v.code += '0';
    v.code += digits(rng, 2);

    v.number = digits(rng, 8);
    v.machine = digits(rng, 12, true);
    v.year = rng.range(2005, 2012);
    v.month = rng.range(1, 12);
    v.day = rng.range(1, 28);

    auto party = [&](int* hyphen, bool hyphenAllowed) {
        const int pick = rng.range(0, 9);
        const int length = pick < 6 ? 15 : pick < 8 ? 18 : 20;
        // "+" followed by the id; a 15-character id may be printed with a
        // hyphen before its check character.
        if (hyphen) *hyphen = (hyphenAllowed && length == 15 && rng.chance(0.4)) ? 15 : -1;
        return "+" + taxpayerId(rng, length);
    };
    v.consignee = party(&v.consigneeHyphen, true);
    v.carrier = party(&v.carrierHyphen, true);
    v.consignor = party(nullptr, false);
    // "+" and 20 digits make 21 characters. The hyphen position needs no update, as it is already
    // -1 for that length.
    if (v.carrier.size() > 20) v.carrier = "+" + taxpayerId(rng, 18);  // block 7 holds up to 20 on the form
    v.authority = region(rng) + digits(rng, 3) + "0000";

    static const int kRates[] = {6, 10, 13, 17};
    for (;;) {
        const long cents = static_cast<long>(rng.range(100, 9999)) * 100 + rng.range(0, 99) * (rng.chance(0.5) ? 1 : 0);
        const int rate = kRates[rng.range(0, 3)];
        const long taxCents = (cents * rate + 50) / 100;
        // Layout 2 redraws until the truncated values agree. For example, 166.99 at 6 percent
        // gives tax 10.02, and 10 / 10 = 1 differs from 166 * 6 / 1000 = 0, so that pair is
        // dropped.
        if (layout == 1 || rateConsistent(cents / 100, taxCents / 100)) {
            v.amount = money(cents);
            if (layout == 2) v.tax = money(taxCents);
            break;
        }
    }
    if (layout == 2) {
        v.onBehalf = taxpayerId(rng, 15);
        v.block14 = digits(rng, 7, true);
    }
    return v;
}

}  // namespace invoicegen

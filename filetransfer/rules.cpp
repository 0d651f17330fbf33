/*
 * Searches answer texts for fixed markers and turns what follows into codes, counts, names and
 * times, and shapes the names and values a request carries. takeCookieHeader adds one line ending
 * in CR LF to the caller's string for each header it accepts; the parsers only read their views
 * and keep nothing between calls. Multi-digit numbers go through leadingNumber, while one-digit
 * codes are read directly. A missing marker gives a fixed fallback value, not an error.
 */
#include "rules.h"

#include <climits>

namespace quenby {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal number of text (optional sign); nullopt when none or out of range.
std::optional<long long> leadingNumber(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // No blanks are skipped, so " 5" and a lone "-" count as no number.
    if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
    long long v = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        v = v * 10 + (text[i] - '0');
        // Tested after each digit, so v cannot overflow however many digits follow. The bound
        // applies before the sign: -2147483647 is the lowest result and -2147483648 gives nullopt,
        // which keeps the cast in resultRule lossless.
        if (v > INT_MAX) return std::nullopt;
    }
    return negative ? -v : v;
}

std::string_view cutAtLineEnd(std::string_view s) {
    size_t e = s.find_first_of("\r\n");
    return e == std::string_view::npos ? s : s.substr(0, e);
}

} // namespace

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

void takeCookieHeader(std::string& cookieText, std::string_view line) {
    if (!startsWithNoCase(line, "Set-Cookie:")) return;
    std::string_view v = line.substr(11);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
    cookieText.append(v);
    cookieText.append("\r\n");
}

std::optional<std::string_view> cookieBreaker(std::string_view value) {
    for (char c : value) {
        switch (c) {
        case '\r': return "CR";
        case '\n': return "LF";
        case '\0': return "NUL";
        case ';': return "\";\"";
        default: break;
        }
    }
    return std::nullopt;
}

int resultRule(std::string_view answer) {
    if (answer.find("Result") == std::string_view::npos) return -1;
    // This is the first "=" of the whole text, wherever "Result" stands: "a=5;Result=0" gives 5.
    size_t eq = answer.find('=');
    if (eq == std::string_view::npos) return -1;
    auto n = leadingNumber(answer.substr(eq + 1));
    return n ? static_cast<int>(*n) : -1;
}

std::string datName(std::string_view requested) {
    size_t p = requested.find(".DAT");
    if (p == std::string_view::npos) return "dat";
    // "A.DAT" has p = 1, keeps "A." and becomes "A.dat". The search is case-sensitive, so "a.dat"
    // gives just "dat".
    return std::string(requested.substr(0, p + 1)) + "dat";
}

std::string singleDeleteName(std::string_view name) {
    size_t p = name.find("RZ00101");
    return std::string(p == std::string_view::npos ? name : name.substr(p));
}

std::string checkVerText(std::string_view answer) {
    if (answer.empty()) return "N";
    std::string result = "N";
    if (answer.size() >= 9 && answer[8] == '0') {
        size_t cr = answer.find('\r');
        if (cr != std::string_view::npos) {
            // For "1abcdefg0123" and a CR, cr is 12 and from is 2, so the result is "1" and
            // "bcdefg0123". A CR before index 10 gives a shorter part starting at index 0.
            size_t from = cr >= 10 ? cr - 10 : 0;
            result = std::string(answer.substr(from, cr - from));
        }
    }
    return answer[0] + result;
}

std::string serverTimeText(std::string_view answer) {
    size_t p = answer.find("Result=");
    if (p == std::string_view::npos) return {};
    return std::string(cutAtLineEnd(answer.substr(p + 7, 10)));
}

int errorFileCode(std::string_view answer) {
    if (answer.empty()) return 1;
    size_t p = answer.find("Result=");
    // The size test must come before the index. One digit is read, so "Result=12" gives 1.
    if (p == std::string_view::npos || p + 7 >= answer.size() || !isDigit(answer[p + 7]))
        return -1;
    return answer[p + 7] - '0';
}

DownloadAnswer parseDownloadAnswer(std::string_view answer) {
    DownloadAnswer a;
    size_t p = answer.find("Result=");
    if (p != std::string_view::npos && p + 7 < answer.size() && isDigit(answer[p + 7]))
        a.code = answer[p + 7] - '0';
    p = answer.find("fname=");
    if (p != std::string_view::npos)
        a.fileName = std::string(cutAtLineEnd(answer.substr(p + 6, 40)));
    p = answer.find("filecount=");
    if (p != std::string_view::npos) {
        auto n = leadingNumber(answer.substr(p + 10));
        a.fileCount = n ? *n : 0;
    }
    return a;
}

bool isSafeServerName(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    for (char ch : name) {
        // Where char is signed, bytes from 0x80 up are negative and would fall under the control
        // character test; unsigned, they pass.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

} // namespace quenby

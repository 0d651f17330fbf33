// Quenby's answer rules over arbitrary header blocks: the input is taken as
// received header lines, then every rule reads the cookie text they leave and
// the raw input; each result stays within what its caller relies on.
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "replay_main.h"
#include "rules.h"

using namespace quenby;

namespace {

bool hasLineEnd(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

void check(std::string_view text)
{
    // The length 4 is needed because the set includes a NUL, where a plain C string would end.
    const bool clean = text.find_first_of(std::string_view(";\r\n\0", 4)) == std::string_view::npos;
    // The two must be opposites: a breaker is reported exactly when one of the four bytes occurs,
    // so equal values are the failure.
    if (cookieBreaker(text).has_value() == clean) std::abort();

    const int result = resultRule(text);
    // leadingNumber bounds the magnitude before applying the sign, so INT_MIN can never come out.
    if (result < -INT_MAX) std::abort();
    if (text.find("Result") == std::string_view::npos && result != -1) std::abort();

    const int errorCode = errorFileCode(text);
    if (errorCode < -1 || errorCode > 9) std::abort();

    const DownloadAnswer d = parseDownloadAnswer(text);
    if (d.code < -1 || d.code > 9 || d.fileName.size() > 40 || hasLineEnd(d.fileName)) std::abort();
    if (d.fileCount < -INT_MAX || d.fileCount > INT_MAX) std::abort();
    if (isSafeServerName(d.fileName) &&
        (d.fileName.find_first_of("/\\") != std::string::npos || d.fileName.find("..") != std::string::npos))
        std::abort();

    const std::string time = serverTimeText(text);
    if (time.size() > 10 || hasLineEnd(time)) std::abort();

    const std::string ver = checkVerText(text);
    // One leading character plus at most ten more gives 11; an empty text still gives "N".
    if (ver.empty() || ver.size() > 11) std::abort();

    const std::string dat = datName(text);
    if (dat.size() < 3 || dat.compare(dat.size() - 3, 3, "dat") != 0) std::abort();
    const std::string single = singleDeleteName(text);
    // The result must be a tail of the input. The size test comes first, as the subtraction would
    // wrap if single were longer.
    if (single.size() > text.size() || text.compare(text.size() - single.size(), single.size(), single) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string cookieText;
    size_t cookies = 0;
    for (size_t pos = 0; pos < input.size();) {
        size_t end = input.find('\n', pos);
        // Each line keeps its LF and the last may lack one: "a\nb" gives "a\n" and "b". end is
        // always beyond pos, so the loop advances.
        end = end == std::string_view::npos ? input.size() : end + 1;
        const std::string_view line = input.substr(pos, end - pos);
        const size_t before = cookieText.size();
        takeCookieHeader(cookieText, line);
        // Growth is the sign of an accepted line: even an empty value adds CR LF, so at least two
        // bytes are there for the comparison below.
        if (cookieText.size() != before) {
            ++cookies;
            if (!startsWithNoCase(line, "set-cookie:") || cookieText.compare(cookieText.size() - 2, 2, "\r\n") != 0)
                std::abort();
        }
        pos = end;
    }
    if (cookieText.size() < 2 * cookies) std::abort();
    // The collected text has CR LF after each value, while the raw input can break lines anywhere
    // or hold none.
    check(cookieText);
    check(input);
    return 0;
}

std::vector<fuzzreplay::Input> fuzzSeeds() { return {}; }

#include "platform/gbk.h"

#include <cerrno>
#include <iconv.h>

namespace plat {

namespace {

// Length of the UTF-8 sequence at s (1 when it is not a valid sequence).
size_t utf8SeqLen(std::string_view s)
{
    auto b = static_cast<unsigned char>(s[0]);
    size_t n = b >= 0xf0 && b <= 0xf4 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 && b < 0xe0 ? 2 : 1;
    if (b >= 0xf5 || n > s.size())
        return 1;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80)
            return 1;
    return n;
}

// Length of the GBK character at s: two bytes for a valid lead and trail byte.
size_t gbkSeqLen(std::string_view s)
{
    auto lead = static_cast<unsigned char>(s[0]);
    if (lead >= 0x81 && lead <= 0xfe && s.size() >= 2) {
        auto trail = static_cast<unsigned char>(s[1]);
        if (trail >= 0x40 && trail <= 0xfe && trail != 0x7f)
            return 2;
    }
    return 1;
}

// Converts with a fresh descriptor per call (iconv_t is not thread-safe);
// every character that cannot be converted becomes "?" and clears *exact.
std::string convert(std::string_view in, const char* to, const char* from,
                    size_t (*seqLen)(std::string_view), bool* exact = nullptr)
{
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (exact)
            *exact = in.empty();
        return std::string(in.size(), '?');
    }
    std::string out;
    out.reserve(in.size() * 2 + 8);
    char buf[1024];
    while (!in.empty()) {
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        int err = errno;
        out.append(buf, static_cast<size_t>(dst - buf));
        in.remove_prefix(in.size() - srcLeft);
        if (r != static_cast<size_t>(-1))
            continue;
        if (err == E2BIG)
            continue;
        // EILSEQ (invalid or unmappable) or EINVAL (cut off at the end).
        out += '?';
        if (exact)
            *exact = false;
        in.remove_prefix(err == EINVAL ? in.size() : seqLen(in));
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    ::iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    ::iconv_close(cd);
    return out;
}

} // namespace

std::string utf8ToGbk(std::string_view utf8)
{
    return convert(utf8, "GBK", "UTF-8", utf8SeqLen);
}

std::string gbkToUtf8(std::string_view gbk)
{
    return convert(gbk, "UTF-8", "GBK", gbkSeqLen);
}

std::optional<std::string> utf8ToGbkExact(std::string_view utf8)
{
    bool exact = true;
    std::string out = convert(utf8, "GBK", "UTF-8", utf8SeqLen, &exact);
    return exact ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

std::optional<std::string> gbkToUtf8Exact(std::string_view gbk)
{
    bool exact = true;
    std::string out = convert(gbk, "UTF-8", "GBK", gbkSeqLen, &exact);
    return exact ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

} // namespace plat

/*
 * Reads and writes single entries of INI files, comparing section and key names without regard to
 * ASCII case. No state is kept between calls; the file is read anew rather than cached. Reading
 * stops at the first matching key, while writing edits the list of lines, keeps the text and order
 * of the others, and replaces the file through writeFileAtomic(). Both sides share sectionOf() and
 * entryOf(), so a change in what counts as a section or an entry affects reading and writing
 * alike.
 */
#include "platform/profile.h"

#include <cerrno>
#include <climits>
#include <optional>
#include <string_view>
#include <vector>

#include "file_util.h"
#include "platform/paths.h"

namespace plat {

namespace {

// The views point into text, which must outlive them. A final line break adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

std::string_view stripBom(std::string_view text)
{
    if (text.substr(0, 3) == "\xef\xbb\xbf")
        text.remove_prefix(3);
    return text;
}

// Section name of a "[name]" line.
std::optional<std::string_view> sectionOf(std::string_view line)
{
    line = detail::trimSpaces(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    auto close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    // close counts from the '[' at index 0, so "[ Main ] x" gives "Main"; text after the bracket
    // is ignored.
    return detail::trimSpaces(line.substr(1, close - 1));
}

// Key of a "key=value" line, with its value.
std::optional<std::pair<std::string_view, std::string_view>> entryOf(std::string_view line)
{
    // Only the first '=' splits, so "a=b=c" has the key "a" and the value "b=c".
    auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    std::string_view key = detail::trimSpaces(line.substr(0, eq));
    if (!key.empty() && key.front() == ';')
        return std::nullopt;
    return std::make_pair(key, detail::trimSpaces(line.substr(eq + 1)));
}

std::optional<std::string> lookup(const std::string& section, const std::string& key,
                                  const std::string& file)
{
    auto content = detail::readFile(resolvePath(file));
    if (!content)
        return std::nullopt;
    std::string_view wantSection = detail::trimSpaces(section);
    std::string_view wantKey = detail::trimSpaces(key);
    bool inSection = false;
    for (std::string_view line : splitLines(stripBom(*content))) {
        // Sections are tested first, so "[a=b]" is not an entry. A later section of the same name
        // is searched too.
        if (auto s = sectionOf(line)) {
            inSection = detail::iequalsAscii(*s, wantSection);
            continue;
        }
        if (!inSection)
            continue;
        if (auto e = entryOf(line); e && detail::iequalsAscii(e->first, wantKey)) {
            std::string_view v = e->second;
            // One pair of matching quotes is removed after trimming, so a quoted value keeps its
            // outer spaces; a lone quote stays.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return std::string(v);
        }
    }
    return std::nullopt;
}

} // namespace

std::string getProfileString(const std::string& section, const std::string& key,
                             const std::string& def, const std::string& file)
{
    if (auto v = lookup(section, key, file))
        return *v;
    return def;
}

int getProfileInt(const std::string& section, const std::string& key, int def,
                  const std::string& file)
{
    auto v = lookup(section, key, file);
    // A missing or empty value gives def, but text without leading digits gives 0, and "12px"
    // gives 12.
    if (!v || v->empty())
        return def;
    std::string_view s = *v;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    long long n = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        n = n * base + d;
        // Capping at 2^32 keeps n * base + d well within long long, however many digits follow.
        if (n > static_cast<long long>(UINT_MAX))
            n = static_cast<long long>(UINT_MAX) + 1;  // saturate
    }
    // Clamps to the int range: "3000000000" gives 2147483647 and "-3000000000" gives -2147483648.
    // The sign is applied in long long because 2147483648 does not fit an int.
    if (n > INT_MAX)
        n = negative ? static_cast<long long>(INT_MAX) + 1 : INT_MAX;
    return static_cast<int>(negative ? -n : n);
}

bool writeProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file)
{
    auto bad = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
    std::string_view sec = detail::trimSpaces(section);
    std::string_view k = detail::trimSpaces(key);
    // These characters would end the line, the section name or the key early when the file is read
    // back.
    if (sec.empty() || k.empty() || bad(sec) || bad(k) || bad(value) ||
        sec.find(']') != std::string_view::npos || k.find('=') != std::string_view::npos)
        return false;

    std::string path = resolvePath(file);
    std::string content;
    // A missing file starts out empty; any other read error stops here, so that existing content
    // is not replaced by the new entry alone.
    if (auto c = detail::readFile(path))
        content = std::move(*c);
    else if (errno != ENOENT)
        return false;

    std::string_view text = content;
    std::string bom;
    if (text.substr(0, 3) == "\xef\xbb\xbf") {
        bom = "\xef\xbb\xbf";
        text.remove_prefix(3);
    }
    // One CRLF anywhere makes the whole output use CRLF.
    const char* eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::vector<std::string_view> lines = splitLines(text);
    std::string newLine = std::string(k) + "=" + value;

    // Find the section, then the key inside it or the last entry line of it.
    std::optional<size_t> sectionLine, keyLine;
    size_t insertAfter = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (auto s = sectionOf(lines[i])) {
            // The next section line ends the search, so only the first section of that name is
            // edited; lookup() meets that one first, too.
            if (sectionLine && !keyLine)
                break;
            if (!sectionLine && detail::iequalsAscii(*s, sec)) {
                sectionLine = i;
                insertAfter = i;
            }
            continue;
        }
        if (!sectionLine || keyLine)
            continue;
        // insertAfter follows the last non-blank line: for "[a]", "x=1", "", "[b]" it ends at 1,
        // so a new entry goes above the blank line.
        if (!detail::trimSpaces(lines[i]).empty())
            insertAfter = i;
        if (auto e = entryOf(lines[i]); e && detail::iequalsAscii(e->first, k))
            keyLine = i;
    }

    std::string out = bom;
    auto emit = [&](std::string_view l) {
        out.append(l);
        out += eol;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        if (keyLine && i == *keyLine) {
            emit(newLine);
            continue;
        }
        emit(lines[i]);
        if (sectionLine && !keyLine && i == insertAfter)
            emit(newLine);
    }
    if (!sectionLine) {
        // Sets the new section off with a blank line, unless the file has no lines or its last one
        // is blank.
        if (!lines.empty() && !detail::trimSpaces(lines.back()).empty())
            out += eol;
        emit("[" + std::string(sec) + "]");
        emit(newLine);
    }
    std::string err;
    return detail::writeFileAtomic(path, out, err);
}

} // namespace plat

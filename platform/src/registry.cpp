/*
 * Keeps a registry in memory, loaded from and saved to a text file. The constructor parses the
 * file line by line, and the write methods change only memory until save() rewrites the whole
 * file. keys_ maps a lower-case key name to the name as spelled and its values, which are indexed
 * the same way, so lookups ignore ASCII case while the output keeps the spelling. Any new access
 * to keys_ must therefore go through normalizeKey() and toLowerAscii(). Comments in the file are
 * not stored, so they are gone after save().
 */
#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "file_util.h"
#include "platform/paths.h"

namespace plat {

namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

// "HKEY_X\A\" and "HKEY_X\A" must name the same key, so trailing backslashes are dropped before
// lookup and storing.
std::string normalizeKey(std::string_view key)
{
    while (!key.empty() && key.back() == '\\')
        key.remove_suffix(1);
    return std::string(key);
}

bool hasLineBreak(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Holds the file name and line number for error messages, and reads quoted strings. file_ is a
// reference, so the string passed in must outlive the parser; the Registry constructor passes
// path_ and makes one parser per line.
class Parser {
public:
    Parser(const std::string& file, int line) : file_(file), line_(line) {}

    [[noreturn]] void fail(const std::string& what) const
    {
        throw RegistryError(file_ + ":" + std::to_string(line_) + ": " + what);
    }

    // Reads a quoted string with \\ and \" escapes starting at s[pos] == '"'.
    std::string quoted(std::string_view s, size_t& pos) const
    {
        std::string out;
        // Skips the opening quote. On return pos is just past the closing one: the six characters
        // "a\\b" give a\b and move pos from 0 to 6.
        ++pos;
        while (pos < s.size()) {
            char c = s[pos++];
            if (c == '"')
                return out;
            if (c == '\\') {
                if (pos >= s.size())
                    break;
                char e = s[pos++];
                if (e != '\\' && e != '"')
                    fail(std::string("unknown escape \\") + e);
                out += e;
            } else {
                out += c;
            }
        }
        fail("unterminated string");
    }

private:
    const std::string& file_;
    int line_;
};

// Puts a backslash before the two characters that Parser::quoted() treats specially, so a"b is
// written as a\"b and reads back unchanged.
std::string escape(std::string_view s)
{
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// The first non-empty choice wins: the whole path from TARVIK_REGISTRY, then a file below
// XDG_CONFIG_HOME, then one below .config in the home folder.
std::string Registry::defaultPath()
{
    if (const char* p = std::getenv("TARVIK_REGISTRY"); p && *p)
        return p;
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        base = x;
    else
        base = detail::homeFolder() + "/.config";
    return base + "/tarvik/registry.reg";
}

Registry::Registry(std::string path) : path_(std::move(path))
{
    std::string file = resolvePath(path_);
    auto content = detail::readFile(file);
    if (!content) {
        // A missing file is an empty registry; any other read error throws, so that a later save()
        // cannot replace content that was not loaded.
        if (errno == ENOENT)
            return;
        throw RegistryError(path_ + ": cannot read: " + std::strerror(errno));
    }
    std::string_view text = *content;
    if (text.size() >= 2 && ((text[0] == '\xff' && text[1] == '\xfe') || (text[0] == '\xfe' && text[1] == '\xff')))
        throw RegistryError(path_ + ":1: UTF-16 file; the registry file must be UTF-8");
    if (text.substr(0, 3) == "\xef\xbb\xbf")
        text.remove_prefix(3);

    bool sawHeader = false;
    std::string current;  // lower-case name of the current key
    int lineNo = 0;
    size_t pos = 0;
    // With <=, the text after a final line break is visited as one more empty line, which is
    // skipped. An empty file therefore loads without needing a header.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = detail::trimSpaces(text.substr(pos, end - pos));
        pos = end + 1;
        ++lineNo;
        Parser p(path_, lineNo);
        if (line.empty())
            continue;
        if (!sawHeader) {
            if (line != kHeader5 && line != kHeader4)
                p.fail("not a registry file (expected \"" + std::string(kHeader5) + "\")");
            sawHeader = true;
            continue;
        }
        if (line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                p.fail("key line without closing ']'");
            // A lone '[' has failed the test above, so line holds at least "[]" and size() - 2
            // cannot wrap around.
            std::string_view name = line.substr(1, line.size() - 2);
            if (!name.empty() && name.front() == '-')
                p.fail("key deletion is not supported");
            std::string key = normalizeKey(name);
            if (key.rfind("HKEY_", 0) != 0)
                p.fail("key name must start with a hive (HKEY_...)");
            // A key line that occurs twice adds to the same entry; current is the index that the
            // value lines below it use.
            createKey(key);
            current = detail::toLowerAscii(key);
            continue;
        }
        if (line.front() != '"' && line.front() != '@')
            p.fail("unexpected text");
        if (current.empty())
            p.fail("value outside a key");
        size_t i = 0;
        std::string name;
        // '@' marks the default value, which is stored under the empty name.
        if (line.front() == '@') {
            i = 1;
        } else {
            name = p.quoted(line, i);
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size() || line[i] != '=')
            p.fail("expected '=' after the value name");
        ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::string_view rest = line.substr(i);
        Value value;
        if (!rest.empty() && rest.front() == '"') {
            size_t j = 0;
            value = p.quoted(rest, j);
            if (!detail::trimSpaces(rest.substr(j)).empty())
                p.fail("unexpected text after the string value");
        } else if (rest.size() > 6 && detail::iequalsAscii(rest.substr(0, 6), "dword:")) {
            std::string_view hex = detail::trimSpaces(rest.substr(6));
            // Eight digits fill 32 bits, so the shift below loses nothing: "1f" gives 1, then 1 *
            // 16 + 15 = 31.
            if (hex.empty() || hex.size() > 8)
                p.fail("dword value must have 1 to 8 hexadecimal digits");
            uint32_t v = 0;
            for (char c : hex) {
                int d;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else
                    p.fail("invalid hexadecimal digit in dword value");
                v = (v << 4) | static_cast<uint32_t>(d);
            }
            value = v;
        } else {
            p.fail("unsupported value (only \"text\" and dword:)");
        }
        auto& k = keys_[current];
        // A repeated value name overwrites the earlier value, its spelling included.
        k.values[detail::toLowerAscii(name)] = {name, std::move(value)};
    }
}

bool Registry::hasKey(const std::string& key) const
{
    std::string lk = detail::toLowerAscii(normalizeKey(key));
    if (keys_.count(lk))
        return true;
    // A key also exists when a subkey of it is stored.
    auto it = keys_.lower_bound(lk + "\\");
    // The backslash is part of the prefix so that "hkey_xy" does not count as a subkey of
    // "hkey_x".
    return it != keys_.end() && it->first.compare(0, lk.size() + 1, lk + "\\") == 0;
}

std::optional<std::string> Registry::readString(const std::string& key, const std::string& name) const
{
    auto k = keys_.find(detail::toLowerAscii(normalizeKey(key)));
    if (k == keys_.end())
        return std::nullopt;
    auto v = k->second.values.find(detail::toLowerAscii(name));
    if (v == k->second.values.end())
        return std::nullopt;
    // A dword stored under this name counts as absent; it is not converted to text.
    if (auto s = std::get_if<std::string>(&v->second.second))
        return *s;
    return std::nullopt;
}

std::optional<uint32_t> Registry::readDword(const std::string& key, const std::string& name) const
{
    auto k = keys_.find(detail::toLowerAscii(normalizeKey(key)));
    if (k == keys_.end())
        return std::nullopt;
    auto v = k->second.values.find(detail::toLowerAscii(name));
    if (v == k->second.values.end())
        return std::nullopt;
    if (auto d = std::get_if<uint32_t>(&v->second.second))
        return *d;
    return std::nullopt;
}

void Registry::createKey(const std::string& key)
{
    std::string k = normalizeKey(key);
    // A ']' or a line break would spoil the "[name]" line that save() writes.
    if (k.empty() || hasLineBreak(k) || k.find(']') != std::string::npos)
        throw RegistryError("invalid key name \"" + k + "\"");
    auto& entry = keys_[detail::toLowerAscii(k)];
    // Only a new entry has an empty name, since k is not empty here, so the first spelling is
    // kept.
    if (entry.name.empty())
        entry.name = k;
}

void Registry::writeString(const std::string& key, const std::string& name, const std::string& value)
{
    // The file format has no way to write a line break inside a value.
    if (hasLineBreak(name) || hasLineBreak(value))
        throw RegistryError("value \"" + name + "\" contains a line break or NUL");
    // The checks come first so that a rejected name or value does not leave a new key behind.
    createKey(key);
    keys_[detail::toLowerAscii(normalizeKey(key))].values[detail::toLowerAscii(name)] = {name, value};
}

void Registry::writeDword(const std::string& key, const std::string& name, uint32_t value)
{
    if (hasLineBreak(name))
        throw RegistryError("value name \"" + name + "\" contains a line break or NUL");
    createKey(key);
    keys_[detail::toLowerAscii(normalizeKey(key))].values[detail::toLowerAscii(name)] = {name, value};
}

void Registry::save() const
{
    std::string out(kHeader5);
    out += "\n\n";
    for (const auto& [lk, key] : keys_) {
        out += "[" + key.name + "]\n";
        for (const auto& [ln, entry] : key.values) {
            const auto& [name, value] = entry;
            out += name.empty() ? std::string("@") : "\"" + escape(name) + "\"";
            out += '=';
            if (auto s = std::get_if<std::string>(&value)) {
                out += "\"" + escape(*s) + "\"";
            } else {
                char buf[16];
                // Six characters, eight digits and the NUL need 15 of the 16 bytes; 31 is written
                // as "dword:0000001f".
                std::snprintf(buf, sizeof buf, "dword:%08x", std::get<uint32_t>(value));
                out += buf;
            }
            out += '\n';
        }
        out += '\n';
    }
    std::string file = resolvePath(path_);
    std::string folder = folderOf(file);
    // writeFileAtomic() puts its temporary file in this folder, so the folder must exist first.
    if (!folder.empty() && !makeDirs(folder))
        throw RegistryError(path_ + ": cannot create the folder " + folder);
    std::string err;
    // 0600 limits a new file to its owner; an existing file keeps its own mode.
    if (!detail::writeFileAtomic(file, out, err, 0600))
        throw RegistryError(err);
}

} // namespace plat

/*
 * Maps Windows-style paths to paths on the host, where names can differ by case alone.
 * resolvePath() turns a drive letter into a folder below drivesRoot(), splits the rest at either
 * slash and lets walk() match the components to existing entries, so its result depends on the
 * files present at the time of the call. makeDirs() resolves its argument first and then creates
 * what is missing, while folderOf() works on the text alone.
 */
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file_util.h"

namespace plat {

namespace {

std::string envOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}


bool isDriveSpec(std::string_view p)
{
    return p.size() >= 2 && p[1] == ':' &&
           ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

// Both slashes separate, and a run of them counts as one: "\a//b" gives "a" and "b".
std::vector<std::string> splitComponents(std::string_view p)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && (p[i] == '/' || p[i] == '\\'))
            ++i;
        size_t j = i;
        while (j < p.size() && p[j] != '/' && p[j] != '\\')
            ++j;
        if (j > i)
            out.emplace_back(p.substr(i, j - i));
        i = j;
    }
    return out;
}

bool exists(const std::string& p)
{
    struct stat st;
    // lstat() does not follow links, so a dangling link counts as existing.
    return ::lstat(p.c_str(), &st) == 0;
}

// Entry of dir whose name equals name without regard to case; the smallest
// such name so that the choice does not depend on the directory's order.
std::optional<std::string> findNoCase(const std::string& dir, const std::string& name)
{
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (detail::iequalsAscii(n, name) && (!best || n < *best))
            best = std::string(n);
    }
    ::closedir(d);
    return best;
}

// Appends the components to base, matching each one that does not exist as
// written against the existing entries. Once one is missing the rest are kept.
std::string walk(std::string base, const std::vector<std::string>& comps)
{
    bool matching = true;
    for (const auto& c : comps) {
        // dirPart is base before the slash is added; for the first component of a relative path it
        // is empty, which findNoCase() reads as the current folder.
        std::string dirPart = base;
        if (!base.empty() && base.back() != '/')
            base += '/';
        std::string candidate = base + c;
        if (matching && !exists(candidate)) {
            if (c != "." && c != "..") {
                if (auto found = findNoCase(dirPart, c))
                    candidate = base + *found;
                else
                    matching = false;
            } else {
                matching = false;
            }
        }
        base = std::move(candidate);
    }
    return base;
}

} // namespace

std::string drivesRoot()
{
    std::string root = envOr("TARVIK_DRIVES", "");
    if (root.empty())
        root = envOr("XDG_DATA_HOME", detail::homeFolder() + "/.local/share") + "/tarvik/drives";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

std::string resolvePath(std::string_view path)
{
    if (path.empty())
        return {};
    bool trailing = path.back() == '/' || path.back() == '\\';
    std::string out;
    if (isDriveSpec(path)) {
        char letter = path[0];
        if (letter >= 'A' && letter <= 'Z')
            letter = static_cast<char>(letter - 'A' + 'a');
        // No current folder is kept per drive: "C:Data\A.txt" and "C:\Data\A.txt" both become
        // drivesRoot() + "/c/Data/A.txt", subject to case matching.
        out = walk(drivesRoot() + "/" + letter, splitComponents(path.substr(2)));
    } else if (path.front() == '/' || path.front() == '\\') {
        out = walk("/", splitComponents(path));
    } else {
        out = walk("", splitComponents(path));
    }
    // splitComponents() drops a closing slash, so it is put back here; "/" itself already ends in
    // one.
    if (trailing && (out.empty() || out.back() != '/'))
        out += '/';
    return out;
}

bool makeDirs(std::string_view folder)
{
    std::string target = resolvePath(folder);
    if (target.empty())
        return false;
    // Every prefix of the resolved path, outermost first.
    for (size_t pos = 1; pos <= target.size(); ++pos) {
        // For "/a/b" the prefixes are "/a" at position 2 and "/a/b" at 4, the end; starting at 1
        // skips the empty prefix before the root slash.
        if (pos != target.size() && target[pos] != '/')
            continue;
        std::string prefix = target.substr(0, pos);
        struct stat st;
        if (::stat(prefix.c_str(), &st) == 0)
            continue;
        // EEXIST is accepted because another process may create the folder between stat() and
        // mkdir().
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    // An existing prefix may be a plain file, so the end result is checked.
    struct stat st;
    return ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps the separator so that a file name can be appended directly: "C:\a\b.txt" gives "C:\a\",
// "C:b.txt" gives "C:" and "b.txt" gives an empty string.
std::string folderOf(std::string_view path)
{
    auto pos = path.find_last_of("\\/");
    if (pos != std::string_view::npos)
        return std::string(path.substr(0, pos + 1));
    if (isDriveSpec(path))
        return std::string(path.substr(0, 2));
    return {};
}

std::string programFolder()
{
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0)
        return "./";
    // readlink() writes no terminating NUL; its return value is the only length.
    buf.resize(static_cast<size_t>(n));
    auto slash = buf.rfind('/');
    return slash == std::string::npos ? "./" : buf.substr(0, slash + 1);
}

} // namespace plat

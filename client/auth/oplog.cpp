/*
 * Appends stamped text to a day's log by rewriting the whole file: the old lines are read and
 * split, the new ones converted to GBK and added, and everything goes to a temporary file that is
 * then renamed over the log. Until that rename the old log stays in place, so a failure before it
 * costs no earlier line.
 */
#include "oplog.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "autherror.h"
#include "folder.h"
#include "platform/clock.h"
#include "platform/gbk.h"
#include "platform/paths.h"

namespace tarvik {

namespace {

// Lines of a text; a break is CR LF, LF or CR. A final break adds no empty line.
std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            // A CR directly followed by LF counts as one break, so "a\r\n\r\nb" gives "a", "" and
            // "b".
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

std::string two(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

} // namespace

std::string OpLogPath(const std::string& baseFolder, const std::string& logName, const std::string& date) {
    return FileInFolder(baseFolder, "LOG/" + date + "_" + logName + ".txt");
}

void WriteOpLog(const std::string& text, const std::string& baseFolder, const std::string& logName) {
    // Read once, so the file's date and the stamp agree even at midnight.
    plat::LocalTime t = plat::localNow();
    std::string date = std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day);
    std::string stamp = date + " " + two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);

    std::string dir = FileInFolder(baseFolder, "LOG");
    if (!plat::makeDirs(dir)) throw AuthError("Cannot create the log folder " + dir);
    std::string path = OpLogPath(baseFolder, logName, date);

    std::vector<std::string> lines;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            lines = splitLines(ss.str());
        }
    }
    std::vector<std::string> added = splitLines(plat::utf8ToGbk(text));
    // Empty text has no lines, yet still gets a line holding just the stamp.
    if (added.empty()) added.emplace_back();
    added[0] = stamp + " " + added[0];
    lines.insert(lines.end(), added.begin(), added.end());

    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(out.data(), static_cast<std::streamsize>(out.size()));
        // Flushed before the test, so an error on buffered bytes shows in the stream state.
        f.flush();
        if (!f) {
            std::remove(tmp.c_str());
            throw AuthError("Cannot write the log file " + path);
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw AuthError("Cannot replace the log file " + path);
    }
}

} // namespace tarvik

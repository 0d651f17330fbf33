// Daily operation log: <base>/LOG/yyyy-mm-dd_<name>.txt, GBK, CRLF lines,
// each write stamped "yyyy-mm-dd hh:mm:ss " on its first line only.
#pragma once

#include <string>

namespace tarvik {

// Appends the text (UTF-8; line breaks give further unstamped lines) to the
// day's log under baseFolder. Throws AuthError when the folder or file cannot
// be written; the day's earlier lines are never lost (replaced atomically).
void WriteOpLog(const std::string& text, const std::string& baseFolder, const std::string& logName);

// The day's log file for a date "yyyy-mm-dd" (Linux path).
std::string OpLogPath(const std::string& baseFolder, const std::string& logName, const std::string& date);

} // namespace tarvik

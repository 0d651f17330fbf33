// How the library reads the service's answer texts and forms its request
// texts. Pure functions, no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenby {

// Parameter values travel in the request's cookie byte for byte. The name of
// the first byte of value that cannot ("CR", "LF", "NUL": they would end the
// header; "\";\"": it would end the value), or nullopt when all can.
std::optional<std::string_view> cookieBreaker(std::string_view value);

// True when s starts with prefix, ASCII letters compared without regard to case.
bool startsWithNoCase(std::string_view s, std::string_view prefix);

// One received header line: a "Set-Cookie" value is appended to cookieText,
// blanks before it and the line end dropped, followed by CR LF; other lines
// leave it as it is.
void takeCookieHeader(std::string& cookieText, std::string_view line);

// When the text contains "Result": the decimal number at the start of the
// text after its first "="; otherwise (or without a number) -1.
int resultRule(std::string_view answer);

// The requested name made to end in ".dat": cut after its first ".DAT" (the
// dot kept) and "dat" appended; without ".DAT" just "dat".
std::string datName(std::string_view requested);

// The part of a server file name from its first "RZ00101" on (all of it when
// there is none).
std::string singleDeleteName(std::string_view name);

// CheckVer's text from the answer text.
std::string checkVerText(std::string_view answer);

// The (up to) 10 characters after "Result=", stopping at a line end; empty
// when there is no "Result=".
std::string serverTimeText(std::string_view answer);

// rzErrorFileQuery's value: the digit after "Result="; 1 for an empty
// answer; -1 when there is no digit.
int errorFileCode(std::string_view answer);

struct DownloadAnswer {
    int code = -1;           // the digit after "Result=", -1 when missing
    std::string fileName;    // up to 40 characters after "fname=", cut at a line end
    long long fileCount = 0; // the number after "filecount=", 0 when missing
};
DownloadAnswer parseDownloadAnswer(std::string_view answer);

// A server file name that stays inside the receive folder: not empty, no
// separator, no "..", no drive, no control character, not ".".
bool isSafeServerName(std::string_view name);

} // namespace quenby

// One HTTP request over libcurl, the way the file servlets are spoken to:
// a cookie carrying the parameter text, an optional file as the POST body, an
// optional file receiving the answer body, and the returned cookie text.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace quenby {

// Errors raised by a request; className() is shown in front of the text.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* className() const = 0;
};

class HttpError : public Error {
public:
    using Error::Error;
    const char* className() const override { return "HttpError"; }
};

class FileError : public Error {
public:
    using Error::Error;
    const char* className() const override { return "FileError"; }
};

// A parameter value that cannot be sent in the request's cookie.
class ParamError : public Error {
public:
    using Error::Error;
    const char* className() const override { return "ParamError"; }
};

using Clock = std::chrono::steady_clock;

// When a call that starts now must have answered: now + answerTimeoutSeconds().
Clock::time_point callDeadline();

struct Request {
    std::string url;
    std::string proxyHost;  // empty: direct
    int proxyPort = 0;
    std::string cookie;     // sent as the Cookie header, byte for byte, when not empty
    std::string postFile;   // Linux path; POST of its contents when not empty
    // Linux path; when not empty, the body of a 200 answer replaces this file. It is
    // written to a new file beside it (no existing file or link is opened) and renamed
    // over it when complete; on any failure the file stays as it was.
    std::string bodyFile;
    bool bodyRequired = false;      // an empty body is a failure and replaces nothing
    Clock::time_point deadline = callDeadline(); // the request fails when not done by then
};

struct Answer {
    long status = 0;
    // Each returned "Set-Cookie" value followed by CR LF, in order.
    std::string cookieText;
    std::string body;       // when no bodyFile is given
};

// Performs the request; throws HttpError (transport failure, time-out, HTTP
// status 300 or above, redirects included; with a body file, any status but
// 200) or FileError (local file cannot be read or written).
Answer perform(const Request& request);

// Seconds a call may take, all its requests included: QUENBY_TIMEOUT, default 60.
long answerTimeoutSeconds();

} // namespace quenby

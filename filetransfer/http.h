// One HTTP request over libcurl, the way the file servlets are spoken to:
// a cookie carrying the parameter text, an optional file as the POST body, an
// optional file receiving the answer body, and the returned cookie text.
#pragma once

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

struct Request {
    std::string url;
    std::string proxyHost;  // empty: direct
    int proxyPort = 0;
    std::string cookie;     // sent as the Cookie header when not empty
    std::string postFile;   // Linux path; POST of its contents when not empty
    std::string bodyFile;   // Linux path; the answer body is written here when not empty
    bool keepOldUntilDone = false; // body goes to bodyFile + ".part", renamed when complete
};

struct Answer {
    long status = 0;
    // Each returned "Set-Cookie" value followed by CR LF, in order.
    std::string cookieText;
    std::string body;       // when no bodyFile is given
};

// Performs the request; throws HttpError (transport failure, time-out, HTTP
// status 400 or above) or FileError (local file cannot be read or written).
Answer perform(const Request& request);

// Seconds allowed for an answer (or progress of a transfer): QUENBY_TIMEOUT, default 60.
long answerTimeoutSeconds();

} // namespace quenby

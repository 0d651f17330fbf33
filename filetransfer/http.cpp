#include "http.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

namespace quenby {

namespace {

constexpr long kConnectTimeoutSeconds = 15;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct CurlCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistCleanup {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
    Answer* answer = nullptr;
    std::FILE* out = nullptr;
    bool writeFailed = false;
};

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (startsWithNoCase(line, "HTTP/")) {
        // A new status line (interim answer, proxy tunnel): only the last answer counts.
        t->answer->cookieText.clear();
    } else if (startsWithNoCase(line, "Set-Cookie:")) {
        std::string_view v = line.substr(11);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
        t->answer->cookieText.append(v);
        t->answer->cookieText.append("\r\n");
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->out) {
        if (std::fwrite(data, 1, n, t->out) != n) {
            t->writeFailed = true;
            return 0;
        }
    } else {
        t->answer->body.append(data, n);
    }
    return n;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* f = static_cast<std::FILE*>(user);
    size_t n = std::fread(buffer, 1, size * count, f);
    if (n == 0 && std::ferror(f)) return CURL_READFUNC_ABORT;
    return n;
}

std::string systemErrorText(int err) { return std::generic_category().message(err); }

} // namespace

long answerTimeoutSeconds() {
    if (const char* v = std::getenv("QUENBY_TIMEOUT")) {
        char* end = nullptr;
        long s = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && s > 0 && s <= 3600) return s;
    }
    return 60;
}

Answer perform(const Request& request) {
    initCurlOnce();
    Answer answer;
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl) throw HttpError("cannot create an HTTP session");
    CURL* c = curl.get();

    FilePtr in;
    curl_off_t inSize = 0;
    if (!request.postFile.empty()) {
        in.reset(std::fopen(request.postFile.c_str(), "rb"));
        if (!in) {
            throw FileError("cannot open \"" + request.postFile + "\": " + systemErrorText(errno));
        }
        std::error_code ec;
        auto sz = std::filesystem::file_size(request.postFile, ec);
        if (ec) throw FileError("cannot read \"" + request.postFile + "\": " + ec.message());
        inSize = static_cast<curl_off_t>(sz);
    }

    std::string outPath;
    FilePtr out;
    if (!request.bodyFile.empty()) {
        outPath = request.keepOldUntilDone ? request.bodyFile + ".part" : request.bodyFile;
        out.reset(std::fopen(outPath.c_str(), "wb"));
        if (!out) throw FileError("cannot create \"" + outPath + "\": " + systemErrorText(errno));
    }

    Transfer transfer{&answer, out.get(), false};
    char errorText[CURL_ERROR_SIZE] = {};
    long timeout = answerTimeoutSeconds();
    bool fileTransfer = in || out;

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    if (fileTransfer) {
        // Large files may take long: fail only when the transfer stalls.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout);
    } else {
        curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout);
    }
    // The caller's proxy, or none at all (not the environment's).
    curl_easy_setopt(c, CURLOPT_PROXY, request.proxyHost.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    if (!request.proxyHost.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(request.proxyPort));
    }
    if (!request.cookie.empty()) curl_easy_setopt(c, CURLOPT_COOKIE, request.cookie.c_str());

    std::unique_ptr<curl_slist, SlistCleanup> headers;
    if (in) {
        curl_slist* l = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
        if (l) {
            curl_slist* l2 = curl_slist_append(l, "Expect:");
            l = l2 ? l2 : l;
        }
        headers.reset(l);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(c, CURLOPT_READDATA, in.get());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, inSize);
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);

    auto discardPart = [&] {
        if (out && request.keepOldUntilDone) {
            out.reset();
            std::remove(outPath.c_str());
        }
    };

    if (transfer.writeFailed) {
        discardPart();
        throw FileError("cannot write \"" + outPath + "\"");
    }
    if (rc != CURLE_OK) {
        std::string text = errorText[0] ? errorText : curl_easy_strerror(rc);
        discardPart();
        throw HttpError(text);
    }
    if (answer.status >= 400) {
        discardPart();
        throw HttpError("HTTP status " + std::to_string(answer.status));
    }
    if (out) {
        bool flushed = std::fflush(out.get()) == 0;
        bool closed = std::fclose(out.release()) == 0;
        if (!flushed || !closed) {
            if (request.keepOldUntilDone) std::remove(outPath.c_str());
            throw FileError("cannot write \"" + outPath + "\"");
        }
        if (request.keepOldUntilDone) {
            std::error_code ec;
            std::filesystem::rename(outPath, request.bodyFile, ec);
            if (ec) {
                std::remove(outPath.c_str());
                throw FileError("cannot replace \"" + request.bodyFile + "\": " + ec.message());
            }
        }
    }
    return answer;
}

} // namespace quenby

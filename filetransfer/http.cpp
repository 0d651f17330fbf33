/*
 * Sends one HTTP request through libcurl and hands back the status, the cookie text and the body,
 * in memory or in a file. perform opens the local files before it sends anything, then gives
 * libcurl's header and body callbacks a Transfer on its stack, through which they fill the Answer
 * or the output file. A body file is written under a new name beside its target, and commit
 * renames it only after the transfer, status and size checks have passed. An exception before that
 * unwinds perform, whose local owners close the handles and delete the new file.
 */
#include "http.h"
#include "rules.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>

namespace quenby {

namespace {

constexpr long kConnectTimeoutSeconds = 15;

// curl_global_init has to finish before a handle is made; call_once makes concurrent first callers
// wait for it.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// unique_ptr skips its deleter when it holds null, so fclose is not called for a file that failed
// to open.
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

// State shared between perform and the callbacks. libcurl holds only a pointer to it, so it must
// live until curl_easy_perform returns.
struct Transfer {
    Answer* answer = nullptr;
    std::FILE* out = nullptr;
    bool writeFailed = false;
    curl_off_t bodyBytes = 0;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (startsWithNoCase(line, "HTTP/")) {
        // A new status line (interim answer, proxy tunnel): only the last answer counts.
        t->answer->cookieText.clear();
    } else {
        takeCookieHeader(t->answer->cookieText, line);
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->bodyBytes += static_cast<curl_off_t>(n);
    if (t->out) {
        if (std::fwrite(data, 1, n, t->out) != n) {
            // Returning a count other than n makes libcurl fail the transfer; the flag lets
            // perform tell a failed local write from a network error.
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
    // A plain 0 means end of file to libcurl, so a read error needs its own return value to stop
    // the upload.
    if (n == 0 && std::ferror(f)) return CURL_READFUNC_ABORT;
    return n;
}

std::string systemErrorText(int err) { return std::generic_category().message(err); }

// A new file beside target, named target + "." + 8 random characters. O_EXCL:
// an existing file or link of that name is never opened, another name is tried.
class NewFileBeside {
public:
    explicit NewFileBeside(const std::string& target) {
        static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        thread_local std::mt19937 rng{std::random_device{}()};
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string path = target + '.';
            // The -1 leaves out the array's terminating zero, so the index runs from 0 to 35.
            for (int i = 0; i < 8; ++i) path += chars[rng() % (sizeof chars - 1)];
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                throw FileError("cannot create \"" + path + "\": " + systemErrorText(errno));
            }
            path_ = std::move(path);
            file_.reset(::fdopen(fd, "wb"));
            if (!file_) {
                // Saved first, because close and unlink may change errno.
                int err = errno;
                ::close(fd);
                // No destructor runs for an object whose constructor throws, so the created file
                // has to be removed here.
                discard();
                throw FileError("cannot create \"" + target + "\": " + systemErrorText(err));
            }
            return;
        }
        throw FileError("cannot create a new file beside \"" + target + "\"");
    }
    NewFileBeside(const NewFileBeside&) = delete;
    NewFileBeside& operator=(const NewFileBeside&) = delete;
    ~NewFileBeside() { discard(); }

    std::FILE* get() const { return file_.get(); }

    // Completes the file and puts it in place of target (a link there is replaced, not followed).
    void commit(const std::string& target) {
        // Buffered data can still fail to reach the file at the flush or the close, so both
        // results are checked before the rename. release() gives up ownership, so file_ does not
        // close the stream a second time.
        bool flushed = std::fflush(file_.get()) == 0;
        bool closed = std::fclose(file_.release()) == 0;
        if (!flushed || !closed) throw FileError("cannot write \"" + target + "\"");
        std::error_code ec;
        // Both names lie in the same directory, so the rename replaces the target in one step. If
        // it fails, path_ is still set and the destructor deletes the new file.
        std::filesystem::rename(path_, target, ec);
        if (ec) throw FileError("cannot replace \"" + target + "\": " + ec.message());
        // With the path cleared, discard has nothing left to unlink.
        path_.clear();
    }

private:
    void discard() {
        file_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

    FilePtr file_;
    std::string path_;
};

std::string statusText(CURL* c, long status) {
    std::string text = "HTTP status " + std::to_string(status);
    // Stays null when the answer names no redirect target; a 304 without one gives just "HTTP
    // status 304".
    char* location = nullptr;
    if (status >= 300 && status < 400 && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location)
        text += std::string(" (redirect to ") + location + ", not followed)";
    return text;
}

} // namespace

Clock::time_point callDeadline() { return Clock::now() + std::chrono::seconds(answerTimeoutSeconds()); }

// The whole value must be a number from 1 to 3600: "90" gives 90, while "90s", "0" and "3601" give
// the default 60.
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

    std::unique_ptr<NewFileBeside> out;
    if (!request.bodyFile.empty()) out = std::make_unique<NewFileBeside>(request.bodyFile);

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - Clock::now());
    // CURLOPT_TIMEOUT_MS takes 0 as no limit, so a spent deadline must fail here. With 0.4 ms left
    // the cast gives 0, which fails too.
    if (left.count() <= 0) throw HttpError("no answer within " + std::to_string(answerTimeoutSeconds()) + " s");

    Transfer transfer{&answer, out ? out->get() : nullptr, false, 0};
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // The whole request, connection, upload and answer body included, ends by the deadline.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    // The caller's proxy, or none at all (not the environment's).
    curl_easy_setopt(c, CURLOPT_PROXY, request.proxyHost.c_str());
    // An empty list overrides a no_proxy setting in the environment, which could otherwise bypass
    // the caller's proxy for some hosts.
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
            // A header name with nothing after the colon removes libcurl's own "Expect:
            // 100-continue", so the upload does not wait for an interim answer.
            curl_slist* l2 = curl_slist_append(l, "Expect:");
            l = l2 ? l2 : l;
        }
        // libcurl does not copy the list, so headers must own it until the transfer has ended.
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

    // Tested before rc: the stopped transfer also sets rc, and would be reported as an HttpError
    // instead of a FileError.
    if (transfer.writeFailed) throw FileError("cannot write \"" + request.bodyFile + "\"");
    if (rc != CURLE_OK) {
        std::string text = errorText[0] ? errorText : curl_easy_strerror(rc);
        if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE)
            text = "the server's certificate is not trusted, nothing was sent: " + text;
        throw HttpError(text);
    }
    // Neither a redirect nor an error page is the servlet's answer.
    if (answer.status >= 300 || (out && answer.status != 200)) throw HttpError(statusText(c, answer.status));
    // Must stay the last step: every throw above it leaves the target file as it was.
    if (out) {
        if (request.bodyRequired && transfer.bodyBytes == 0) throw HttpError("the answer has no body");
        out->commit(request.bodyFile);
    }
    return answer;
}

} // namespace quenby

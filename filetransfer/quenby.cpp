// Exports of Quenby.dll. Each call builds its own request(s), keeps nothing
// between calls and lets no exception out.
#define QUENBY_BUILD
#include "quenby.h"

#include "cboundary/cboundary.h"
#include "http.h"
#include "rules.h"

#include <platform/message.h>
#include <platform/paths.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

using namespace quenby;

namespace {

// The text is counted, not zero-terminated, so zero bytes inside it survive the copy and reach the
// checks in cookieValue and localPath.
std::string str(QbText t) { return t.data && t.size ? std::string(t.data, t.size) : std::string(); }
std::string str(const char* s) { return s ? std::string(s) : std::string(); }

// A value as it goes into the cookie; one that cannot is refused, named but not shown.
std::string_view cookieValue(std::string_view name, std::string_view value) {
    // The result is a view of the value passed in, not a copy, so the caller's string must outlive
    // its use.
    if (auto breaker = cookieBreaker(value))
        throw ParamError("the value of \"" + std::string(name) + "\" contains " + std::string(*breaker) +
                         ", which cannot be sent (CR, LF, NUL and \";\" cannot)");
    return value;
}

// Parameter text: names and values, nothing in between.
std::string params(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    // The pairs ("nsr_id", "12") and ("type", "3") give "nsr_id12type3". The views point at the
    // callers' temporary strings, which last until the full call expression ends, so the text is
    // built before they go.
    std::string text;
    for (const auto& [name, value] : pairs) {
        text += name;
        text += cookieValue(name, value);
    }
    return text;
}

// Linux path of a file named the system's way ("c:\a\b.txt") or the Linux way.
std::string localPath(const std::string& path) {
    // A C-string file call would stop at the zero byte and open a different, shorter name.
    if (path.find('\0') != std::string::npos) throw FileError("invalid file name");
    return plat::resolvePath(path);
}

// Linux path of folder + rest, where rest is written the system's way
// ("DATA\RECV\") and folder may be a Linux folder.
std::string localPath(const std::string& folder, std::string rest) {
    // Nothing is inserted between the two parts, so one of them must bring the separator:
    // "/srv/in/" with "DATA\RECV\" gives "/srv/in/DATA/RECV/". For other folders the backslashes
    // are left to plat::resolvePath.
    if (!folder.empty() && folder.front() == '/') {
        for (char& c : rest)
            if (c == '\\') c = '/';
    }
    return localPath(folder + rest);
}

// The default deadline is evaluated at each call, so time starts to run when the request is built,
// not when it is performed. Pass a deadline to let several requests share one limit. A null proxy
// becomes an empty host, which means a direct connection.
Request request(const std::string& url, const char* proxy, int32_t port,
                Clock::time_point deadline = callDeadline()) {
    Request r;
    r.deadline = deadline;
    r.url = url;
    r.proxyHost = str(proxy);
    r.proxyPort = port;
    return r;
}

// The class name and the text are joined without a separator, as in "HttpErrorHTTP status 404".
void showError(const Error& e) { plat::showMessage(std::string(e.className()) + e.what()); }

// Longer text is cut to QB_SHORT_TEXT_MAX bytes; the terminating zero comes on top of that, so the
// array needs one byte more.
QbShortText shortText(const std::string& s) {
    QbShortText t{};
    size_t n = s.size() < QB_SHORT_TEXT_MAX ? s.size() : QB_SHORT_TEXT_MAX;
    s.copy(t.text, n);
    t.text[n] = '\0';
    return t;
}

// Shows a raised error to the operator.
void showFailure(const std::exception* e) {
    // dynamic_cast of a null pointer gives null, so a missing exception object ends in the branch
    // that shows a bare "Exception".
    if (const auto* error = dynamic_cast<const Error*>(e))
        showError(*error);
    else
        plat::showMessage(std::string("Exception") + (e ? e->what() : ""));
}

// Runs body; a raised error is shown and gives failed.
template <typename R, typename F>
R shown(F&& body, R failed) {
    // R is deduced from the failed value, which is why callers write int32_t{-1} or
    // std::string("N"); the body has to return that same type.
    return cboundary::guarded(std::move(failed), std::forward<F>(body), showFailure);
}

// The cookie is made inside, where a refused value becomes the failure result.
template <typename MakeCookie>
int32_t postFile(const std::string& url, const std::string& file, MakeCookie&& makeCookie,
                 const char* proxy, int32_t port) {
    return shown(
        [&]() -> int32_t {
            // Built inside the guarded body, so a bad file name, a refused cookie value and a
            // failed request all end as a message and -1.
            Request r = request(url, proxy, port);
            r.postFile = localPath(file);
            r.cookie = makeCookie();
            return resultRule(perform(r).cookieText);
        },
        int32_t{-1});
}

} // namespace

extern "C" {

int32_t rzUploadData(QbText base, const char* localFile, const char* serverName, QbText nsrId,
                     QbText pwd, const char* proxy, int32_t port, int32_t /*flag*/) {
    return postFile(str(base) + "/SendFileServlet", str(localFile),
                    [&] { return params({{"filename", str(serverName)}, {"nsr_id", str(nsrId)}, {"pwd", str(pwd)}}); },
                    proxy, port);
}

// The caller's text is the entire cookie, with no parameter names added; "parameter text" is only
// the label used in the error message.
int32_t doSendEncryptFile(QbText base, QbText localFile, QbText paramText, QbText /*unused*/,
                          const char* proxy, int32_t port) {
    return postFile(str(base) + "/CheckReceiveCa", str(localFile),
                    [&] { return std::string(cookieValue("parameter text", str(paramText))); }, proxy, port);
}

int32_t rzDeleteData(QbText base, QbText serverName, QbText nsrId, QbText pwd, const char* proxy,
                     int32_t port, int32_t single) {
    // Called without showFailure, unlike the calls that go through shown: the failure is reported
    // by the result code alone.
    return cboundary::guarded<int32_t>(QB_DELETE_FAILED, [&]() -> int32_t {
        std::string name = single ? singleDeleteName(str(serverName)) : str(serverName);
        Request r = request(str(base) + "/DeleteFileServlet", proxy, port);
        r.cookie = params({{"nsr_id", str(nsrId)}, {"pwd", str(pwd)}, {"fname", name}});
        // A single delete is tried once. Otherwise only an answer that does not begin with
        // "Result=0" leads to another try; an exception from perform leaves the loop at once with
        // QB_DELETE_FAILED.
        int attempts = single ? 1 : QB_DELETE_ATTEMPTS;
        const auto pause = std::chrono::milliseconds(QB_DELETE_PAUSE_MS);
        for (int i = 0; i < attempts; ++i) {
            if (i > 0) {
                // All tries share the one deadline in r. Stopping before a pause that would use it
                // up gives QB_DELETE_NOT_CONFIRMED, where another perform would throw and give
                // QB_DELETE_FAILED.
                if (Clock::now() + pause >= r.deadline) break;  // the call's time is up
                std::this_thread::sleep_for(pause);
            }
            if (perform(r).cookieText.starts_with("Result=0")) return QB_DELETE_DONE;
        }
        return QB_DELETE_NOT_CONFIRMED;
    });
}

int32_t rzChangePwd(QbText base, QbText oldPwd, QbText newPwd, QbText nsrId, const char* proxy,
                    int32_t port) {
    return shown(
        [&]() -> int32_t {
            Request r = request(str(base) + "/ModifyPwdServlet", proxy, port);
            r.cookie = params({{"oldpwd", str(oldPwd)}, {"newpwd", str(newPwd)}, {"nsr_id", str(nsrId)}});
            return resultRule(perform(r).cookieText);
        },
        int32_t{-1});
}

QbShortText CheckVer(QbText base, const char* proxy, int32_t port, const char* version,
                     QbText /*unused*/, int32_t type) {
    // The failure value "N" passes through shortText as well, so the caller gets a terminated text
    // either way.
    return shortText(shown(
        [&]() -> std::string {
            Request r = request(str(base) + "/AutoUpGradeServlet", proxy, port);
            r.cookie = params({{"ver", str(version)}, {"type", std::to_string(type)}});
            return checkVerText(perform(r).cookieText);
        },
        std::string("N")));
}

int32_t rzUpData(QbText /*unused1*/, const char* proxy, int32_t port, const char* /*unused2*/,
                 QbText folder, int32_t /*unused3*/, QbText url) {
    return shown(
        [&]() -> int32_t {
            std::string dir = str(folder);
            // The folder has to exist before perform runs, because the new file is created in it
            // before the connection is made.
            if (!plat::makeDirs(localPath(dir, "update\\")))
                throw FileError("cannot create \"" + dir + "update\"");
            // Here url is the complete address; no servlet path is added to it.
            Request r = request(str(url), proxy, port);
            r.bodyFile = localPath(dir, "update\\setup.exe");
            // An empty answer then counts as a failure and leaves an earlier setup.exe in place.
            r.bodyRequired = true;
            perform(r);
            plat::showMessage("升级文件下载完毕", "系统提示", plat::MsgIcon::Warning);
            return 0;
        },
        int32_t{2});
}

QbShortText GetServerCurrTime(QbText base, const char* proxy, int32_t port) {
    // An error is shown and gives an empty text.
    return shortText(shown(
        [&]() -> std::string {
            return serverTimeText(perform(request(str(base) + "/GetServerCurrTime", proxy, port)).cookieText);
        },
        std::string()));
}

int32_t rzDownldData(QbText base, const char* folder, QbText requested, QbText nsrId, QbText pwd,
                     const char* proxy, int32_t port, int32_t kind) {
    return shown(
        [&]() -> int32_t {
            // Taken once for both requests: with the default 60 s, a download that takes 45 s
            // leaves at most 15 s for the delete.
            const auto deadline = callDeadline();
            std::string dir = str(folder);
            std::string temp = localPath(dir, "httpgetfile.dll");
            Request r = request(str(base) + (kind ? "/GetFileServlet" : "/GetRTfileServlet"), proxy, port,
                                deadline);
            r.cookie = params({{"nsr_id", str(nsrId)}, {"pwd", str(pwd)}, {"filename", datName(str(requested))}});
            r.bodyFile = temp;
            DownloadAnswer a = parseDownloadAnswer(perform(r).cookieText);
            // By now the answer body already sits in the temp file, whatever the code says. A
            // positive code is returned as it is, and code 0 without files returns 0; neither
            // moves the file nor asks for a delete.
            if (a.code < 0) return QB_DOWNLOAD_FAILED;
            if (a.code != 0 || a.fileCount <= 0) return a.code;

            // The name comes from the server and becomes part of a local path and of the delete
            // request, so it is checked before either is built.
            if (!isSafeServerName(a.fileName)) return QB_DOWNLOAD_BAD_NAME;
            Request del = request(str(base) + "/DeleteFileServlet", proxy, port, deadline);
            // Made before the move, so a name that cannot go into a cookie throws while the file
            // is still under its temporary name.
            del.cookie = params({{"nsr_id", str(nsrId)}, {"pwd", str(pwd)}, {"fname", a.fileName}});

            if (!plat::makeDirs(localPath(dir, "DATA\\RECV\\"))) return QB_DOWNLOAD_NOT_STORED;
            std::error_code ec;
            // A file of the same name already in DATA\RECV is replaced.
            std::filesystem::rename(temp, localPath(dir, "DATA\\RECV\\" + a.fileName), ec);
            if (ec) return QB_DOWNLOAD_NOT_STORED;
            // Sent only once the file is stored, so a failed move leaves the server's copy alone.
            // The answer's text is not looked at, but an exception here turns the result into
            // QB_DOWNLOAD_FAILED although the file stays in DATA\RECV.
            perform(del);
            return 0;
        },
        int32_t{QB_DOWNLOAD_FAILED});
}

int32_t rzErrorFileQuery(QbText base, const char* /*unused*/, QbText nsrId, QbText pwd,
                         const char* proxy, int32_t port, QbText fileName) {
    return shown(
        [&]() -> int32_t {
            Request r = request(str(base) + "/getErrorFileServlet", proxy, port);
            // The file name is sent as given, without the datName step that rzDownldData applies.
            r.cookie = params({{"nsr_id", str(nsrId)}, {"pwd", str(pwd)}, {"filename", str(fileName)}});
            return errorFileCode(perform(r).cookieText);
        },
        int32_t{-1});
}

int32_t GetWelCome(QbText base, const char* proxy, int32_t port, QbText folder) {
    return shown(
        [&]() -> int32_t {
            Request r = request(str(base) + "/downld/welcome.txt", proxy, port);
            // This rest starts with its own backslash, so the folder is expected without one at
            // its end, unlike in rzUpData and rzDownldData.
            r.bodyFile = localPath(str(folder), "\\welcome.txt");
            r.bodyRequired = true;
            perform(r);
            return 0;
        },
        int32_t{2});
}

// Sends no request and ignores its arguments; the result is -1 each time.
int32_t rzQueryStates(const char*, const char*, const char*) { return -1; }

} // extern "C"

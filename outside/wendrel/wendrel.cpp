/*
 * Sends one form-encoded body by HTTP POST through libcurl and leaves either the response or a
 * Chinese error text in the caller's buffer. PostData checks the arguments and runs post under a
 * guard that turns exceptions into an error text and false. post reads the settings afresh on each
 * call and collects the response through onData into a Sink. Failures pass through failWith, which
 * converts the text to GBK, while the response is copied unconverted; both end in put, which
 * enforces the buffer size.
 */
#include "wendrel.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "cboundary/cboundary.h"
#include "platform/gbk.h"
#include "platform/registry.h"

namespace {

struct Settings {
    long connectTimeoutMs = 10000;
    long timeoutMs = 30000;
    std::string caFile;
};

Settings readSettings() {
    Settings s;
    try {
        plat::Registry reg;
        const char* key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P";
        // Zero is skipped because libcurl does not read it as a short limit: it means the built-in
        // connect time-out here and no limit at all for the whole transfer.
        if (auto v = reg.readDword(key, "PostConnectTimeout"); v && *v > 0) s.connectTimeoutMs = static_cast<long>(*v);
        if (auto v = reg.readDword(key, "PostTimeout"); v && *v > 0) s.timeoutMs = static_cast<long>(*v);
        s.caFile = reg.readString(key, "PostCaFile").value_or("");
    } catch (const std::exception&) {
        // An unreadable registry leaves the defaults.
    }
    return s;
}

struct Sink {
    std::string data;
};

size_t onData(char* p, size_t size, size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t len = size * n;
    // Cannot wrap, since data never grows beyond kPostAnswerSize - 1. With 8000 bytes held and
    // 1000 arriving, 191 are kept and 1000 reported; reporting fewer would make libcurl abort the
    // transfer.
    size_t room = static_cast<size_t>(kPostAnswerSize - 1) - sink->data.size();
    sink->data.append(p, len < room ? len : room);
    return len;  // the rest of a long answer is read and dropped
}

// Writes at most kPostAnswerSize bytes with the terminator, so answer must have room for that
// many.
void put(char* answer, const std::string& text) {
    size_t n = text.size() < static_cast<size_t>(kPostAnswerSize - 1) ? text.size() : kPostAnswerSize - 1;
    std::memcpy(answer, text.data(), n);
    answer[n] = '\0';
}

// Returns false so that callers can write the text and leave in one statement.
bool failWith(char* answer, const std::string& utf8) {
    put(answer, plat::utf8ToGbk(utf8));
    return false;
}

std::string errorText(CURLcode rc, const char* detail, const std::string& url) {
    // libcurl may leave the error buffer empty, and then its general text for the code is used.
    std::string d = detail && *detail ? detail : curl_easy_strerror(rc);
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return "连接认证服务器超时（" + url + "）：" + d;
    case CURLE_COULDNT_CONNECT: return "无法连接认证服务器（" + url + "）：" + d;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "无法解析服务器地址（" + url + "）：" + d;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return "认证服务器安全连接失败（" + url + "）：" + d;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return "认证服务器中断了连接（" + url + "）：" + d;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return "认证服务器地址无效（" + url + "）：" + d;
    default: return "与认证服务器通信失败（" + url + "）：" + d;
    }
}

bool post(const char* taxpayerNumber, const char* operatorCode, const char* operatorPassword, const char* url,
          const char* proxyHost, int proxyPort, const char* body, char* answer) {
    static std::once_flag once;
    // Global initialisation must precede the first easy handle; call_once covers several threads
    // posting at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Settings st = readSettings();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return failWith(answer, "无法建立网络连接对象");
    CURL* c = curl.get();
    char err[CURL_ERROR_SIZE] = {};
    Sink sink;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    // curl_slist_append returns the list's head, so ownership goes out of the holder and back in
    // with each header.
    headers.reset(curl_slist_append(headers.release(), "Content-Type: application/x-www-form-urlencoded"));
    // An empty value removes the header, so libcurl does not wait for a "100 Continue" before
    // sending a larger body.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    curl_easy_setopt(c, CURLOPT_URL, url);
    // Another scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which errorText reports as an invalid
    // address.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which would disturb a host program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so body must stay valid until curl_easy_perform returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(std::strlen(body)));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, st.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, st.timeoutMs);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!st.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, st.caFile.c_str());
    if (proxyHost && *proxyHost) {
        curl_easy_setopt(c, CURLOPT_PROXY, proxyHost);
        curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(proxyPort));
        if (operatorCode && *operatorCode) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, operatorCode);
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, operatorPassword ? operatorPassword : "");
        }
    } else {
        curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy from the environment either
    }

    CURLcode rc = curl_easy_perform(c);
    std::string who = taxpayerNumber && *taxpayerNumber ? std::string(taxpayerNumber) : std::string();
    if (rc != CURLE_OK) return failWith(answer, errorText(rc, err, url));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed, so a 302 also ends here as an error.
    if (status < 200 || status > 299)
        return failWith(answer, "认证服务器返回 HTTP 状态 " + std::to_string(status) +
                                    (who.empty() ? std::string() : "（纳税人 " + who + "）"));
    put(answer, sink.data);
    return true;
}

} // namespace

extern "C" bool PostData(const char* taxpayerNumber, const char* operatorCode, const char* operatorPassword,
                         const char* url, const char* proxyHost, int proxyPort, const char* body, char* answer,
                         const char* callerWord, const char* /*extra*/) {
    // Must come first, since every other failure writes its text into answer.
    if (!answer) return false;
    return cboundary::guarded(
        false,
        [&] {
            if (!callerWord || std::strcmp(callerWord, kPostCallerWord) != 0)
                return failWith(answer, "调用方标识不正确，请求未发送");
            if (!url || !*url || !body) return failWith(answer, "请求地址或内容为空，请求未发送");
            return post(taxpayerNumber, operatorCode, operatorPassword, url, proxyHost, proxyPort, body, answer);
        },
        [&](const std::exception* e) {
            failWith(answer, e ? std::string("与认证服务器通信失败：") + e->what() : std::string("与认证服务器通信失败"));
        });
}

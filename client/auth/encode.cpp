#include "encode.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "autherror.h"
#include "config.h"
#include "folder.h"
#include "jitdsign.h"
#include "jqnet.h"
#include "md5.h"
#include "platform/dynlib.h"
#include "platform/message.h"
#include "rsa.h"
#include "serverkey.h"

namespace tarvik {

std::string RequestStamp(const plat::LocalTime& t, uint32_t tick) {
    char b[64];
    std::snprintf(b, sizeof b, "%02d%02d%02d%02d%02d%02d%03d%04X", t.year % 100, t.month, t.day, t.hour,
                  t.minute, t.second, t.ms, static_cast<unsigned>(tick & 0xFFFF));
    return b;
}

std::string RequestStamp() { return RequestStamp(plat::localNow(), plat::tickCount()); }

std::array<uint8_t, 8> SessionKey(std::string_view stamp, std::string_view salt) {
    std::string text(stamp);
    text.append(salt);
    Md5Digest d = Md5OfText(text.c_str());
    std::array<uint8_t, 8> k{};
    std::memcpy(k.data(), d.bytes.data(), 8);
    return k;
}

std::string EncodeValue(std::string_view query, const std::array<uint8_t, 8>& sessionKey) {
    if (query.size() > kMaxQueryBytes)
        throw AuthError("The request query is " + std::to_string(query.size()) + " bytes, more than " +
                        std::to_string(kMaxQueryBytes) + ".");
    ServerKeyRecord exponent, modulus;
    std::string error;
    if (!RestoreServerKeyRecords(exponent, modulus, &error)) throw AuthError(error);
    if (SetServerKey(exponent, modulus) != 0)
        throw AuthError("The installed authentication service key is too long.");
    uint8_t key[33];
    int k = 8;
    if (EncryptSessionKey(sessionKey.data(), key, &k) != 0)
        throw AuthError("The session key cannot be enciphered with the service key.");

    DesSetKey(sessionKey.data());
    size_t L = query.size();
    size_t P = (L + 7) / 8 * 8;
    std::vector<uint8_t> work(P + 8, 0);
    std::memcpy(work.data(), query.data(), L);
    if (P > 0) DesEncryptBlocks(work.data(), static_cast<int>(P / 8));

    std::string value;
    value.reserve(12 + 2 * static_cast<size_t>(k) + 2 * P);
    char b[16];
    std::snprintf(b, sizeof b, "%04x%04x%04x", static_cast<unsigned>(k), static_cast<unsigned>(L),
                  static_cast<unsigned>(P));
    value += b;
    static const char digits[] = "0123456789abcdef";
    auto put = [&](uint8_t byte) {
        value += digits[byte >> 4];
        value += digits[byte & 15];
    };
    for (int i = 0; i < k; ++i) put(key[i]);
    for (size_t i = 0; i < P; ++i) put(work[i]);
    if (value.size() > kMaxEncodeChars)
        throw AuthError("The encoded request is longer than " + std::to_string(kMaxEncodeChars) + " characters.");
    return value;
}

namespace {

struct Signer {
    plat::Library lib;
    JitdGetCertInfoFn getCertInfo = nullptr;
    JitdAttachSignFn attachSign = nullptr;
    JitdGetErrorCodeFn getErrorCode = nullptr;
    JitdGetErrorMessageFn getErrorMessage = nullptr;
    std::string loadError;
    bool ok() const { return getCertInfo && attachSign && getErrorCode && getErrorMessage; }
};

// The signing control, loaded from the program folder once.
Signer& signer(const std::string& programFolder) {
    static Signer s;
    static std::once_flag once;
    std::call_once(once, [&] {
        std::string path = FileInFolder(programFolder, kJitdSignFile);
        if (!s.lib.open(path)) {
            s.loadError = "签名控件未安装（" + path + "）：" + s.lib.error();
            return;
        }
        s.getCertInfo = s.lib.get<JitdGetCertInfoFn>("GetCertInfo");
        s.attachSign = s.lib.get<JitdAttachSignFn>("AttachSign");
        s.getErrorCode = s.lib.get<JitdGetErrorCodeFn>("GetErrorCode");
        s.getErrorMessage = s.lib.get<JitdGetErrorMessageFn>("GetErrorMessage");
        if (!s.ok()) s.loadError = "签名控件不完整（" + path + "）";
    });
    return s;
}

void showSignError(int code, const std::string& message) {
    plat::showMessage("错误码：" + std::to_string(code) + " 错误信息：" + message, "系统提示", plat::MsgIcon::None,
                      plat::MsgButtons::Ok);
}

std::string sign(const std::string& value, const std::string& programFolder) {
    Signer& s = signer(programFolder);
    if (!s.ok()) {
        showSignError(-1, s.loadError);
        return value;
    }
    const char* info = s.getCertInfo("SC", 0, "");
    std::string certInfo = info ? info : "";
    const char* signedText = s.attachSign(certInfo.c_str(), value.c_str());
    std::string result = signedText ? signedText : "";
    int code = s.getErrorCode();
    if (code != 0) {
        const char* msg = s.getErrorMessage();
        showSignError(code, msg ? msg : "");
        return value;
    }
    std::string out = "JXCA" + result;
    if (out.size() > kMaxEncodeChars) {
        showSignError(-1, "签名结果长度 " + std::to_string(out.size()) + " 超过 " +
                              std::to_string(kMaxEncodeChars) + " 个字符");
        return value;
    }
    return out;
}

} // namespace

std::string EncodeAuthRequest(std::string_view query, const std::string& programFolder) {
    std::string stamp = RequestStamp();
    // The stamp alone is guessable from the time of sending; a random salt
    // keeps the session key (and with it the query) secret.
    uint8_t random[16];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        throw AuthError("No random bytes for the session key.");
    static const char digits[] = "0123456789abcdef";
    std::string salt;
    for (uint8_t b : random) {
        salt += digits[b >> 4];
        salt += digits[b & 15];
    }
    std::string value = EncodeValue(query, SessionKey(stamp, salt));
    // Read anew for every request.
    if (ReadSigningArea(programFolder) == "JX") value = sign(value, programFolder);
    return value;
}

} // namespace tarvik

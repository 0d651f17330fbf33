/*
 * Produces CMS signatures over caller texts and reports the certificate they are made with.
 * Callers first take the information string from GetCertInfo and hand it to AttachSign, which
 * signs only when the fingerprint in it matches the certificate configured at that moment. Both
 * reload the settings and PEM files on each call, and both leave through fail or succeed, which
 * set the thread's error code, message and result together. GetErrorCode and GetErrorMessage only
 * read that state, so they must run on the thread that made the call.
 */
#include "jitdsign.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "platform/registry.h"

#include "cboundary/cboundary.h"

namespace {

thread_local int t_errorCode = 0;
thread_local std::string t_errorMessage;
// Backs the pointers handed to callers; the next GetCertInfo or AttachSign on this thread
// overwrites it.
thread_local std::string t_result;

// Appends the earliest queued OpenSSL error, then empties the queue so that leftovers cannot be
// blamed for a later failure. The returned pointer is to an empty string, never null.
const char* fail(int code, std::string message) {
    unsigned long e = ERR_get_error();
    if (e) {
        char b[256];
        ERR_error_string_n(e, b, sizeof b);
        message += " (";
        message += b;
        message += ")";
    }
    ERR_clear_error();
    t_errorCode = code;
    t_errorMessage = std::move(message);
    t_result.clear();
    return t_result.c_str();
}

const char* succeed(std::string result) {
    t_errorCode = 0;
    t_errorMessage.clear();
    t_result = std::move(result);
    return t_result.c_str();
}

struct Material {
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
    // Stays null when load is called without withKey.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::string fingerprint;
    std::string subject;
};

// Loads the configured certificate (and the key when wanted); 0 or an error code
// with t_errorMessage set.
int load(Material& m, bool withKey) {
    std::string certPath, keyPath;
    try {
        plat::Registry reg;
        const char* key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P";
        certPath = reg.readString(key, "SignCert").value_or("");
        keyPath = reg.readString(key, "SignKey").value_or("");
    } catch (const std::exception& e) {
        fail(kJitdNoSettings, std::string("签名设置无法读取：") + e.what());
        return kJitdNoSettings;
    }
    // Both values are required even when only the certificate is wanted, so GetCertInfo also fails
    // if SignKey is unset.
    if (certPath.empty() || keyPath.empty()) {
        fail(kJitdNoSettings, "未设置签名证书（注册表值 SignCert 与 SignKey）");
        return kJitdNoSettings;
    }
    std::unique_ptr<FILE, decltype(&fclose)> cf(fopen(certPath.c_str(), "rb"), fclose);
    if (cf) m.cert.reset(PEM_read_X509(cf.get(), nullptr, nullptr, nullptr));
    if (!m.cert) {
        fail(kJitdBadFiles, "签名证书无法读取：" + certPath);
        return kJitdBadFiles;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdLen = 0;
    X509_digest(m.cert.get(), EVP_sha256(), md, &mdLen);
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < mdLen; ++i) {
        // High nibble first, in lower case: byte 0xA7 becomes "a7". AttachSign's comparison is
        // case-sensitive and relies on this form.
        m.fingerprint += digits[md[i] >> 4];
        m.fingerprint += digits[md[i] & 15];
    }
    char name[512];
    X509_NAME_oneline(X509_get_subject_name(m.cert.get()), name, sizeof name);
    m.subject = name;
    if (!withKey) return 0;
    std::unique_ptr<FILE, decltype(&fclose)> kf(fopen(keyPath.c_str(), "rb"), fclose);
    if (kf) m.key.reset(PEM_read_PrivateKey(kf.get(), nullptr, nullptr, nullptr));
    if (!m.key) {
        fail(kJitdBadFiles, "签名私钥无法读取：" + keyPath);
        return kJitdBadFiles;
    }
    if (X509_check_private_key(m.cert.get(), m.key.get()) != 1) {
        fail(kJitdBadFiles, "签名私钥与证书不匹配");
        return kJitdBadFiles;
    }
    return 0;
}

std::string base64(const unsigned char* p, int n) {
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes. For n = 4 that is 9 bytes; the call returns 8 and the resize drops the terminator.
    std::string out(static_cast<size_t>(4 * ((n + 2) / 3)) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, n);
    out.resize(static_cast<size_t>(len));
    return out;
}

} // namespace

TARVIK_EXPORT const char* GetCertInfo(const char* kind, int /*flags*/, const char* /*extra*/) {
    try {
        if (!kind) return fail(kJitdBadArgument, "证书类型为空");
        Material m;
        // load has already recorded the error through fail, so t_result is empty here.
        if (load(m, false) != 0) return t_result.c_str();
        return succeed(std::string(kind) + ";sha256=" + m.fingerprint + ";subject=" + m.subject);
    } catch (const std::exception& e) {
        return fail(kJitdSignFailed, e.what());
    }
}

TARVIK_EXPORT const char* AttachSign(const char* certInfo, const char* text) {
    try {
        if (!certInfo || !text) return fail(kJitdBadArgument, "签名参数为空");
        Material m;
        if (load(m, true) != 0) return t_result.c_str();
        std::string info(certInfo);
        // The semicolons on both sides make the whole field match, not just part of a longer
        // value.
        if (info.find(";sha256=" + m.fingerprint + ";") == std::string::npos)
            return fail(kJitdCertMismatch, "证书信息与签名证书不符");
        std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(text, -1), BIO_free);
        // The certificate is left out of the signed text to keep it short;
        // the service verifies with the enterprise's registered certificate.
        std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
            CMS_sign(m.cert.get(), m.key.get(), nullptr, in.get(), CMS_BINARY | CMS_NOCERTS | CMS_NOSMIMECAP),
            CMS_ContentInfo_free);
        if (!cms) return fail(kJitdSignFailed, "签名失败");
        // Starting from null makes i2d_CMS_ContentInfo allocate the buffer, which must then be
        // released with OPENSSL_free.
        unsigned char* der = nullptr;
        int len = i2d_CMS_ContentInfo(cms.get(), &der);
        if (len <= 0) return fail(kJitdSignFailed, "签名结果无法编码");
        std::string out = base64(der, len);
        OPENSSL_free(der);
        return succeed(std::move(out));
    } catch (const std::exception& e) {
        return fail(kJitdSignFailed, e.what());
    }
}

TARVIK_EXPORT int GetErrorCode() { return t_errorCode; }

TARVIK_EXPORT const char* GetErrorMessage() { return t_errorMessage.c_str(); }

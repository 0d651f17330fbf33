// The signing control "JITDSign.dll": an attached CMS signature over a text
// with the certificate and private key named in the installation's registry
// values "SignCert" and "SignKey" (PEM files) under
// HKEY_LOCAL_MACHINE\SOFTWARE\TELM_c_P. Texts are UTF-8. Returned texts are
// owned by the library and stay valid until its next call on the same thread.
#pragma once

extern "C" {
// Certificate information for AttachSign ("SC;sha256=<hex>;subject=<name>");
// empty text on failure.
typedef const char* (*JitdGetCertInfoFn)(const char* kind, int flags, const char* extra);
// Base64 (one line) of the DER CMS SignedData holding the text; empty text on failure.
typedef const char* (*JitdAttachSignFn)(const char* certInfo, const char* text);
// 0 when the last call succeeded.
typedef int (*JitdGetErrorCodeFn)();
typedef const char* (*JitdGetErrorMessageFn)();
}

inline constexpr const char* kJitdSignFile = "JITDSign.dll";

// Error codes of the control.
enum JitdError : int {
    kJitdOk = 0,
    kJitdNoSettings = 1,   // "SignCert" or "SignKey" not set
    kJitdBadFiles = 2,     // certificate or key unreadable, or not a pair
    kJitdCertMismatch = 3, // certificate information not of the configured certificate
    kJitdSignFailed = 4,
    kJitdBadArgument = 5,
};

// The transfer library "Wendrel.dll": one HTTP POST of a request body.
//
// PostData posts body to url (http or https, certificates verified) and
// writes the answer body, or on failure a readable error text, into answer
// as a NUL-terminated 8-bit (GBK) text of at most kPostAnswerSize bytes,
// terminator included; a longer answer is cut. Returns true only for an
// HTTP 2xx answer.
//  - taxpayer number: named in error texts only.
//  - operator code and password: credentials for the proxy, used when a
//    proxy host is given and the code is not empty; never sent to the server.
//  - proxy host and port: an HTTP proxy; an empty host means no proxy (also
//    none from the environment).
//  - caller word: must be kPostCallerWord, otherwise nothing is sent.
//  - extra: unused.
// Time-outs come from the registry values "PostConnectTimeout" and
// "PostTimeout" (milliseconds, DWORD) under HKEY_LOCAL_MACHINE\SOFTWARE\TELM_c_P,
// defaults 10000 and 30000; "PostCaFile" names an extra CA bundle (PEM).
#pragma once

extern "C" {
__attribute__((visibility("default"))) bool PostData(const char* taxpayerNumber, const char* operatorCode,
                                                     const char* operatorPassword, const char* url,
                                                     const char* proxyHost, int proxyPort, const char* body,
                                                     char* answer, const char* callerWord, const char* extra);
}

inline constexpr int kPostAnswerSize = 8192;
inline constexpr const char* kPostCallerWord = "tarvik";

/*
 * Quenby.dll: client of the authentication service's file servlets.
 *
 * C ABI (x86-64 System V, C linkage, no name decoration):
 *   - QbText   an 8-bit text passed by value as pointer and length; it need not
 *              be NUL-terminated, and { NULL, 0 } is the empty text.
 *   - const char*  a NUL-terminated 8-bit text; NULL is the empty text.
 *   - int32_t  integers and flags (a flag is set when non-zero).
 *   - QbShortText  a text result returned by value: NUL-terminated, at most
 *              QB_SHORT_TEXT_MAX bytes before the NUL; nothing to free.
 *
 * Folder arguments are file-system folders in the system's form ("C:\KOVA\",
 * backslashes, drive letters) or plain Linux paths, and must end in a
 * separator: names are appended to them directly. File names are UTF-8.
 * Parameter values (taxpayer number, passwords, names) go to the service byte
 * for byte as given (GBK bytes, backslashes and '%' included). A value holding
 * CR, LF or NUL (which would end the cookie header) or ';' (which would end the
 * value) is not sent: the call fails with a "ParamError" message that names the
 * parameter but does not show its value.
 *
 * Every call is blocking, performs its own request(s) and keeps nothing
 * between calls. Each call answers within QUENBY_TIMEOUT seconds (environment
 * variable, default 60), all its requests, uploads and downloads included;
 * connecting may take 15 s at most. Only http and https URLs are used; an
 * https server must prove its name with a certificate that the system's
 * certificate authorities trust, or nothing is sent;
 * redirects are not followed: an answer with status 300 or above is a
 * failure. With an empty proxy host the request goes direct (proxy
 * environment variables are ignored).
 *
 * Downloaded bodies are written to a new file created beside the target (an
 * existing file or link is never opened) and renamed over the target only
 * when a 200 answer is complete; otherwise the target stays as it was.
 *
 * A failed request shows a plain message made of the error's class name
 * directly followed by its text, and the call returns its failure result.
 */
#ifndef QUENBY_H
#define QUENBY_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef QUENBY_BUILD
#define QUENBY_API __attribute__((visibility("default")))
#else
#define QUENBY_API
#endif

typedef struct QbText {
    const char* data;
    size_t size;
} QbText;

#define QB_SHORT_TEXT_MAX 31
typedef struct QbShortText {
    char text[QB_SHORT_TEXT_MAX + 1];
} QbShortText;

/* A QbText over a NUL-terminated string (NULL gives the empty text). */
static inline QbText qbText(const char* s) {
    QbText t;
    t.data = s;
    t.size = s ? strlen(s) : 0;
    return t;
}

/* Results of rzDownldData besides the service's code (0..9). */
#define QB_DOWNLOAD_FAILED (-1)      /* request failed (message shown) or no code in the answer */
#define QB_DOWNLOAD_BAD_NAME (-2)    /* server file name refused; temporary file kept, server file kept */
#define QB_DOWNLOAD_NOT_STORED (-3)  /* file could not be stored; temporary file kept, server file kept */

/* Results of rzDeleteData. */
#define QB_DELETE_DONE 0             /* the last answer began with "Result=0" */
#define QB_DELETE_NOT_CONFIRMED 1    /* single request not confirmed, or repetitions or the call's time used up */
#define QB_DELETE_FAILED (-1)        /* request failed; no message is shown, the caller reports it */

/* Repetitions of rzDeleteData without "single": at most this many requests, QB_DELETE_PAUSE_MS apart. */
#define QB_DELETE_ATTEMPTS 5
#define QB_DELETE_PAUSE_MS 500

/* POST of localFile to base + "/SendFileServlet"; cookie "filename" serverName "nsr_id" nsrId "pwd" pwd.
 * The number after the answer's first "=" when it contains "Result", else -1; -1 on failure. flag: no effect. */
QUENBY_API int32_t rzUploadData(QbText base, const char* localFile, const char* serverName,
                                QbText nsrId, QbText pwd, const char* proxy, int32_t port,
                                int32_t flag);

/* POST of localFile to base + "/CheckReceiveCa" with the caller's parameter text as the cookie.
 * Result as rzUploadData. */
QUENBY_API int32_t doSendEncryptFile(QbText base, QbText localFile, QbText params, QbText unused,
                                     const char* proxy, int32_t port);

/* GET base + "/DeleteFileServlet"; cookie "nsr_id" nsrId "pwd" pwd "fname" name. With single set,
 * one request naming the part of the name from its first "RZ00101" on; otherwise the full name,
 * repeated until the answer begins with "Result=0" (bounded, see above, and by the call's time-out).
 * QB_DELETE_* result. */
QUENBY_API int32_t rzDeleteData(QbText base, QbText serverName, QbText nsrId, QbText pwd,
                                const char* proxy, int32_t port, int32_t single);

/* GET base + "/ModifyPwdServlet"; cookie "oldpwd" old "newpwd" new "nsr_id" nsrId. Result as rzUploadData. */
QUENBY_API int32_t rzChangePwd(QbText base, QbText oldPwd, QbText newPwd, QbText nsrId,
                               const char* proxy, int32_t port);

/* GET base + "/AutoUpGradeServlet"; cookie "ver" version "type" type (decimal). The answer's first
 * character followed by "N", or by the 10 characters before the answer's first carriage return when
 * its 9th character is "0". "N" on failure or an empty answer. */
QUENBY_API QbShortText CheckVer(QbText base, const char* proxy, int32_t port, const char* version,
                                QbText unused, int32_t type);

/* GET url into folder + "update\setup.exe" (the folder "update" is created when missing; the old
 * package stays unless a 200 answer with a body replaces it), then the message "升级文件下载完毕".
 * 0, or 2 on failure. */
QUENBY_API int32_t rzUpData(QbText unused1, const char* proxy, int32_t port, const char* unused2,
                            QbText folder, int32_t unused3, QbText url);

/* GET base + "/GetServerCurrTime": the (up to) 10 characters after "Result=" in the answer,
 * empty when there is none or on failure. */
QUENBY_API QbShortText GetServerCurrTime(QbText base, const char* proxy, int32_t port);

/* GET base + "/GetFileServlet" (kind set) or "/GetRTfileServlet" (kind clear), body into
 * folder + "httpgetfile.dll"; cookie "nsr_id" nsrId "pwd" pwd "filename" requested name made ".dat".
 * Code 0 with a file count above 0 stores the file as folder + "DATA\RECV\" + server file name
 * (folders created when missing) and deletes it on the server. Result: the service's code (0..9)
 * or QB_DOWNLOAD_*. A server file name with a separator, "..", a drive or a control character is
 * refused. */
QUENBY_API int32_t rzDownldData(QbText base, const char* folder, QbText requested, QbText nsrId,
                                QbText pwd, const char* proxy, int32_t port, int32_t kind);

/* GET base + "/getErrorFileServlet"; cookie "nsr_id" nsrId "pwd" pwd "filename" fileName.
 * The digit after "Result=", 1 for an empty answer, -1 when there is no digit or on failure. */
QUENBY_API int32_t rzErrorFileQuery(QbText base, const char* unused, QbText nsrId, QbText pwd,
                                    const char* proxy, int32_t port, QbText fileName);

/* GET base + "/downld/welcome.txt" into folder + "\welcome.txt" (the old text stays unless a 200
 * answer with a body replaces it). 0, or 2 on failure. */
QUENBY_API int32_t GetWelCome(QbText base, const char* proxy, int32_t port, QbText folder);

/* No request; always -1. */
QUENBY_API int32_t rzQueryStates(const char* a, const char* b, const char* c);

#ifdef __cplusplus
}
#endif

#endif

// Simulator of the authentication service's file servlets: uploads, result
// files per taxpayer, deletion, password change, error-file query, update
// check, server time and the welcome text. Answers travel in the returned
// cookie as the service sends them; behaviours (forced answers, HTTP status,
// slow answers, bodies) are chosen per servlet. Serve it on loopback only.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib { class Server; }

namespace filesim {

struct StoredFile {
    std::string name;
    std::string data;
};

// Changes a servlet's answer for its next `times` requests (-1: until cleared).
// With both answer and body given the servlet does no work of its own;
// otherwise it does its work and the given parts replace those of its reply.
struct Behaviour {
    std::optional<std::string> answer; // returned cookie text ("" sends no cookie)
    std::optional<std::string> body;   // answer body
    int status = 200;
    int delayMs = 0;                   // wait before answering
    int times = -1;
};

struct RequestRecord {
    std::string servlet;  // "SendFileServlet", "AutoUpGradeServlet", "downld/welcome.txt", ...
    std::string method;
    std::string cookie;   // the request's cookie, "%XX" decoded by cpp-httplib (see ParseParams)
    std::string body;
    std::vector<std::string> headerNames;
};

// Which result list a download servlet serves.
enum class ResultKind { Files /* GetFileServlet */, RealTime /* GetRTfileServlet */ };

class FileSimState {
public:
    void AddAccount(const std::string& taxpayer, const std::string& password);
    std::optional<std::string> Password(const std::string& taxpayer) const;

    void AddResultFile(ResultKind kind, const std::string& taxpayer, StoredFile file);
    std::vector<StoredFile> ResultFiles(ResultKind kind, const std::string& taxpayer) const;

    // Files uploaded through "SendFileServlet" (by server file name) and "CheckReceiveCa"
    // (named by the parameter text).
    std::vector<StoredFile> Uploaded(const std::string& taxpayer) const;
    std::vector<StoredFile> UploadedCa() const;

    // Digit answered by "getErrorFileServlet" for a taxpayer's file (default 0).
    void SetErrorFileCode(const std::string& taxpayer, const std::string& fileName, int digit);
    // Newest program version (10 characters) offered by "/AutoUpGradeServlet" for a program type.
    void SetLatestVersion(int type, const std::string& version);
    // Text after "Result=" from "/GetServerCurrTime"; empty: the local time "YYYY-MM-DD HH:MM:SS".
    void SetServerTime(const std::string& text);
    void SetWelcome(const std::string& text);
    // A file served at prefix + "/downld/" + name (update packages).
    void AddDownload(const std::string& name, const std::string& data);

    void SetBehaviour(const std::string& servlet, Behaviour b);
    void ClearBehaviours();

    std::vector<RequestRecord> Requests() const;
    std::vector<RequestRecord> RequestsTo(const std::string& servlet) const;
    void ClearRequests();

    // Set before stopping the server: delayed answers end at once.
    std::atomic<bool> stopping{false};

private:
    friend struct ServletAccess;
    mutable std::mutex m_;
    std::map<std::string, std::string> passwords_;
    std::map<std::string, std::vector<StoredFile>> uploaded_;
    std::vector<StoredFile> uploadedCa_;
    std::map<std::string, std::vector<StoredFile>> results_[2];
    std::map<std::string, int> errorFiles_;
    std::map<int, std::string> latest_;
    std::string serverTime_;
    std::string welcome_;
    std::map<std::string, std::string> downloads_;
    std::map<std::string, Behaviour> behaviours_;
    std::vector<RequestRecord> requests_;
};

// Serves the file servlets at prefix + "/SendFileServlet", ... on the server.
void RegisterFileServlets(httplib::Server& server, FileSimState& state, const std::string& prefix = {});

// Forwarding HTTP proxy (absolute-form requests) to loopback targets only;
// anything else is answered 403.
struct ProxyState {
    std::atomic<int> forwarded{0};
    std::atomic<int> refused{0};
};
void RegisterLoopbackProxy(httplib::Server& server, ProxyState& state);

// Splits a parameter text ("nsr_id123pwdabc") by its names in order. False
// when a name is missing or out of order. Unlike the service, which takes the
// cookie's bytes as sent, the servlets here see it after cpp-httplib has
// decoded "%XX" in header values: a value holding a literal "%41" arrives as
// "A". Tests that need the exact bytes on the wire use a peer of their own.
bool ParseParams(const std::string& text, const std::vector<std::string>& names,
                 std::map<std::string, std::string>& out);

} // namespace filesim

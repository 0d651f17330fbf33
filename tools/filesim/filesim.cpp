/*
 * Answers file-servlet requests from maps held in memory, and can also act as a forwarding proxy.
 * A registered route runs a handler built by serve(), which logs the request and takes a chosen
 * behaviour under the state's mutex, waits with the mutex free, then locks again to run the
 * servlet. Servlets read their parameters from the Cookie header with ParseParams and return a
 * Reply, whose answer text goes out as Set-Cookie. The thread that sets up the state and the
 * server's threads share one FileSimState, so that object must outlive the server. The proxy keeps
 * apart from this and touches only its two counters.
 */
#include "filesim.h"

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

namespace filesim {

namespace {

// Uses localtime_r because handlers may run on several threads at once and plain localtime shares
// a static buffer. The text takes 19 characters plus the terminator, well within buf.
std::string localTimeText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Servlets build this by position as {answer, body, status}, so the field order must not change.
struct Reply {
    std::string answer;  // returned cookie text; empty: none
    std::string body;
    int status = 200;
};

} // namespace

// Each value runs up to the first occurrence of the next name, so "nsr_id1pwd2pwd3" split by
// nsr_id and pwd gives "1" and "2pwd3". Empty values are accepted, and callers test for them where
// that matters. After a false return, out may already hold the earlier pairs.
bool ParseParams(const std::string& text, const std::vector<std::string>& names,
                 std::map<std::string, std::string>& out) {
    out.clear();
    if (names.empty()) return text.empty();
    if (text.compare(0, names[0].size(), names[0]) != 0) return false;
    size_t valueStart = names[0].size();
    for (size_t i = 0; i < names.size(); ++i) {
        // The last value has no following name and takes the rest of the text. For
        // "nsr_id123pwdabc" the first value starts at 6, "pwd" is found at 9, and the second value
        // starts at 12.
        size_t valueEnd = text.size();
        size_t nextStart = 0;
        if (i + 1 < names.size()) {
            valueEnd = text.find(names[i + 1], valueStart);
            if (valueEnd == std::string::npos) return false;
            nextStart = valueEnd + names[i + 1].size();
        }
        out[names[i]] = text.substr(valueStart, valueEnd - valueStart);
        valueStart = nextStart;
    }
    return true;
}

void FileSimState::AddAccount(const std::string& taxpayer, const std::string& password) {
    std::lock_guard l(m_);
    passwords_[taxpayer] = password;
}

std::optional<std::string> FileSimState::Password(const std::string& taxpayer) const {
    std::lock_guard l(m_);
    auto it = passwords_.find(taxpayer);
    if (it == passwords_.end()) return std::nullopt;
    return it->second;
}

// Appends, so files keep the order in which they were added; getFile serves the front one. The
// kind's numeric value is the index into results_, whose size must match the enum.
void FileSimState::AddResultFile(ResultKind kind, const std::string& taxpayer, StoredFile file) {
    std::lock_guard l(m_);
    results_[static_cast<int>(kind)][taxpayer].push_back(std::move(file));
}

// Returns a copy, so the caller can read it after the lock is released while servlets go on
// changing the list.
std::vector<StoredFile> FileSimState::ResultFiles(ResultKind kind, const std::string& taxpayer) const {
    std::lock_guard l(m_);
    auto& map = results_[static_cast<int>(kind)];
    auto it = map.find(taxpayer);
    return it == map.end() ? std::vector<StoredFile>{} : it->second;
}

std::vector<StoredFile> FileSimState::Uploaded(const std::string& taxpayer) const {
    std::lock_guard l(m_);
    auto it = uploaded_.find(taxpayer);
    return it == uploaded_.end() ? std::vector<StoredFile>{} : it->second;
}

std::vector<StoredFile> FileSimState::UploadedCa() const {
    std::lock_guard l(m_);
    return uploadedCa_;
}

void FileSimState::SetErrorFileCode(const std::string& taxpayer, const std::string& fileName, int digit) {
    std::lock_guard l(m_);
    // The line break keeps the two parts distinct: without it "1" with "23" and "12" with "3"
    // would share a key. errorFile builds its key the same way, so change both together.
    errorFiles_[taxpayer + '\n' + fileName] = digit;
}

void FileSimState::SetLatestVersion(int type, const std::string& version) {
    std::lock_guard l(m_);
    latest_[type] = version;
}

void FileSimState::SetServerTime(const std::string& text) {
    std::lock_guard l(m_);
    serverTime_ = text;
}

void FileSimState::SetWelcome(const std::string& text) {
    std::lock_guard l(m_);
    welcome_ = text;
}

void FileSimState::AddDownload(const std::string& name, const std::string& data) {
    std::lock_guard l(m_);
    downloads_[name] = data;
}

// The key is the name given to serve(), not the request path, and a second call for the same name
// replaces the first.
void FileSimState::SetBehaviour(const std::string& servlet, Behaviour b) {
    std::lock_guard l(m_);
    behaviours_[servlet] = std::move(b);
}

void FileSimState::ClearBehaviours() {
    std::lock_guard l(m_);
    behaviours_.clear();
}

std::vector<RequestRecord> FileSimState::Requests() const {
    std::lock_guard l(m_);
    return requests_;
}

std::vector<RequestRecord> FileSimState::RequestsTo(const std::string& servlet) const {
    std::lock_guard l(m_);
    std::vector<RequestRecord> out;
    for (const auto& r : requests_)
        if (r.servlet == servlet) out.push_back(r);
    return out;
}

void FileSimState::ClearRequests() {
    std::lock_guard l(m_);
    requests_.clear();
}

// The servlets' own answers, called with the state's lock held.
struct ServletAccess {
    // The mutex in the state is not recursive, so the methods here work on its members directly.
    // Calling a public FileSimState method from a servlet would lock the mutex a second time on
    // the same thread.
    FileSimState& s;

    // at() throws when a key is missing, so call this only after ParseParams succeeded with both
    // "nsr_id" and "pwd" among its names.
    bool accountOk(const std::map<std::string, std::string>& p) {
        auto it = s.passwords_.find(p.at("nsr_id"));
        return it != s.passwords_.end() && it->second == p.at("pwd");
    }

    Reply sendFile(const httplib::Request& req) {
        std::map<std::string, std::string> p;
        if (!ParseParams(req.get_header_value("Cookie"), {"filename", "nsr_id", "pwd"}, p))
            return {"Result=3", {}, 200};
        if (!accountOk(p)) return {"Result=1", {}, 200};
        if (p["filename"].empty()) return {"Result=3", {}, 200};
        auto& files = s.uploaded_[p["nsr_id"]];
        // A repeated upload replaces the earlier file of that name and moves it to the end of the
        // list.
        std::erase_if(files, [&](const StoredFile& f) { return f.name == p["filename"]; });
        files.push_back({p["filename"], req.body});
        return {"Result=0", {}, 200};
    }

    Reply receiveCa(const httplib::Request& req) {
        if (req.body.empty()) return {"Result=3", {}, 200};
        s.uploadedCa_.push_back({req.get_header_value("Cookie"), req.body});
        return {"Result=0", {}, 200};
    }

    // Sends the oldest file and leaves it in the list; the client removes it through deleteFile.
    // With two files stored, repeated get and delete yields filecount=2, then filecount=1, then
    // Result=9. The filename value must be present in the cookie but does not select the file.
    Reply getFile(const httplib::Request& req, ResultKind kind) {
        std::map<std::string, std::string> p;
        if (!ParseParams(req.get_header_value("Cookie"), {"nsr_id", "pwd", "filename"}, p))
            return {"Result=3", {}, 200};
        if (!accountOk(p)) return {"Result=1", {}, 200};
        auto& files = s.results_[static_cast<int>(kind)][p["nsr_id"]];
        if (files.empty()) return {"Result=9", {}, 200};
        const StoredFile& f = files.front();
        return {"Result=0;filecount=" + std::to_string(files.size()) + ";fname=" + f.name, f.data, 200};
    }

    // Looks through the lists of both kinds, since the request does not say which one the file
    // came from. Result=4 means that neither held the name.
    Reply deleteFile(const httplib::Request& req) {
        std::map<std::string, std::string> p;
        if (!ParseParams(req.get_header_value("Cookie"), {"nsr_id", "pwd", "fname"}, p))
            return {"Result=3", {}, 200};
        if (!accountOk(p)) return {"Result=1", {}, 200};
        size_t removed = 0;
        for (auto& kindMap : s.results_)
            removed += std::erase_if(kindMap[p["nsr_id"]],
                                     [&](const StoredFile& f) { return f.name == p["fname"]; });
        return {removed ? "Result=0" : "Result=4", {}, 200};
    }

    Reply modifyPwd(const httplib::Request& req) {
        std::map<std::string, std::string> p;
        if (!ParseParams(req.get_header_value("Cookie"), {"oldpwd", "newpwd", "nsr_id"}, p))
            return {"Result=3", {}, 200};
        // Checks the old password here because accountOk reads "pwd", which this request does not
        // carry. A wrong old password is reported before an empty new one.
        auto it = s.passwords_.find(p["nsr_id"]);
        if (it == s.passwords_.end() || it->second != p["oldpwd"]) return {"Result=1", {}, 200};
        if (p["newpwd"].empty()) return {"Result=3", {}, 200};
        it->second = p["newpwd"];
        return {"Result=0", {}, 200};
    }

    Reply errorFile(const httplib::Request& req) {
        std::map<std::string, std::string> p;
        if (!ParseParams(req.get_header_value("Cookie"), {"nsr_id", "pwd", "filename"}, p))
            return {"Result=3", {}, 200};
        // A failed account check is 2 here, where the other servlets answer 1.
        if (!accountOk(p)) return {"Result=2", {}, 200};
        auto it = s.errorFiles_.find(p["nsr_id"] + '\n' + p["filename"]);
        return {"Result=" + std::to_string(it == s.errorFiles_.end() ? 0 : it->second), {}, 200};
    }

    // The leading digit tells whether an update is offered: with "0000000012" stored and
    // "0000000011" sent, the answer is "1Result=00000000012".
    Reply upgrade(const httplib::Request& req) {
        std::map<std::string, std::string> p;
        if (!ParseParams(req.get_header_value("Cookie"), {"ver", "type"}, p)) return {"0Result=3", {}, 200};
        // Text that is not a number becomes type 0 and is looked up as such.
        int type = std::atoi(p["type"].c_str());
        auto it = s.latest_.find(type);
        // Versions are compared as text, character by character, which matches numeric order only
        // while they have equal length and are padded alike.
        if (it == s.latest_.end() || p["ver"] >= it->second) return {"0Result=1", {}, 200};
        return {"1Result=0" + it->second, {}, 200};
    }

    Reply serverTime() {
        return {"Result=" + (s.serverTime_.empty() ? localTimeText() : s.serverTime_), {}, 200};
    }

    Reply download(const std::string& name) {
        // The empty first field of these replies means that no cookie is sent. An unset welcome
        // text still gives status 200, with an empty body.
        if (name == "welcome.txt") return {{}, s.welcome_, 200};
        auto it = s.downloads_.find(name);
        if (it == s.downloads_.end()) return {{}, "not found", 404};
        return {{}, it->second, 200};
    }
    void record(const std::string& name, const httplib::Request& req) {
        RequestRecord r{name, req.method, req.get_header_value("Cookie"), req.body, {}};
        // A header sent twice is listed twice.
        for (const auto& h : req.headers) r.headerNames.push_back(h.first);
        s.requests_.push_back(std::move(r));
    }

    // With times = 2 the first call leaves 1, the second reaches 0 and erases the entry, and the
    // third finds nothing. Values of 0 or below are not counted down and last until cleared or
    // replaced.
    std::optional<Behaviour> takeBehaviour(const std::string& name) {
        auto it = s.behaviours_.find(name);
        if (it == s.behaviours_.end()) return std::nullopt;
        // Copied before the countdown, because the erase below destroys the stored entry.
        Behaviour b = it->second;
        if (it->second.times > 0 && --it->second.times == 0) s.behaviours_.erase(it);
        return b;
    }

    std::unique_lock<std::mutex> lock() { return std::unique_lock(s.m_); }
};

namespace {

using Servlet = std::function<Reply(ServletAccess&, const httplib::Request&)>;

// Sleeps in 10 ms slices so that setting stopping ends a long delay promptly. The steady clock
// keeps the wait independent of changes to the system time.
void pause(FileSimState& state, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!state.stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Records the request, then answers with a chosen behaviour or the servlet's own reply.
httplib::Server::Handler serve(FileSimState& state, std::string name, Servlet servlet) {
    // The closure owns its name and servlet but holds the state by reference.
    return [&state, name = std::move(name), servlet = std::move(servlet)](const httplib::Request& req,
                                                                          httplib::Response& res) {
        ServletAccess access{state};
        std::optional<Behaviour> b;
        {
            // Recording and taking the behaviour share one lock, so with concurrent requests the
            // order of the log is also the order in which counted behaviours are used up. The lock
            // ends before the pause; otherwise one delayed answer would block other servlets and
            // readers of the state.
            auto l = access.lock();
            access.record(name, req);
            b = access.takeBehaviour(name);
        }
        if (b && b->delayMs > 0) pause(state, b->delayMs);
        Reply reply;
        if (!b || !b->answer || !b->body) {
            // The servlet's own work is done unless the behaviour replaces the whole answer.
            auto l = access.lock();
            // Runs after the delay, so it sees changes made to the state while the request was
            // waiting.
            reply = servlet(access, req);
        }
        if (b) {
            if (b->answer) reply.answer = *b->answer;
            if (b->body) reply.body = *b->body;
            // status is not optional, so the behaviour's value applies even when only a delay was
            // chosen.
            reply.status = b->status;
        }
        res.status = reply.status;
        if (!reply.answer.empty()) res.set_header("Set-Cookie", reply.answer);
        res.set_content(reply.body, "application/octet-stream");
    };
}

} // namespace

void RegisterFileServlets(httplib::Server& server, FileSimState& state, const std::string& prefix) {
    // The same name serves as route, log entry and behaviour key.
    auto add = [&](bool post, const std::string& name, Servlet servlet) {
        auto handler = serve(state, name, std::move(servlet));
        if (post)
            server.Post(prefix + "/" + name, handler);
        else
            server.Get(prefix + "/" + name, handler);
    };
    add(true, "SendFileServlet", [](ServletAccess& a, const httplib::Request& r) { return a.sendFile(r); });
    add(true, "CheckReceiveCa", [](ServletAccess& a, const httplib::Request& r) { return a.receiveCa(r); });
    add(false, "GetFileServlet",
        [](ServletAccess& a, const httplib::Request& r) { return a.getFile(r, ResultKind::Files); });
    add(false, "GetRTfileServlet",
        [](ServletAccess& a, const httplib::Request& r) { return a.getFile(r, ResultKind::RealTime); });
    add(false, "DeleteFileServlet", [](ServletAccess& a, const httplib::Request& r) { return a.deleteFile(r); });
    add(false, "ModifyPwdServlet", [](ServletAccess& a, const httplib::Request& r) { return a.modifyPwd(r); });
    add(false, "getErrorFileServlet", [](ServletAccess& a, const httplib::Request& r) { return a.errorFile(r); });
    add(false, "AutoUpGradeServlet", [](ServletAccess& a, const httplib::Request& r) { return a.upgrade(r); });
    add(false, "GetServerCurrTime", [](ServletAccess& a, const httplib::Request&) { return a.serverTime(); });
    // Registered ahead of the pattern below, which also matches this path. httplib takes the first
    // handler that matches, so the welcome text is logged under its own name.
    add(false, "downld/welcome.txt", [](ServletAccess& a, const httplib::Request&) { return a.download("welcome.txt"); });
    // Files fetched through this pattern share the name "downld" for logging and behaviours. The
    // pattern allows no slash, so a stored name must be a single path segment.
    server.Get(prefix + "/downld/([A-Za-z0-9._-]+)",
               serve(state, "downld", [](ServletAccess& a, const httplib::Request& r) {
                   return a.download(r.matches[1].str());
               }));
}

namespace {

bool isLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

void forward(ProxyState& state, const httplib::Request& req, httplib::Response& res) {
    // Absolute-form target: http://host:port/path
    const std::string& target = req.target;
    const std::string scheme = "http://";
    size_t slash = target.find('/', scheme.size());
    std::string authority = target.compare(0, scheme.size(), scheme) == 0
                                ? target.substr(scheme.size(), slash == std::string::npos ? std::string::npos
                                                                                          : slash - scheme.size())
                                : std::string();
    // The last colon is the one before the port, which keeps "[::1]:8080" whole up to its bracket.
    size_t colon = authority.rfind(':');
    std::string host = colon == std::string::npos ? authority : authority.substr(0, colon);
    // A port that is not a number becomes 0 and fails the range check below.
    int port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);
    if (authority.empty() || !isLoopbackHost(host) || port <= 0 || port > 65535) {
        ++state.refused;
        res.status = 403;
        res.set_content("only loopback targets", "text/plain");
        return;
    }
    std::string path = slash == std::string::npos ? "/" : target.substr(slash);
    // The client takes a bare IPv6 address, without the brackets a URL needs.
    httplib::Client client(host == "[::1]" ? "::1" : host, port);
    // Leaves room for slow answers; a target silent for longer ends in the 502 below.
    client.set_read_timeout(std::chrono::seconds(120));
    httplib::Headers headers;
    // Of the request's headers, only the cookie and, for POST, the content type are passed on.
    if (req.has_header("Cookie")) headers.emplace("Cookie", req.get_header_value("Cookie"));
    httplib::Result r = req.method == "POST"
                            ? client.Post(path, headers, req.body, req.get_header_value("Content-Type"))
                            : client.Get(path, headers);
    if (!r) {
        res.status = 502;
        res.set_content("target unreachable", "text/plain");
        return;
    }
    // Counts any answer from the target, error statuses included; an unreachable target raises
    // neither counter.
    ++state.forwarded;
    res.status = r->status;
    // Copies the cookies one by one, since a reply may carry several and they must remain separate
    // headers.
    for (size_t i = 0; i < r->get_header_value_count("Set-Cookie"); ++i)
        res.headers.emplace("Set-Cookie", r->get_header_value("Set-Cookie", i));
    res.set_content(r->body, "application/octet-stream");
}

} // namespace

// The pattern has to match whole absolute-form targets, hence ".*". GET and POST routes added to
// the same server afterwards would not be reached. The state is captured by reference and must
// outlive the server.
void RegisterLoopbackProxy(httplib::Server& server, ProxyState& state) {
    auto handler = [&state](const httplib::Request& req, httplib::Response& res) { forward(state, req, res); };
    server.Get(".*", handler);
    server.Post(".*", handler);
}

} // namespace filesim

// Quenby.dll against the file-servlet simulator on loopback.
#include "quenby.h"

#include "filesim.h"
#include "simulator.h"

#include <platform/message.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using filesim::ResultKind;

namespace {

// The account that SetUp registers with the simulator. Several expected cookies spell both values
// out as literals, such as "nsr_id110101000000001pwdsecret", so a change here has to be made in
// those strings too.
const char* kNsr = "110101000000001";
const char* kPwd = "secret";

// Copies the whole stream buffer into a string. A file that cannot be opened also gives an empty
// string, so a test that expects empty content has to check separately that the file exists.
std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces any earlier content, without newline conversion; the stream is flushed and closed on
// return, so the library can read the file at once. The parent folder has to exist, which is why
// tests call create_directories first.
void writeAll(const fs::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary);
    f << data;
}

// A 40-character server file name as the service forms them.
std::string serverName(int n) {
    // The length adds up as 7 + 15 + 13 + 1 + 4 = 40, which holds only while n has a single digit.
    std::string s = "RZ00101" + std::string(kNsr) + "2024050112300" + std::to_string(n) + ".dat";
    return s;
}

// A loopback port with nothing listening on it.
int closedPort() {
    // The zeroed address asks for port 0, so the kernel picks a free port and getsockname reads
    // its number back. The socket is closed without a call to listen, so a connection to that port
    // is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// An httplib server on a loopback port, served from its own thread.
struct LoopbackServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Binds on the calling thread, so port is valid as soon as this returns. Handlers are
    // registered before the call, as the server thread starts using them here. The thread captures
    // this, so the object has to stay in place while it runs. A failed ASSERT_GT returns early and
    // leaves thread unstarted, which the joinable() check in the destructor allows for.
    void start() {
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { server.listen_after_bind(); });
        // stop() before the server runs would be lost and the join would hang.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() makes listen_after_bind() return, which lets the join finish. For the fixture's own
    // server the join happens here, after TearDown, because TearDown only stops it.
    ~LoopbackServer() {
        server.stop();
        if (thread.joinable()) thread.join();
    }
};

// A bare HTTP peer on loopback: answers every request with one fixed reply and
// keeps the Cookie header of each exactly as it came over the wire.
class RawPeer {
public:
    int port = 0;

    void start(std::string reply) {
        // Set before the thread is created and left alone afterwards, so serve() can read it
        // without the lock. Only cookies_ is changed while both threads run, and m_ guards it.
        reply_ = std::move(reply);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd_, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // From here on the kernel queues incoming connections, so a client may connect right after
        // start() returns even if the thread has not reached accept yet.
        ASSERT_EQ(::listen(fd_, 8), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: shutdown makes accept fail, serve() then returns and the join completes,
    // and only after that is the descriptor closed. Closing it first could leave the thread
    // calling accept on a number already reused for something else.
    ~RawPeer() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // ends the blocked accept
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    // Returns a copy taken under the lock, since serve() may be appending on its own thread. A
    // cookie is stored before the reply goes out, so once a client has its answer, its cookie is
    // in the list.
    std::vector<std::string> cookies() {
        std::lock_guard l(m_);
        return cookies_;
    }

private:
    // Takes one connection at a time and one request per connection: reads the head up to the
    // blank line, then the body, notes the cookie, replies and closes. The loop ends when accept
    // fails, which the destructor brings about.
    void serve() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string data;
            char buf[4096];
            size_t headEnd;
            // The head may arrive in several pieces, so the search runs again over everything
            // received so far. If the client closes first, headEnd stays npos and the connection
            // is closed without a reply or a recorded cookie.
            while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                data.append(buf, static_cast<size_t>(n));
            }
            if (headEnd != std::string::npos) {
                // The + 2 keeps the line end of the last header. Without it, a Cookie header in
                // last place would have no "\r\n" after it for the search below to find.
                std::string head = data.substr(0, headEnd + 2);
                size_t length = 0;
                // The leading "\r\n" ties the match to the start of a header line, and 18 is the
                // length of the searched text (2 + 14 + 2). Without this header length stays 0 and
                // no body is awaited.
                if (size_t p = head.find("\r\nContent-Length: "); p != std::string::npos)
                    length = std::strtoul(head.c_str() + p + 18, nullptr, 10);
                // The 4 covers the "\r\n\r\n" after the head. The body is read in full before the
                // reply, because closing a socket with unread data can reset the connection and
                // cost the client its answer.
                while (data.size() < headEnd + 4 + length) {
                    ssize_t n = ::recv(c, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    data.append(buf, static_cast<size_t>(n));
                }
                // The value starts 10 characters on (2 + 6 + 2) and runs to the next line end,
                // copied without decoding. A request without a Cookie header is answered all the
                // same but adds no entry.
                if (size_t p = head.find("\r\nCookie: "); p != std::string::npos) {
                    std::lock_guard l(m_);
                    cookies_.push_back(head.substr(p + 10, head.find("\r\n", p + 10) - (p + 10)));
                }
                ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }

    // -1 stands for no socket, so the destructor skips shutdown and close when start() was not
    // called or could not open one.
    int fd_ = -1;
    std::string reply_;
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> cookies_;
};

// Gives each test a fresh simulator with one account, a temporary folder and a sink that collects
// the library's messages. A test calls the library with b() as service address, then compares
// three things: the return value, what the simulator recorded in state, and the files and messages
// left behind. The server works on its own thread, the test body on another.
class QuenbyTest : public ::testing::Test {
protected:
    void SetUp() override {
        state.AddAccount(kNsr, kPwd);
        // The handlers have to be registered before sim.start() lets the server thread run. The
        // "/rz" prefix is the same one that ends base below.
        filesim::RegisterFileServlets(sim.server, state, "/rz");
        sim.start();
        base = "http://127.0.0.1:" + std::to_string(sim.port) + "/rz";
        // mkdtemp writes the chosen name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/quenby_test_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The same place as dir, but as text with a trailing slash, the form in which the tests
        // pass a folder to the library.
        folder = dir.string() + "/";
        // The sink captures this, so it must not outlive the fixture; TearDown replaces it with an
        // empty one first. The lock lets messages arrive on a different thread from the one that
        // calls takeMessages().
        plat::setMessageSink([this](const plat::Message& m) {
            std::lock_guard l(messagesMutex);
            messages.push_back(m);
            return 1;
        });
    }

    void TearDown() override {
        plat::setMessageSink({});
        state.stopping = true;
        sim.server.stop();
        // With an error_code, remove_all reports a failed cleanup there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    QbText b() const { return qbText(base.c_str()); }

    // Hands over the collected messages and leaves the list empty, so each check sees only what
    // was reported since the previous call.
    std::vector<plat::Message> takeMessages() {
        std::lock_guard l(messagesMutex);
        return std::exchange(messages, {});
    }

    // Lists the regular files below root as relative paths. They are sorted because directory
    // iteration has no defined order and the tests compare whole vectors. Folders are left out,
    // and a link to a regular file counts as a file.
    std::vector<fs::path> filesUnder(const fs::path& root) {
        std::vector<fs::path> out;
        for (auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root));
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declared before sim and therefore destroyed after it: the destructor of sim joins the server
    // thread, whose handlers were registered with this object.
    filesim::FileSimState state;
    LoopbackServer sim;
    std::string base;
    fs::path dir;
    std::string folder;
    std::mutex messagesMutex;
    std::vector<plat::Message> messages;
};

TEST_F(QuenbyTest, UploadStoresTheFileBytesAndReturnsTheServiceResult) {
    // The explicit length of 12 keeps the NUL in the middle, where a plain literal would end. The
    // NUL, 0xff and CR LF bytes would show up any handling of the file as C string or text.
    std::string bytes("RZ\0\x01\xff data\r\n", 12);
    writeAll(dir / "up.dat", bytes);
    std::string local = (dir / "up.dat").string();

    EXPECT_EQ(rzUploadData(b(), local.c_str(), "RZ00101A.dat", qbText(kNsr), qbText(kPwd), "", 0, 1), 0);
    auto up = state.Uploaded(kNsr);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].name, "RZ00101A.dat");
    EXPECT_EQ(up[0].data, bytes);
    auto reqs = state.RequestsTo("SendFileServlet");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    // Names and values follow each other with nothing between them: filename with RZ00101A.dat,
    // nsr_id with 110101000000001, pwd with secret.
    EXPECT_EQ(reqs[0].cookie, "filenameRZ00101A.datnsr_id110101000000001pwdsecret");

    // The service's own code comes back: a wrong password is its result 1.
    EXPECT_EQ(rzUploadData(b(), local.c_str(), "B.dat", qbText(kNsr), qbText("wrong"), nullptr, 0, 0), 1);
    // No "Result" in the answer text.
    state.SetBehaviour("SendFileServlet", {.answer = "Status=0", .times = 1});
    EXPECT_EQ(rzUploadData(b(), local.c_str(), "B.dat", qbText(kNsr), qbText(kPwd), nullptr, 0, 0), -1);
    // Refusals and unreadable answers from the service reach the caller through the return value
    // alone, so the sink is still empty after all three calls.
    EXPECT_TRUE(takeMessages().empty());

    // A missing local file is an error shown by class name and text.
    std::string missing = (dir / "missing.dat").string();
    EXPECT_EQ(rzUploadData(b(), missing.c_str(), "C.dat", qbText(kNsr), qbText(kPwd), nullptr, 0, 0), -1);
    auto msgs = takeMessages();
    ASSERT_EQ(msgs.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the text open. The class name and the text are joined without a separator.
    EXPECT_EQ(msgs[0].text.rfind("FileErrorcannot open", 0), 0u) << msgs[0].text;
}

TEST_F(QuenbyTest, EncryptedFileGoesWithTheCallersParameterText) {
    writeAll(dir / "ca.bin", "signed bytes");
    std::string local = (dir / "ca.bin").string();
    // Here the caller supplies the cookie text, and the library does not build it from account and
    // file name. The simulator records that text as the name of the upload.
    EXPECT_EQ(doSendEncryptFile(b(), qbText(local.c_str()), qbText("nsr_id1pwd2"), qbText("x"), "", 0), 0);
    auto ca = state.UploadedCa();
    ASSERT_EQ(ca.size(), 1u);
    EXPECT_EQ(ca[0].name, "nsr_id1pwd2");
    EXPECT_EQ(ca[0].data, "signed bytes");
}

TEST_F(QuenbyTest, ChangePasswordFollowsTheResultRule) {
    EXPECT_EQ(rzChangePwd(b(), qbText(kPwd), qbText("new1"), qbText(kNsr), "", 0), 0);
    EXPECT_EQ(state.Password(kNsr), "new1");
    EXPECT_EQ(state.RequestsTo("ModifyPwdServlet").at(0).cookie, "oldpwdsecretnewpwdnew1nsr_id110101000000001");
    EXPECT_EQ(rzChangePwd(b(), qbText(kPwd), qbText("new2"), qbText(kNsr), "", 0), 1);  // old password now wrong

    // The scripted answer serves one request only. "a" is not the current password, so the 0 can
    // come only from the scripted "Result=0" cookie. Without any cookie the result is -1, distinct
    // from the service's own code 1 above.
    state.SetBehaviour("ModifyPwdServlet", {.answer = "Result=0", .body = "", .times = 1});
    EXPECT_EQ(rzChangePwd(b(), qbText("a"), qbText("b"), qbText(kNsr), "", 0), 0);
    state.SetBehaviour("ModifyPwdServlet", {.answer = "", .body = "", .times = 1});  // no cookie at all
    EXPECT_EQ(rzChangePwd(b(), qbText("a"), qbText("b"), qbText(kNsr), "", 0), -1);
}

TEST_F(QuenbyTest, ValuesThatWouldBreakTheCookieAreRefusedUnsent) {
    writeAll(dir / "up.dat", "x");
    std::string local = (dir / "up.dat").string();
    struct Case { std::string value; std::string named; };
    // Each value holds one forbidden character and the name the message gives it. The last one
    // needs the length 3, or the string would end at its NUL.
    for (const auto& c : std::vector<Case>{{"p;w", "\";\""},
                                           {"p\r\nX-Injected: 1", "CR"},
                                           {"p\nw", "LF"},
                                           {std::string("p\0w", 3), "NUL"}}) {
        SCOPED_TRACE(c.named);
        // Pointer and length are passed together so that the NUL case arrives whole; a bare
        // pointer would end "p\0w" after the "p" and the check would have nothing to refuse.
        QbText bad{c.value.data(), c.value.size()};
        EXPECT_EQ(rzChangePwd(b(), bad, qbText("new"), qbText(kNsr), "", 0), -1);
        EXPECT_EQ(rzUploadData(b(), local.c_str(), "a.dat", qbText(kNsr), bad, "", 0, 0), -1);
        EXPECT_EQ(doSendEncryptFile(b(), qbText(local.c_str()), bad, qbText(""), "", 0), -1);
        EXPECT_EQ(rzDownldData(b(), folder.c_str(), qbText("x.DAT"), bad, qbText(kPwd), "", 0, 1),
                  QB_DOWNLOAD_FAILED);
        auto msgs = takeMessages();
        // One message per call above, in call order. The bad value was the old password, the
        // password, the parameter text and, in the download, the account, so each message names a
        // different field.
        ASSERT_EQ(msgs.size(), 4u);
        EXPECT_EQ(msgs[0].text, "ParamErrorthe value of \"oldpwd\" contains " + c.named +
                                    ", which cannot be sent (CR, LF, NUL and \";\" cannot)");
        EXPECT_NE(msgs[1].text.find("\"pwd\" contains " + c.named), std::string::npos) << msgs[1].text;
        EXPECT_NE(msgs[2].text.find("\"parameter text\""), std::string::npos) << msgs[2].text;
        EXPECT_NE(msgs[3].text.find("\"nsr_id\""), std::string::npos) << msgs[3].text;
        // rzDeleteData reports to its caller without a message.
        EXPECT_EQ(rzDeleteData(b(), qbText("RZ00101a"), qbText(kNsr), bad, "", 0, 1), QB_DELETE_FAILED);
        EXPECT_TRUE(takeMessages().empty());
    }
    // Four rounds of five calls each have left no request at all, so the check comes before
    // anything is sent and not after a failed answer.
    EXPECT_TRUE(state.Requests().empty());
    EXPECT_EQ(state.Password(kNsr), kPwd);
}

TEST_F(QuenbyTest, CookieCarriesTheValuesByteForByte) {
    // The servlets here see the cookie percent-decoded, the service does not: look at the wire.
    RawPeer peer;
    // One reply suits all three calls, since each of them takes "Result=0" as success.
    // "Connection: close" matches serve(), which closes after a single request, so the client has
    // to connect anew for the next call.
    peer.start("HTTP/1.1 200 OK\r\nSet-Cookie: Result=0\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port);
    writeAll(dir / "up.dat", "x");
    std::string local = (dir / "up.dat").string();

    // Decoding would turn "%41" into "A" and escaping would change the backslash or the percent
    // sign, so either would show in the comparison below.
    const std::string gbkPwd = "p\x95\x5c%41";  // a GBK character whose second byte is "\\", then "%41"
    EXPECT_EQ(rzUploadData(qbText(url.c_str()), local.c_str(), "RZ00101A.dat", qbText(kNsr), qbText(gbkPwd.c_str()),
                           "", 0, 0),
              0);
    const std::string path = "C:\\KOVA\\DATA\\RECV\\RZ00101B.dat";
    // With 0 as last argument the name goes out whole, folder included. With 1 only the part from
    // "RZ00101" on would be sent, as the delete test shows.
    EXPECT_EQ(rzDeleteData(qbText(url.c_str()), qbText(path.c_str()), qbText(kNsr), qbText(kPwd), "", 0, 0),
              QB_DELETE_DONE);
    EXPECT_EQ(doSendEncryptFile(qbText(url.c_str()), qbText(local.c_str()), qbText("nsr_id1pwd\\2 \"%"), qbText(""),
                                "", 0),
              0);
    // The entries stand in request order, and comparing the whole vector also shows that each call
    // sent exactly one cookie. The upload puts the file name first, the delete puts it last.
    EXPECT_EQ(peer.cookies(), (std::vector<std::string>{
                                  "filenameRZ00101A.datnsr_id" + std::string(kNsr) + "pwd" + gbkPwd,
                                  "nsr_id" + std::string(kNsr) + "pwd" + kPwd + "fname" + path,
                                  "nsr_id1pwd\\2 \"%",
                              }));
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(QuenbyTest, DownloadStoresOneFileAndDeletesItOnTheServer) {
    for (int i = 1; i <= 3; ++i)
        state.AddResultFile(ResultKind::Files, kNsr, {serverName(i), "result " + std::to_string(i)});
    fs::create_directories(dir / "DATA" / "RECV");
    // This copy has the name of the first file to arrive, so the download has to replace an
    // existing file and not merely create one.
    writeAll(dir / "DATA" / "RECV" / serverName(1), "older copy");

    EXPECT_EQ(rzDownldData(b(), folder.c_str(), qbText("RZ00101X.DAT"), qbText(kNsr), qbText(kPwd), "", 0, 1), 0);

    EXPECT_EQ(readAll(dir / "DATA" / "RECV" / serverName(1)), "result 1");
    EXPECT_FALSE(fs::exists(dir / "httpgetfile.dll"));
    EXPECT_EQ(filesUnder(dir), std::vector<fs::path>{fs::path("DATA/RECV") / serverName(1)});
    auto left = state.ResultFiles(ResultKind::Files, kNsr);
    // One call fetches one file: of the three waiting, the first is stored and deleted, and the
    // second is now at the front.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].name, serverName(2));
    auto get = state.RequestsTo("GetFileServlet");
    ASSERT_EQ(get.size(), 1u);
    // The call passed "RZ00101X.DAT", but the ending goes out in lower case.
    EXPECT_EQ(get[0].cookie, "nsr_id110101000000001pwdsecretfilenameRZ00101X.dat");
    auto del = state.RequestsTo("DeleteFileServlet");
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0].cookie, "nsr_id110101000000001pwdsecretfname" + serverName(1));
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(QuenbyTest, DownloadIntoASystemFolderOfTheRealTimeServlet) {
    // TARVIK_DRIVES points to a folder with one subfolder per drive letter, so "C:\\kova\\" leads
    // to drives/c. The folder on disk is "KOVA", so its name has to be found regardless of case.
    // The variable is removed right after the call, as it would otherwise redirect later tests in
    // the same process.
    fs::create_directories(dir / "drives" / "c" / "KOVA");
    ::setenv("TARVIK_DRIVES", (dir / "drives").c_str(), 1);
    state.AddResultFile(ResultKind::RealTime, kNsr, {serverName(7), "rt"});

    EXPECT_EQ(rzDownldData(b(), "C:\\kova\\", qbText("a.dat"), qbText(kNsr), qbText(kPwd), "", 0, 0), 0);
    ::unsetenv("TARVIK_DRIVES");
    EXPECT_EQ(readAll(dir / "drives" / "c" / "KOVA" / "DATA" / "RECV" / serverName(7)), "rt");
    // With 0 as last argument the request goes to this servlet, and of "a.dat" only the ending
    // "dat" is sent as file name.
    EXPECT_EQ(state.RequestsTo("GetRTfileServlet").at(0).cookie, "nsr_id110101000000001pwdsecretfilenamedat");
    EXPECT_TRUE(state.ResultFiles(ResultKind::RealTime, kNsr).empty());
}

TEST_F(QuenbyTest, DownloadCodesOtherThanZeroStoreNothing) {
    // No file waiting: the simulator answers code 9, only the temporary file is left.
    EXPECT_EQ(rzDownldData(b(), folder.c_str(), qbText("x.DAT"), qbText(kNsr), qbText(kPwd), "", 0, 1), 9);
    EXPECT_EQ(filesUnder(dir), std::vector<fs::path>{"httpgetfile.dll"});
    EXPECT_EQ(rzDownldData(b(), folder.c_str(), qbText("x.DAT"), qbText(kNsr), qbText("bad"), "", 0, 1), 1);

    // Code 0 with no file count, and an answer without a code.
    state.SetBehaviour("GetFileServlet", {.answer = "Result=0;filecount=0", .body = "", .times = 1});
    // The service's 0 is passed on although there was nothing to fetch, while "busy" carries no
    // code and gives the library's own failure value.
    EXPECT_EQ(rzDownldData(b(), folder.c_str(), qbText("x.DAT"), qbText(kNsr), qbText(kPwd), "", 0, 1), 0);
    state.SetBehaviour("GetFileServlet", {.answer = "busy", .body = "", .times = 1});
    EXPECT_EQ(rzDownldData(b(), folder.c_str(), qbText("x.DAT"), qbText(kNsr), qbText(kPwd), "", 0, 1),
              QB_DOWNLOAD_FAILED);
    // The folder appears only when there is a file to store, and a delete request is sent only for
    // a stored file; none of the four answers led that far.
    EXPECT_FALSE(fs::exists(dir / "DATA"));
    EXPECT_TRUE(state.RequestsTo("DeleteFileServlet").empty());
}

TEST_F(QuenbyTest, HostileServerFileNamesAreRefused) {
    fs::path inside = dir / "inside";
    fs::create_directories(inside);
    // The download folder lies one level below dir, so that files written just outside it still
    // show in filesUnder(dir). For instance, "../../escaped.dat" taken from inside/DATA/RECV would
    // end up as inside/escaped.dat.
    std::string inFolder = inside.string() + "/";
    // The names cover both kinds of separator, an absolute path, a drive prefix, a subfolder and a
    // bare "..", so each is more than a plain file name.
    for (std::string name : {"../../escaped.dat", "..\\escaped.dat", "/tmp/escaped.dat", "c:escaped.dat",
                             "DATA/escaped.dat", ".."}) {
        SCOPED_TRACE(name);
        state.AddResultFile(ResultKind::Files, kNsr, {name, "payload"});
        EXPECT_EQ(rzDownldData(b(), inFolder.c_str(), qbText("x.DAT"), qbText(kNsr), qbText(kPwd), "", 0, 1),
                  QB_DOWNLOAD_BAD_NAME);
        // The temporary file is kept, nothing else is written, the server keeps the file.
        EXPECT_EQ(filesUnder(dir), std::vector<fs::path>{"inside/httpgetfile.dll"});
        EXPECT_EQ(readAll(inside / "httpgetfile.dll"), "payload");
        EXPECT_EQ(state.ResultFiles(ResultKind::Files, kNsr).size(), 1u);
        EXPECT_TRUE(state.RequestsTo("DeleteFileServlet").empty());
        // Remove the offending file for the next name.
        EXPECT_EQ(rzDeleteData(b(), qbText(name.c_str()), qbText(kNsr), qbText(kPwd), "", 0, 0), QB_DELETE_DONE);
        // The clean-up call above is itself a request to DeleteFileServlet. Left in the record, it
        // would break the check for no delete requests in the next round.
        state.ClearRequests();
    }
}

TEST_F(QuenbyTest, StoringFailureKeepsTheFileOnTheServer) {
    state.AddResultFile(ResultKind::Files, kNsr, {serverName(1), "data"});
    // A regular file called DATA makes it impossible to create DATA/RECV, so the store step fails
    // after the transfer has already succeeded.
    writeAll(dir / "DATA", "a file where the folder should be");
    EXPECT_EQ(rzDownldData(b(), folder.c_str(), qbText("x.DAT"), qbText(kNsr), qbText(kPwd), "", 0, 1),
              QB_DOWNLOAD_NOT_STORED);
    // The received bytes stay in the temporary file and no delete request goes out, so a failed
    // store loses nothing on either side.
    EXPECT_EQ(readAll(dir / "httpgetfile.dll"), "data");
    EXPECT_EQ(state.ResultFiles(ResultKind::Files, kNsr).size(), 1u);
    EXPECT_TRUE(state.RequestsTo("DeleteFileServlet").empty());
}

TEST_F(QuenbyTest, DeleteRepeatsUntilConfirmedWithinABound) {
    state.AddResultFile(ResultKind::Files, kNsr, {serverName(1), "1"});
    state.AddResultFile(ResultKind::Files, kNsr, {serverName(2), "2"});

    // Single: only the part from "RZ00101" on is named, one request.
    std::string prefixed = "DATA\\RECV\\" + serverName(1);
    EXPECT_EQ(rzDeleteData(b(), qbText(prefixed.c_str()), qbText(kNsr), qbText(kPwd), "", 0, 1), QB_DELETE_DONE);
    EXPECT_EQ(state.RequestsTo("DeleteFileServlet").at(0).cookie,
              "nsr_id110101000000001pwdsecretfname" + serverName(1));

    // Repeated: two refusals, then the servlet's own "Result=0".
    state.SetBehaviour("DeleteFileServlet", {.answer = "Result=4", .body = "", .times = 2});
    EXPECT_EQ(rzDeleteData(b(), qbText(serverName(2).c_str()), qbText(kNsr), qbText(kPwd), "", 0, 0),
              QB_DELETE_DONE);
    // One request from the single delete, two scripted refusals and one real answer make 4.
    EXPECT_EQ(state.RequestsTo("DeleteFileServlet").size(), 4u);
    EXPECT_TRUE(state.ResultFiles(ResultKind::Files, kNsr).empty());

    // Never confirmed: the bound ends the repetition.
    state.SetBehaviour("DeleteFileServlet", {.answer = "Result=4", .body = ""});
    EXPECT_EQ(rzDeleteData(b(), qbText("RZ00101gone.dat"), qbText(kNsr), qbText(kPwd), "", 0, 0),
              QB_DELETE_NOT_CONFIRMED);
    // The four requests from before plus one for each attempt. Using the constant keeps the check
    // right if the bound is changed.
    EXPECT_EQ(state.RequestsTo("DeleteFileServlet").size(), 4u + QB_DELETE_ATTEMPTS);
    EXPECT_EQ(rzDeleteData(b(), qbText("RZ00101gone.dat"), qbText(kNsr), qbText(kPwd), "", 0, 1),
              QB_DELETE_NOT_CONFIRMED);
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(QuenbyTest, CheckVerBothShapes) {
    state.SetLatestVersion(2, "2.1.0.0007");
    // The text is one flag digit followed by a version or "N": "1" and "2.1.0.0007" when the
    // server has a different, newer one, "0" and "N" when the versions agree or, as with type 5,
    // no version was set.
    EXPECT_STREQ(CheckVer(b(), "", 0, "2.0.0.0001", qbText(""), 2).text, "12.1.0.0007");
    EXPECT_EQ(state.RequestsTo("AutoUpGradeServlet").at(0).cookie, "ver2.0.0.0001type2");
    EXPECT_STREQ(CheckVer(b(), "", 0, "2.1.0.0007", qbText(""), 2).text, "0N");
    EXPECT_STREQ(CheckVer(b(), "", 0, "1", qbText(""), 5).text, "0N");
}

TEST_F(QuenbyTest, ServerTimeErrorFileQueryAndQueryStates) {
    state.SetServerTime("2024-05-01 12:30:00");
    EXPECT_STREQ(GetServerCurrTime(b(), "", 0).text, "2024-05-01");
    state.SetServerTime("");
    // With an empty set time the answer has no fixed value here, so only the length of a date such
    // as "2024-05-01" is checked, which is 10.
    EXPECT_EQ(std::string(GetServerCurrTime(b(), "", 0).text).size(), 10u);

    state.SetErrorFileCode(kNsr, "RZ00101A.dat", 3);
    EXPECT_EQ(rzErrorFileQuery(b(), "", qbText(kNsr), qbText(kPwd), "", 0, qbText("RZ00101A.dat")), 3);
    EXPECT_EQ(rzErrorFileQuery(b(), "", qbText(kNsr), qbText(kPwd), "", 0, qbText("other")), 0);
    EXPECT_EQ(state.RequestsTo("getErrorFileServlet").at(0).cookie,
              "nsr_id110101000000001pwdsecretfilenameRZ00101A.dat");
    state.SetBehaviour("getErrorFileServlet", {.answer = "", .body = "", .times = 1});
    // An answer without a result gives 1 here, unlike rzChangePwd, which gives -1 in that case.
    // This function returns -1 when the server cannot be reached.
    EXPECT_EQ(rzErrorFileQuery(b(), "", qbText(kNsr), qbText(kPwd), "", 0, qbText("x")), 1);

    EXPECT_EQ(rzQueryStates(nullptr, "a", "b"), -1);
}

TEST_F(QuenbyTest, WelcomeTextAndUpdatePackageAreWrittenIntoTheFolder) {
    const std::string welcome = "\xbb\xb6\xd3\xad\r\n";  // GBK bytes as served
    state.SetWelcome(welcome);
    EXPECT_EQ(GetWelCome(b(), "", 0, qbText(folder.c_str())), 0);
    EXPECT_EQ(readAll(dir / "welcome.txt"), welcome);

    // A failed fetch keeps the text already there.
    state.SetBehaviour("downld/welcome.txt", {.answer = "", .body = "error page", .status = 500, .times = 1});
    EXPECT_EQ(GetWelCome(b(), "", 0, qbText(folder.c_str())), 2);
    EXPECT_EQ(readAll(dir / "welcome.txt"), welcome);
    auto msgs = takeMessages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text, "HttpErrorHTTP status 500");

    std::string package(70000, '\0');
    // 70000 bytes are more than 64 KiB (65536), and since 7 is odd the low byte of i * 7 takes all
    // 256 values. A lost chunk or a changed byte would therefore show.
    for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
    state.AddDownload("setup.exe", package);
    std::string url = base + "/downld/setup.exe";
    // The address comes whole in the last argument, and the file is stored in "update" under the
    // last part of that address.
    EXPECT_EQ(rzUpData(qbText(""), "", 0, "", qbText(folder.c_str()), 0, qbText(url.c_str())), 0);
    EXPECT_EQ(readAll(dir / "update" / "setup.exe"), package);
    msgs = takeMessages();
    // A successful rzUpData announces itself with a message, while the successful GetWelCome at
    // the start of the test left none.
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text, "升级文件下载完毕");
    EXPECT_EQ(msgs[0].caption, "系统提示");
    EXPECT_EQ(msgs[0].icon, plat::MsgIcon::Warning);

    // Only http and https are fetched.
    std::string fileUrl = "file://" + (dir / "welcome.txt").string();
    // The file behind this address exists and can be read, so the 2 comes from the scheme and not
    // from a missing source.
    EXPECT_EQ(rzUpData(qbText(""), "", 0, "", qbText(folder.c_str()), 0, qbText(fileUrl.c_str())), 2);
    EXPECT_EQ(readAll(dir / "update" / "setup.exe"), package);
}

TEST_F(QuenbyTest, DownloadsNeverWriteThroughALinkOrAnExistingFile) {
    // Links planted where the library writes, the old fixed temporary names included.
    fs::path outside = dir / "outside";
    fs::path in = dir / "in";
    fs::create_directories(outside);
    fs::create_directories(in / "update");
    fs::create_directories(in / "DATA" / "RECV");
    const std::vector<std::string> planted = {"httpgetfile.dll", "welcome.txt", "welcome.txt.part",
                                              "update/setup.exe", "update/setup.exe.part",
                                              "DATA/RECV/" + serverName(1)};
    for (size_t i = 0; i < planted.size(); ++i) {
        // Each link gets its own target, named by index, so a write through "update/setup.exe"
        // would change outside/3 and the check below could tell which link was followed.
        fs::path target = outside / std::to_string(i);
        writeAll(target, "untouched");
        fs::create_symlink(target, in / planted[i]);
    }
    std::string inFolder = in.string() + "/";

    state.AddResultFile(ResultKind::Files, kNsr, {serverName(1), "result"});
    EXPECT_EQ(rzDownldData(b(), inFolder.c_str(), qbText("x.DAT"), qbText(kNsr), qbText(kPwd), "", 0, 1), 0);
    state.SetWelcome("welcome");
    EXPECT_EQ(GetWelCome(b(), "", 0, qbText(inFolder.c_str())), 0);
    state.AddDownload("setup.exe", "package");
    std::string url = base + "/downld/setup.exe";
    EXPECT_EQ(rzUpData(qbText(""), "", 0, "", qbText(inFolder.c_str()), 0, qbText(url.c_str())), 0);
    // Code 9: the holder is written again, as a file of its own.
    EXPECT_EQ(rzDownldData(b(), inFolder.c_str(), qbText("x.DAT"), qbText(kNsr), qbText(kPwd), "", 0, 1), 9);

    for (size_t i = 0; i < planted.size(); ++i) EXPECT_EQ(readAll(outside / std::to_string(i)), "untouched") << i;
    // The holder httpgetfile.dll is expected empty: the first download left none behind, and the
    // second one got code 9 and no file.
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"DATA/RECV/" + serverName(1), "result"},
             {"welcome.txt", "welcome"},
             {"update/setup.exe", "package"},
             {"httpgetfile.dll", ""}}) {
        // Content alone would not be enough, because reading through a link succeeds as well; the
        // link itself has to have been replaced by a real file.
        EXPECT_FALSE(fs::is_symlink(in / name)) << name;
        EXPECT_EQ(readAll(in / name), content) << name;
    }
    // Nothing but the planted ".part" links is left beside the targets.
    std::vector<std::string> entries;
    // lexically_relative works on the path text alone. fs::relative, used in filesUnder, resolves
    // links and would report the remaining ".part" links by their targets in "outside".
    for (auto& e : fs::recursive_directory_iterator(in))
        if (!e.is_directory()) entries.push_back(e.path().lexically_relative(in).string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"DATA/RECV/" + serverName(1), "httpgetfile.dll", "update/setup.exe",
                                                 "update/setup.exe.part", "welcome.txt", "welcome.txt.part"}));
}

TEST_F(QuenbyTest, RedirectsAndEmptyAnswersReplaceNoFile) {
    state.SetWelcome("welcome");
    state.AddDownload("setup.exe", "package");
    std::string url = base + "/downld/setup.exe";
    ASSERT_EQ(GetWelCome(b(), "", 0, qbText(folder.c_str())), 0);
    ASSERT_EQ(rzUpData(qbText(""), "", 0, "", qbText(folder.c_str()), 0, qbText(url.c_str())), 0);
    // Drops the success message of the rzUpData call, so that the count further down starts from
    // zero.
    takeMessages();

    // The redirect carries a complete success answer in its cookie and a page as body. Code that
    // looked at either before the status would store the page as a file or ask the server to
    // delete one.
    const filesim::Behaviour redirect{.answer = "Result=0;filecount=1;fname=" + serverName(1),
                                      .body = "<html>moved</html>", .status = 302};
    state.SetBehaviour("downld/welcome.txt", redirect);
    state.SetBehaviour("downld", redirect);
    state.SetBehaviour("GetFileServlet", redirect);
    state.SetBehaviour("ModifyPwdServlet", redirect);
    EXPECT_EQ(GetWelCome(b(), "", 0, qbText(folder.c_str())), 2);
    EXPECT_EQ(rzUpData(qbText(""), "", 0, "", qbText(folder.c_str()), 0, qbText(url.c_str())), 2);
    EXPECT_EQ(rzDownldData(b(), folder.c_str(), qbText("x.DAT"), qbText(kNsr), qbText(kPwd), "", 0, 1),
              QB_DOWNLOAD_FAILED);
    EXPECT_EQ(rzChangePwd(b(), qbText(kPwd), qbText("new"), qbText(kNsr), "", 0), -1);
    auto msgs = takeMessages();
    ASSERT_EQ(msgs.size(), 4u);  // no "升级文件下载完毕"
    for (const auto& m : msgs) EXPECT_EQ(m.text.rfind("HttpErrorHTTP status 302", 0), 0u) << m.text;

    // A 200 answer without a body replaces neither file either.
    state.ClearBehaviours();
    state.SetWelcome("");
    state.AddDownload("setup.exe", "");
    EXPECT_EQ(GetWelCome(b(), "", 0, qbText(folder.c_str())), 2);
    EXPECT_EQ(rzUpData(qbText(""), "", 0, "", qbText(folder.c_str()), 0, qbText(url.c_str())), 2);
    msgs = takeMessages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].text, "HttpErrorthe answer has no body");

    EXPECT_EQ(readAll(dir / "welcome.txt"), "welcome");
    EXPECT_EQ(readAll(dir / "update" / "setup.exe"), "package");
    // The full list shows that no ".part" file and no httpgetfile.dll is left, so a redirected
    // download does not keep even its temporary file, unlike one answered with code 9.
    EXPECT_EQ(filesUnder(dir), (std::vector<fs::path>{"update/setup.exe", "welcome.txt"}));
    EXPECT_TRUE(state.RequestsTo("DeleteFileServlet").empty());
}

TEST_F(QuenbyTest, EveryCallAnswersWithinItsTimeOut) {
    // Each case would take well over the time-out without it: a stalled answer to an
    // upload, repeated deletes, and a download whose two requests each stay within it.
    ::setenv("QUENBY_TIMEOUT", "2", 1);
    auto secondsFor = [](auto&& call) {
        auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double bound = 2 + 2.5;  // the time-out plus room for a loaded machine

    writeAll(dir / "up.dat", std::string(1 << 20, 'u'));
    std::string local = (dir / "up.dat").string();
    // The answer takes 20 s, far beyond the bound of 4.5 s, so a call that waited for it would
    // fail the check.
    state.SetBehaviour("SendFileServlet", {.answer = "Result=0", .body = "", .delayMs = 20000});
    EXPECT_LT(secondsFor([&] {
                  EXPECT_EQ(rzUploadData(b(), local.c_str(), "a.dat", qbText(kNsr), qbText(kPwd), "", 0, 0), -1);
              }),
              bound);

    // Each refusal takes 0.9 s and fits into the 2 s on its own, so only a limit on the whole
    // series stops the repetition, during the third attempt (0.9, 1.8, 2.7). EXPECT_NE leaves open
    // which of the failure codes comes back.
    state.SetBehaviour("DeleteFileServlet", {.answer = "Result=4", .body = "", .delayMs = 900});
    EXPECT_LT(secondsFor([&] {
                  EXPECT_NE(rzDeleteData(b(), qbText("RZ00101a"), qbText(kNsr), qbText(kPwd), "", 0, 0),
                            QB_DELETE_DONE);
              }),
              bound);

    state.AddResultFile(ResultKind::Files, kNsr, {serverName(1), "result"});
    // 1.2 s for the fetch and 1.2 s for the delete make 2.4 s, over the limit although each
    // request is within it. The time runs out in the delete, after the file has been stored. Only
    // the delay is set, so the servlet still delivers the file.
    state.SetBehaviour("GetFileServlet", {.delayMs = 1200});
    state.SetBehaviour("DeleteFileServlet", {.delayMs = 1200});
    EXPECT_LT(secondsFor([&] {
                  EXPECT_EQ(rzDownldData(b(), folder.c_str(), qbText("x.DAT"), qbText(kNsr), qbText(kPwd), "", 0, 1),
                            QB_DOWNLOAD_FAILED);
              }),
              bound);
    ::unsetenv("QUENBY_TIMEOUT");
    // The file is kept here and stays on the server for the next call.
    EXPECT_EQ(readAll(dir / "DATA" / "RECV" / serverName(1)), "result");
    EXPECT_EQ(state.ResultFiles(ResultKind::Files, kNsr).size(), 1u);

    auto msgs = takeMessages();
    ASSERT_EQ(msgs.size(), 2u);  // upload and download; the delete reports to its caller
    for (const auto& m : msgs) EXPECT_EQ(m.text.rfind("HttpError", 0), 0u) << m.text;
}

TEST_F(QuenbyTest, HttpsServerWithAnUntrustedCertificateGetsNothing) {
    std::string err, cert = (dir / "server.crt").string(), key = (dir / "server.key").string();
    // The certificate is made on the spot, so no trusted authority vouches for it and the client
    // has to reject the connection.
    ASSERT_TRUE(authsim::GenerateLoopbackServerCert(cert, key, &err)) << err;
    authsim::Simulator peer(authsim::GenerateServiceKey());
    ASSERT_GT(peer.startTls(cert, key), 0);
    std::string https = peer.baseUrl();
    ASSERT_EQ(https.rfind("https://127.0.0.1:", 0), 0u);

    EXPECT_EQ(rzChangePwd(qbText(https.c_str()), qbText(kPwd), qbText("new"), qbText(kNsr), "", 0), -1);
    EXPECT_EQ(GetWelCome(qbText(https.c_str()), "", 0, qbText(folder.c_str())), 2);
    auto msgs = takeMessages();
    ASSERT_EQ(msgs.size(), 2u);
    for (const auto& m : msgs) {
        EXPECT_EQ(m.text.rfind("HttpErrorthe server's certificate is not trusted, nothing was sent: ", 0), 0u)
            << m.text;
        // The message must not reveal the password that the refused call was given.
        EXPECT_EQ(m.text.find(kPwd), std::string::npos);
    }
    // The handshake fails before any HTTP is sent, so the peer has no request on record. The list
    // below holds just the two files made for the peer, so no partial welcome text was left
    // either.
    EXPECT_TRUE(peer.received().empty());
    EXPECT_EQ(filesUnder(dir), (std::vector<fs::path>{"server.crt", "server.key"}));
}

TEST_F(QuenbyTest, ServerDownGivesTheFailureResults) {
    std::string down = "http://127.0.0.1:" + std::to_string(closedPort()) + "/rz";
    QbText d = qbText(down.c_str());
    writeAll(dir / "up.dat", "x");
    std::string local = (dir / "up.dat").string();

    EXPECT_EQ(rzUploadData(d, local.c_str(), "a", qbText(kNsr), qbText(kPwd), "", 0, 0), -1);
    EXPECT_EQ(doSendEncryptFile(d, qbText(local.c_str()), qbText("p"), qbText(""), "", 0), -1);
    EXPECT_EQ(rzChangePwd(d, qbText("a"), qbText("b"), qbText(kNsr), "", 0), -1);
    // A failed check gives "N" without the leading digit, so a caller can tell it from "0N", the
    // answer for no newer version.
    EXPECT_STREQ(CheckVer(d, "", 0, "1", qbText(""), 1).text, "N");
    EXPECT_STREQ(GetServerCurrTime(d, "", 0).text, "");
    EXPECT_EQ(rzUpData(qbText(""), "", 0, "", qbText(folder.c_str()), 0, qbText((down + "/setup.exe").c_str())), 2);
    EXPECT_EQ(GetWelCome(d, "", 0, qbText(folder.c_str())), 2);
    EXPECT_EQ(rzDownldData(d, folder.c_str(), qbText("x"), qbText(kNsr), qbText(kPwd), "", 0, 1), QB_DOWNLOAD_FAILED);
    EXPECT_EQ(rzErrorFileQuery(d, "", qbText(kNsr), qbText(kPwd), "", 0, qbText("x")), -1);
    auto msgs = takeMessages();
    // Nine calls above, one message each, whatever form the failure result takes: a number, "N" or
    // an empty text.
    ASSERT_EQ(msgs.size(), 9u);
    for (const auto& m : msgs) {
        EXPECT_EQ(m.text.rfind("HttpError", 0), 0u) << m.text;
        EXPECT_EQ(m.text.find(kPwd), std::string::npos) << m.text;
    }
    EXPECT_FALSE(fs::exists(dir / "welcome.txt"));
    EXPECT_FALSE(fs::exists(dir / "update" / "setup.exe"));

    // rzDeleteData reports the failure to its caller without a message.
    EXPECT_EQ(rzDeleteData(d, qbText("RZ00101a"), qbText(kNsr), qbText(kPwd), "", 0, 0), QB_DELETE_FAILED);
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(QuenbyTest, SlowAnswerTimesOut) {
    ::setenv("QUENBY_TIMEOUT", "1", 1);
    // The scripted answer would be a success after 20 s, so a result of -1 shows that the call
    // gave up at its 1 s limit.
    state.SetBehaviour("ModifyPwdServlet", {.answer = "Result=0", .body = "", .delayMs = 20000});
    EXPECT_EQ(rzChangePwd(b(), qbText("a"), qbText("b"), qbText(kNsr), "", 0), -1);
    ::unsetenv("QUENBY_TIMEOUT");
    auto msgs = takeMessages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text.rfind("HttpError", 0), 0u);
}

TEST_F(QuenbyTest, RequestsGoThroughTheGivenProxy) {
    // Declared before the proxy so that it is destroyed after it, once the proxy's thread, whose
    // handlers were registered with it, has been joined.
    filesim::ProxyState proxyState;
    LoopbackServer proxy;
    filesim::RegisterLoopbackProxy(proxy.server, proxyState);
    proxy.start();

    // This call goes through the proxy and changes the password to "p2", which the later calls in
    // this test therefore have to use.
    EXPECT_EQ(rzChangePwd(b(), qbText(kPwd), qbText("p2"), qbText(kNsr), "127.0.0.1", proxy.port), 0);
    EXPECT_EQ(proxyState.forwarded, 1);

    state.AddResultFile(ResultKind::Files, kNsr, {serverName(1), "via proxy"});
    EXPECT_EQ(rzDownldData(b(), folder.c_str(), qbText("x.DAT"), qbText(kNsr), qbText("p2"), "127.0.0.1",
                           proxy.port, 1),
              0);
    EXPECT_EQ(readAll(dir / "DATA" / "RECV" / serverName(1)), "via proxy");
    writeAll(dir / "up.dat", "uploaded via proxy");
    std::string local = (dir / "up.dat").string();
    EXPECT_EQ(rzUploadData(b(), local.c_str(), "u.dat", qbText(kNsr), qbText("p2"), "127.0.0.1", proxy.port, 0), 0);
    EXPECT_EQ(state.Uploaded(kNsr).at(0).data, "uploaded via proxy");
    EXPECT_EQ(proxyState.forwarded, 4);  // password, download, delete, upload

    // A proxy that is not there: the request fails rather than going direct.
    EXPECT_EQ(rzChangePwd(b(), qbText("p2"), qbText("p3"), qbText(kNsr), "127.0.0.1", closedPort()), -1);
    // "p2" was the right old password, so a request sent directly to the service would have
    // changed it to "p3".
    EXPECT_EQ(state.Password(kNsr), "p2");
}

} // namespace

// Faults around the per-page cycle, one table each: the authentication
// service, the database, the page image store and the driver. For every case:
// what the operator is told, and that each page is either in one complete row
// or reported as not stored - never both missing, never a half row.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <optional>

#include "cycle_fixture.h"
#include "invoicegen/invoicegen.h"
#include "platform/registry.h"

extern char** environ;

namespace tarvik {
namespace {

using test::Page;

// Writes to files beyond `bytes` fail (EFBIG) while it lives: a full disk
// for every file the process writes, without privileges.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit l = saved_;
        l.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

// Another process holding the database's write lock until it ends.
class LockHolder {
public:
    LockHolder(const std::string& db, int ms) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        const std::string msText = std::to_string(ms);
        char* argv[] = {const_cast<char*>(LOCK_HOLDER), const_cast<char*>(db.c_str()), const_cast<char*>(msText.c_str()),
                        nullptr};
        if (posix_spawn(&pid_, LOCK_HOLDER, &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        char buf[8] = {};
        locked_ = ::read(fds[0], buf, sizeof buf) > 0 && std::string(buf).rfind("locked", 0) == 0;
        ::close(fds[0]);
    }
    ~LockHolder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

class Fault : public test::Cycle {
protected:
    // One row per invoice; every row complete.
    std::string Rows() { return Query("SELECT fphm, rzjg, tjcs FROM RZ_YSFP_MX ORDER BY rowid"); }
    int HalfRows() {
        return std::stoi(Query("SELECT COUNT(*) FROM RZ_YSFP_MX WHERE fpdm IS NULL OR fphm IS NULL OR jqbh IS NULL "
                               "OR kprq IS NULL OR skm IS NULL OR fpid IS NULL OR rzjg IS NULL OR tjcs IS NULL "
                               "OR fplx IS NULL OR yfxj IS NULL"));
    }
    std::vector<std::pair<PageEnd, int>> Ends() const { return view.ends; }
    void SetPostTimeout(uint32_t ms) {
        plat::Registry reg((root / "registry.reg").string());
        reg.createKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P");
        reg.writeDword("HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P", "PostTimeout", ms);
        reg.save();
    }
};

using E = std::vector<std::pair<PageEnd, int>>;

// Real-time mode against a service that misbehaves: the invoice is stored,
// as not passed (rzjg 1) unless a passing code came, and the operator is told.
TEST_F(Fault, ServiceFaultsStoreTheInvoiceAsNotPassed) {
    struct Case {
        const char* name;
        authsim::Behaviour behaviour;
        std::optional<std::string> says;  // start of the one message shown (empty: an empty box)
        std::string row;   // fphm|rzjg|tjcs
        std::string list;  // the list entry, if any
    };
    const Case cases[] = {
        {"down", authsim::Behaviour::Pass, "无法连接认证服务器（http://127.0.0.1:9/rz/TelmYsfpControlServlet）：",
         "00012345|1|1", ""},
        {"refusing", authsim::Behaviour::Fail, "发票信息与税务机关记录不符", "00012345|1|1", "list 00012345 未通过"},
        {"timing out", authsim::Behaviour::Delay, "连接认证服务器超时（", "00012345|1|1", ""},
        {"answering 500", authsim::Behaviour::Http500, "认证服务器返回 HTTP 状态 500（纳税人 110101999999999）",
         "00012345|1|1", ""},
        {"garbage", authsim::Behaviour::NotNumber, "网络连接错误", "00012345|1|1", ""},
        {"half answer: cut off", authsim::Behaviour::CloseConnection, "认证服务器中断了连接（", "00012345|1|1", ""},
        // No line break: code -1 with an empty service message, not passed.
        {"half answer: no line break", authsim::Behaviour::NoLineBreak, "", "00012345|1|1", "list 00012345 未通过"},
        // Code and message without the time line: a pass, stored without a time.
        {"half answer: two lines", authsim::Behaviour::TwoLines, std::nullopt, "00012345|0|1", "list 00012345 通过"},
    };
    settings.intime = 1;
    SetPostTimeout(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("DELETE FROM RZ_YSFP_MX");
        rec.messages.clear();
        view.events.clear();
        view.ends.clear();
        authsim::Plan plan;
        plan.behaviour = c.behaviour;
        plan.delayMs = 4000;
        sim->setDefault(plan);
        const std::string server = settings.ysSubServer;
        if (std::string(c.name) == "down") settings.ysSubServer = "http://127.0.0.1:9/rz";
        Scan({Page("144031770001", "00012345", 1)});
        settings.ysSubServer = server;
        const std::vector<std::string> texts = Texts();
        if (!c.says) {
            EXPECT_EQ(texts, std::vector<std::string>{});
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(c.says->empty() ? texts[0] : texts[0].substr(0, c.says->size()), *c.says);
        }
        EXPECT_EQ(Rows(), c.row);
        EXPECT_EQ(HalfRows(), 0);
        EXPECT_EQ(Ends(), (E{{PageEnd::Stored, cycle->exchange().LastAuthCode}}));
        std::string list;
        for (const auto& e : view.events)
            if (e.rfind("list ", 0) == 0) list = e;
        EXPECT_EQ(list, c.list);
    }
}

// The database misbehaving while a batch of three is stored.
TEST_F(Fault, DatabaseFaultsLeaveWholeRowsOrReportThePage) {
    ASSERT_TRUE(noFilters.bind());
    invoicegen::PageOptions o;
    o.depth = invoicegen::PixelDepth::Bit1;
    const std::string image = invoicegen::writePage(invoicegen::renderPage(o), (root / "scan").string());
    auto withImage = [&](FpPageResult p) {
        setSlot(p.ImagePath, image);
        return p;
    };
    const std::string secondImage = InvoiceImagePath(MakeInvoiceId(cipher_lines::Text(4, 2), test::kNsrsbh));

    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>()> arrange;  // the fault, kept while the batch runs
        std::string rows;
        E ends;
        std::vector<std::string> messages;
    };
    // The disk is full for the second page: while its image is written
    // (fill), or from after the fill until the next page (the store).
    std::unique_ptr<FileSizeLimit> limit;
    auto diskFull = [&](bool duringFill) {
        auto on = [&] {
            if (delivered == 2) limit = std::make_unique<FileSizeLimit>(0);
        };
        auto off = [&] { limit.reset(); };
        view.beforeFill = duringFill ? std::function<void()>(on) : off;
        view.afterFill = duringFill ? std::function<void()>(off) : on;
        return std::shared_ptr<void>(nullptr, [&](void*) {
            limit.reset();
            view.afterFill = view.beforeFill = nullptr;
        });
    };
    auto notStored = [](const char* number, const char* reason) { return StoreFailureMessage(number, reason); };
    const Case cases[] = {
        {"locked by another process for a moment: the store waits",
         [&] { return std::make_shared<LockHolder>(dbPath, 1500); },
         "00000001|1|1|00000002|1|1|00000003|1|1",
         {{PageEnd::Stored, 0}, {PageEnd::Stored, 0}, {PageEnd::Stored, 0}},
         {}},
        {"locked by another process throughout",
         [&] { return std::make_shared<LockHolder>(dbPath, 120000); },
         "",
         {{PageEnd::NotStored, 0}, {PageEnd::NotStored, 0}, {PageEnd::NotStored, 0}},
         {notStored("00000001", "database is locked"), notStored("00000002", "database is locked"), notStored("00000003", "database is locked")}},
        {"read-only",
         [&] {
             sqlite3_exec(dbm.Handle(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
             return std::shared_ptr<void>(nullptr, [&](void*) {
                 sqlite3_exec(dbm.Handle(), "PRAGMA query_only = 0", nullptr, nullptr, nullptr);
             });
         },
         "",
         {{PageEnd::NotStored, 0}, {PageEnd::NotStored, 0}, {PageEnd::NotStored, 0}},
         {notStored("00000001", "attempt to write a readonly database"), notStored("00000002", "attempt to write a readonly database"), notStored("00000003", "attempt to write a readonly database")}},
        {"disk full while storing the second row", [&] { return diskFull(false); },
         "00000001|1|1|00000003|1|1",
         {{PageEnd::Stored, 0}, {PageEnd::NotStored, 0}, {PageEnd::Stored, 0}},
         {notStored("00000002", "disk I/O error")}},
        {"disk full while writing the second page image", [&] { return diskFull(true); },
         "00000001|1|1|00000002|1|1|00000003|1|1",
         {{PageEnd::Stored, 0}, {PageEnd::Stored, 0}, {PageEnd::Stored, 0}},
         {PageImageNotStoredMessage(secondImage)}},
        {"the row refused: held for correction instead",
         [&] {
             Exec("CREATE TRIGGER refuse BEFORE UPDATE ON RZ_YSFP_MX BEGIN SELECT RAISE(ABORT, 'refused'); END");
             return std::shared_ptr<void>(nullptr, [&](void*) { Exec("DROP TRIGGER refuse"); });
         },
         "00000001|1|0|00000002|1|0|00000003|1|0",
         {{PageEnd::HeldForCorrection, 0}, {PageEnd::HeldForCorrection, 0}, {PageEnd::HeldForCorrection, 0}},
         {kHeldAfterStoreFailed, kHeldAfterStoreFailed, kHeldAfterStoreFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("DELETE FROM RZ_YSFP_MX");
        rec.messages.clear();
        view.ends.clear();
        {
            std::shared_ptr<void> fault = c.arrange();
            Scan({withImage(Page("144031770001", "00000001", 1)), withImage(Page("144031770002", "00000002", 2)),
                  withImage(Page("144031770003", "00000003", 3))});
        }
        EXPECT_EQ(Rows(), c.rows);
        EXPECT_EQ(HalfRows(), 0);
        EXPECT_EQ(Ends(), c.ends);
        EXPECT_EQ(Texts(), c.messages);
        // Stored pages keep their picture; a picture that could not be written
        // leaves no partial file behind.
        const bool imageFault = std::string(c.name).find("image") != std::string::npos;
        EXPECT_EQ(std::filesystem::exists(plat::resolvePath(secondImage)), !imageFault);
        // The connection is sound afterwards: the next page is stored.
        Scan({Page("144031770009", "00000009", 9)});
        EXPECT_EQ(Query("SELECT COUNT(*) FROM RZ_YSFP_MX WHERE fphm = '00000009'"), "1");
    }
}

// Every result code of the driver, in the middle of a stack of three: the
// pages around it are stored, the page itself is reported with its message.
TEST_F(Fault, EveryDriverResultMidStack) {
    view.headless = true;
    const std::string unreadable = PageCodeMessage(kFpUnrecognised);
    struct Case {
        int code;
        bool empty;  // the driver wrote nothing into the record
        std::vector<std::string> messages;
        E ends;
        std::string rows;
    };
    const E problem = {{PageEnd::Stored, 0}, {PageEnd::Problem, 0}, {PageEnd::Stored, 0}};
    auto with = [](E e, int code) {
        e[1].second = code;
        return e;
    };
    const Case cases[] = {
        {kFpUnrecognised, true, {unreadable}, with(problem, 1), "00000001|1|1|00000003|1|1"},
        {kFpBadSize, true, {unreadable}, with(problem, 16), "00000001|1|1|00000003|1|1"},
        {kFpNoImage, true, {PageCodeMessage(kFpNoImage)}, with(problem, 4), "00000001|1|1|00000003|1|1"},
        {kFpPhotocopy, true, {PageCodeMessage(kFpPhotocopy)}, with(problem, 5), "00000001|1|1|00000003|1|1"},
        {kFpWrongKind, true, {PageCodeMessage(kFpWrongKind)}, with(problem, 6), "00000001|1|1|00000003|1|1"},
        // No page: the run ends, the third sheet stays in the feeder.
        {kFpNoPage, true, {}, {{PageEnd::Stored, 0}}, "00000001|1|1"},
        // Other codes carry a page; with nothing read there is nothing to hold.
        {-1, true, {"机打代码不能为空！"}, with(problem, -1), "00000001|1|1|00000003|1|1"},
        {kFpLibraryFailed, true, {"机打代码不能为空！"}, with(problem, kFpLibraryFailed), "00000001|1|1|00000003|1|1"},
        {-1, false, {}, {{PageEnd::Stored, 0}, {PageEnd::Stored, 0}, {PageEnd::Stored, 0}},
         "00000001|1|1|00000002|1|1|00000003|1|1"},
    };
    FpPageResult empty{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Exec("DELETE FROM RZ_YSFP_MX");
        rec.messages.clear();
        view.ends.clear();
        Scan({Page("144031770001", "00000001", 1), c.empty ? empty : Page("144031770002", "00000002", 2),
              Page("144031770003", "00000003", 3)},
             {0, c.code, 0});
        EXPECT_EQ(Texts(), c.messages);
        EXPECT_EQ(Ends(), c.ends);
        EXPECT_EQ(Rows(), c.rows);
        EXPECT_EQ(HalfRows(), 0);
    }
}

// A page failing validation without an operator is held for correction: a
// complete row with rzjg 1 and no submission counted, its image kept; the
// window's later scan of it corrects that same row.
TEST_F(Fault, FailedValidationIsHeldAndCorrectedLater) {
    view.headless = true;
    settings.intime = 1;
    FpPageResult shortCode = Page("14403177000", "00012345", 1);
    Scan({shortCode});
    EXPECT_EQ(Ends(), (E{{PageEnd::HeldForCorrection, 0}}));
    EXPECT_EQ(Query("SELECT fpdm, fphm, rzjg, tjcs, rzsj IS NULL FROM RZ_YSFP_MX"), "14403177000|00012345|1|0|1");
    EXPECT_EQ(sim->received().size(), 0u);
    // Held again: the one row stays as it is.
    Scan({shortCode});
    EXPECT_EQ(Query("SELECT COUNT(*) FROM RZ_YSFP_MX"), "1");

    // The window: the same page, corrected by the operator, is submitted and
    // stored into the held row.
    view.headless = false;
    view.onWait = [&] {
        view.fields[Field::DMEdt] = "144031770001";
        cycle->Confirm();
    };
    Scan({shortCode});
    EXPECT_EQ(Query("SELECT fpdm, fphm, rzjg, tjcs, rzsj IS NULL FROM RZ_YSFP_MX"), "144031770001|00012345|0|1|0");
    EXPECT_EQ(sim->received().size(), 1u);
}

} // namespace
} // namespace tarvik

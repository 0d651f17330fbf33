// The per-page cycle without a window: a scripted page source, a view that
// records what the cycle asks of it, the installed database and the
// authentication simulator.
#include <filesystem>
#include <fstream>

#include "cycle_fixture.h"
#include "platform/paths.h"

namespace tarvik {
namespace {

using test::Cycle;
using test::Page;

TEST_F(Cycle, GoodPageIsStoredWithTheAnswerOrHeldForLater) {
    struct Case {
        int intime;
        std::vector<std::string> events;
        std::string row;  // fpdm|rzjg|tjcs
        size_t requests;
    };
    const Case cases[] = {
        {1, {"clear", "image", "stamps 10", "list 00012345 通过", "stamps 00", "clear"}, "144031770001|0|1", 1},
        {0, {"clear", "image", "stamps 00", "list 00012345 待认证", "clear"}, "144031770001|1|1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intime);
        Exec("DELETE FROM RZ_YSFP_MX");
        view.events.clear();
        settings.intime = c.intime;
        const size_t before = sim->received().size();
        Scan({Page("144031770001", "00012345", 1)});
        EXPECT_EQ(view.events, c.events);
        EXPECT_EQ(Query("SELECT fpdm, rzjg, tjcs FROM RZ_YSFP_MX"), c.row);
        EXPECT_EQ(sim->received().size() - before, c.requests);
        EXPECT_TRUE(rec.messages.empty());
        EXPECT_EQ(delivered, 1u);
    }
    // The stored time line is the one the real-time exchange answered with;
    // the batch store did not touch the exchange state.
    EXPECT_EQ(cycle->exchange().LastAuthCode, 0);
    EXPECT_EQ(cycle->exchange().LastAnswerLine.substr(19), "  144031770001 00012345");
}

// An invoice id from the driver that is no plain name: its picture is not
// stored, and no file outside the picture folder is removed for it.
TEST_F(Cycle, DriverInvoiceIdNeverRemovesAFileOutsideThePictures) {
    const std::string victim = plat::resolvePath("C:\\KOVA\\victim.tif");
    std::filesystem::create_directories(plat::resolvePath("C:\\KOVA\\FPIMG"));
    std::ofstream(victim) << "II*";
    FpPageResult p = Page("144031770001", "00012345", 1);
    setSlot(p.ysfpid, "..\\victim");
    setSlot(p.ImagePath, "C:\\scan.tif");
    Scan({p});
    EXPECT_TRUE(std::filesystem::exists(victim));
}

TEST_F(Cycle, FailedStoreIsToldAndNotListedAsStored) {
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON RZ_YSFP_MX BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    for (int intime : {0, 1}) {
        SCOPED_TRACE(intime);
        settings.intime = intime;
        view.events.clear();
        rec.messages.clear();
        Scan({Page("144031770001", "00012345", 1)});
        ASSERT_EQ(rec.messages.size(), 1u);
        EXPECT_EQ(rec.messages[0].text, StoreFailureMessage("00012345", "disk full"));
        EXPECT_EQ(rec.messages[0].icon, plat::MsgIcon::Warning);
        for (const auto& e : view.events) EXPECT_EQ(e.find("待认证"), std::string::npos) << e;
        EXPECT_EQ(Query("SELECT COUNT(*) FROM RZ_YSFP_MX"), "0");
    }
    // The same paper scanned again once the fault is gone is stored.
    Exec("DROP TRIGGER refuse");
    settings.intime = 0;
    rec.messages.clear();
    Scan({Page("144031770001", "00012345", 1)});
    EXPECT_TRUE(rec.messages.empty());
    EXPECT_EQ(Query("SELECT fpdm, rzjg FROM RZ_YSFP_MX"), "144031770001|1");
}

TEST_F(Cycle, DriverTextsAreGbkOnTheWayInAndNeverBecomeQuestionMarks) {
    settings.intime = 1;
    FpPageResult gbk = Page("144031770001", "00012345", 1);
    setSlot(gbk.CYR, "\xB3\xD0\xD4\xCB\xC8\xCB");  // 承运人
    FpPageResult broken = Page("144031770002", "00012346", 2);
    setSlot(broken.CYR, "\xB3\xD0\xFF");
    int waits = 0;
    view.onWait = [&] {
        ++waits;
        EXPECT_EQ(view.fields[Field::CYREdt], "");
        view.fields[Field::CYREdt] = "承运人";
        cycle->Confirm();
    };
    Scan({gbk, broken});
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(Texts(), (std::vector<std::string>{UnreadableFieldsMessage({Field::CYREdt}),
                                                 "承运人纳税人识别号不能为空！"}));
    // Stored in the program's text, sent in the service's.
    EXPECT_EQ(Query("SELECT cyr FROM RZ_YSFP_MX ORDER BY rowid"), "承运人|承运人");
    const auto got = sim->received();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& r : got) {
        std::string cyr;
        for (const auto& [k, v] : r.params)
            if (k == "cyr") cyr = v;
        EXPECT_EQ(cyr, "\xB3\xD0\xD4\xCB\xC8\xCB");
    }
}

TEST_F(Cycle, PageFailingValidationWaitsForTheOperator) {
    FpPageResult shortCode = Page("14403177000", "00012345", 1);  // 11 digits
    FpPageResult cancelled = Page("14403177000", "00012346", 2);
    FpPageResult good = Page("144031770003", "00012347", 3);
    int waits = 0;
    view.onWait = [&] {
        EXPECT_TRUE(cycle->waiting());
        if (++waits == 1) {
            cycle->Confirm();  // still wrong: the message again, still waiting
            EXPECT_TRUE(cycle->waiting());
            view.fields[Field::DMEdt] = "144031770009";
            cycle->Confirm();
        } else {
            cycle->Cancel();
            EXPECT_FALSE(cycle->armed());
            EXPECT_EQ(view.fields[Field::DMEdt], "");
        }
    };
    Scan({shortCode, cancelled, good});
    EXPECT_EQ(waits, 2);
    EXPECT_FALSE(cycle->waiting());
    EXPECT_TRUE(cycle->armed());  // the cancelled page was skipped, which armed it again
    EXPECT_EQ(Texts(), std::vector<std::string>(3, "机打代码长度有误！"));
    // The image is shown again before the wait; the fault keeps the focus.
    const std::vector<std::string> first(view.events.begin(), view.events.begin() + 5);
    EXPECT_EQ(first, (std::vector<std::string>{"clear", "image", "focus DMEdt", "image", "wait"}));
    // The corrected replica is stored, the cancelled page neither listed nor stored.
    EXPECT_EQ(Query("SELECT fpdm, fphm FROM RZ_YSFP_MX ORDER BY rowid"), "144031770009|00012345|144031770003|00012347");
    EXPECT_EQ(sim->received().size(), 0u);
}

TEST_F(Cycle, DuplicateIsListedAndNeitherSubmittedNorStored) {
    settings.intime = 1;
    Scan({Page("144031770001", "00012345", 1), Page("144031770001", "00012345", 1)});
    std::vector<std::string> lists;
    for (const auto& e : view.events)
        if (e.rfind("list ", 0) == 0) lists.push_back(e);
    EXPECT_EQ(lists, (std::vector<std::string>{"list 00012345 通过", "list 00012345 已采集"}));
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].text, "本发票信息已采集，请不要再次扫描.");
    EXPECT_EQ(rec.messages[0].caption, "提示");
    EXPECT_TRUE(cycle->duplicateFound());
    EXPECT_EQ(sim->received().size(), 1u);
    EXPECT_EQ(Query("SELECT rzjg, tjcs FROM RZ_YSFP_MX"), "0|1");
}

} // namespace
} // namespace tarvik

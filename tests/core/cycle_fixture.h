// The per-page cycle without a window: a view that records what the cycle
// asks of it, a scripted page source, the installed database and the
// authentication simulator.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "cipher_lines.h"
#include "db_fixture.h"
#include "dbmodu.h"
#include "fill.h"
#include "pagecycle.h"
#include "pageimage.h"
#include "serverkey.h"
#include "simulator.h"

namespace tarvik::test {

// Four cipher lines are 144 symbols, the length checked for kind "01", which the other overload
// sets.
inline FpPageResult Page(const std::string& code, const std::string& number, unsigned seed) {
    return Page(code, number, cipher_lines::Text(4, seed));
}

// The window's part, single-threaded: steps run at once, the operator acts
// from the wait notification.
class RecordingView : public PageCycleView {
public:
    // Not owned. View and cycle need each other, so the fixture sets this once the cycle is built;
    // requestFill depends on it.
    PageCycle* cycle = nullptr;
    ReplicaFields fields;
    std::vector<std::string> events;
    // Called from inside waitsForCorrection, so whatever it does to the cycle happens nested in
    // the cycle's own call.
    std::function<void()> onWait;

    // The step has finished when this returns, so events are recorded in a fixed order.
    bool runStep(const std::function<void()>& step) override {
        step();
        return true;
    }
    // Let a test change or look at the state directly before and after the page is filled in.
    std::function<void()> beforeFill, afterFill;
    void requestFill() override {
        if (beforeFill) beforeFill();
        cycle->FillPage();
        if (afterFill) afterFill();
    }
    ReplicaFields replica() override { return fields; }
    void setReplica(const ReplicaFields& r) override { fields = r; }
    void clearReplica() override {
        fields.clear();
        events.push_back("clear");
    }
    void showFilled(bool) override {}
    void focusField(Field f) override { events.push_back(std::string("focus ") + fieldName(f)); }
    void showPageImage(const std::string&) override { events.push_back("image"); }
    void showStamps(bool passed, bool notPassed) override {
        // The flags are written as digits: passed alone gives "stamps 10".
        events.push_back("stamps " + std::to_string(passed) + std::to_string(notPassed));
    }
    // The number is taken from the replica at this moment, so the entry shows what the fields held
    // when it was added.
    void addListEntry(const std::string& word) override { events.push_back("list " + fields[Field::HMEdt] + " " + word); }
    void waitsForCorrection() override {
        // Recorded before onWait runs, so what the operator's action causes comes after "wait" in
        // the list.
        events.push_back("wait");
        if (onWait) onWait();
    }
    AuthView& exchangeView() override { return *this; }
    bool correctsLater() override { return headless; }
    void pageEnded(PageEnd end, int code) override { ends.emplace_back(end, code); }

    bool headless = false;  // no operator: failing pages are held for correction
    std::vector<std::pair<PageEnd, int>> ends;
};

class Cycle : public TempInstall {
protected:
    std::unique_ptr<authsim::Simulator> sim;
    ClientSettings settings;
    Tdbm dbm;
    ImageFilters noFilters;
    RecordingView view;
    std::vector<FpPageResult> pages;  // delivered in order, then code 2
    std::vector<int> codes;           // result code of each page (0 when not given)
    size_t delivered = 0;
    // Declared last and so destroyed first, ahead of the view, database and settings it was built
    // on.
    std::unique_ptr<PageCycle> cycle;

    void SetUp() override {
        TempInstall::SetUp();
        authsim::ServiceKey key = authsim::GenerateServiceKey(256);
        std::string err;
        ASSERT_TRUE(WriteServerKey(key.n, key.e, &err, (root / "registry.reg").string())) << err;
        ForgetServerKeyRecords();
        sim = std::make_unique<authsim::Simulator>(key);
        ASSERT_GT(sim->start(), 0);
        std::filesystem::create_directories(root / "prog");
        settings.programFolder = (root / "prog").string() + "/";
        settings.ysSubServer = sim->baseUrl();
        settings.nsrsbh = kNsrsbh;
        Install();
        ASSERT_TRUE(dbm.Open(dataFolder));
        // Drops messages from installing and opening, so that Texts gives only those of the cycle.
        rec.messages.clear();
        // Stands in for the driver and looks at the script on each call, so Scan can replace it
        // later. A page is copied out even when its code is not 0. With three pages and codes {0,
        // 4} the results are 0, 4, 0 and then kFpNoPage.
        cycle = std::make_unique<PageCycle>(view, dbm, settings, &noFilters, [this](FpPageResult* b) {
            if (delivered == pages.size()) return static_cast<int>(kFpNoPage);
            std::memcpy(b, &pages[delivered], sizeof *b);
            const size_t i = delivered++;
            return i < codes.size() ? codes[i] : 0;
        });
        view.cycle = cycle.get();
    }
    void TearDown() override {
        sim.reset();
        ForgetServerKeyRecords();
        TempInstall::TearDown();
    }
    // Starts again at the first page, so a test may scan several times; database, messages and
    // events carry over.
    void Scan(std::vector<FpPageResult> script, std::vector<int> results = {}) {
        pages = std::move(script);
        codes = std::move(results);
        delivered = 0;
        cycle->Run();
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& m : rec.messages) out.push_back(m.text);
        return out;
    }
};

} // namespace tarvik::test

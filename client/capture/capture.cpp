/*
 * Captures a whole folder or scanner feed of invoices without a window and reports the outcome.
 * Run sets up the client's settings, database and driver, then gives a PageCycle a function that
 * supplies pages and a ConsoleView that stands in for the window. The view gathers what the cycle
 * and the message sink say about a page into one PageRow, and pageEnded closes that row. After the
 * cycle returns, the rows are counted, turned into the exit status and printed as a table or JSON.
 */
#include "capture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "config.h"
#include "dbmodu.h"
#include "driverbinding.h"
#include "pagecycle.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace tarvik::capture {

namespace fs = std::filesystem;

// The file types and exit statuses told here repeat what FolderPages and Run do, so a change there
// has to be made here too.
const char* const kHelp =
    "Usage: tarvik-capture [OPTION]... [FOLDER]\n"
    "Capture transport invoices without the scan window.\n"
    "\n"
    "Every page is recognised by the driver in the program folder's driver slot\n"
    "(Brindle.dll), validated, checked against the invoices already captured and,\n"
    "as the client's settings say, submitted to the authentication service and\n"
    "stored with its answer (real-time mode), or stored awaiting authentication\n"
    "(batch mode) - the same steps, database and page images as the window.\n"
    "Install the program beside the client; it reads the client's registry\n"
    "settings and the parameter tables of the local database.\n"
    "\n"
    "Pages come from FOLDER (its .tif, .tiff, .bmp, .gif, .jpg and .jpeg files in\n"
    "name order), or without FOLDER from the scanner until its feeder is empty.\n"
    "\n"
    "A page that fails validation is not dropped: it is stored awaiting correction\n"
    "(a row of RZ_YSFP_MX with rzjg 1, tjcs 0 and no authentication time, its image\n"
    "kept in the page store) and listed in the summary. Scan that page again in the\n"
    "client: the window shows it, waits for the correction and stores the corrected\n"
    "invoice into the same row.\n"
    "\n"
    "Options:\n"
    "  -d, --data DIR     data folder holding RzNsr9x.mdb (default: the client's,\n"
    "                     registry value Path)\n"
    "      --device NAME  scan from this SANE device, e.g. \"test:0\", unless a\n"
    "                     source was chosen with the client's 参数 button\n"
    "      --json         print the summary as JSON on standard output\n"
    "  -q, --quiet        no progress on standard error (messages still shown)\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "Progress (page n of m, pages per minute) and every message the window would\n"
    "show go to standard error; the summary table goes to standard output.\n"
    "\n"
    "Exit status:\n"
    "  0  every page stored (or captured before)\n"
    "  1  some pages need the operator: held for correction, or not recognised\n"
    "     (take them out and scan them in the client)\n"
    "  2  failure: bad use, no database, no driver, or a page that could not be\n"
    "     stored at all (listed in the summary)\n"
    "\n"
    "Examples:\n"
    "  tarvik-capture ~/scans/2007-05          # every image in the folder\n"
    "  tarvik-capture --json ~/scans > run.json\n"
    "  tarvik-capture --device test:0          # the scanner's feeder\n";

// Reads left to right; a repeated option keeps its last value, and an error ends the reading with
// o partly filled. --help does not stop it, so a wrong option further on still fails.
bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& err) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as it is, even one starting with a dash, and moves i past it:
        // "-d --json" makes "--json" the data folder.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) {
                err = "option '" + a + "' needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "-d" || a == "--data") {
            if (!value(o.dataFolder)) return false;
        } else if (a == "--device") {
            if (!value(o.device)) return false;
        } else if (a.size() > 1 && a[0] == '-') {
            err = "unknown option '" + a + "'";
            return false;
        } else if (o.folder.empty()) {
            o.folder = a;
        } else {
            err = "more than one folder given";
            return false;
        }
    }
    // Tested after the loop, so the order of the two on the command line does not matter.
    if (!o.folder.empty() && !o.device.empty()) {
        err = "give a folder or --device, not both";
        return false;
    }
    return true;
}

// Looks at the folder itself and not at its subfolders. A folder that can't be opened gives an
// empty list, as ec takes the error.
std::vector<std::string> FolderPages(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (!e.is_regular_file(ec)) continue;
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".tif" || ext == ".tiff" || ext == ".bmp" || ext == ".gif" || ext == ".jpg" || ext == ".jpeg")
            out.push_back(e.path().string());
    }
    // Directory order is unspecified, so the sort fixes the page order. It compares characters,
    // which puts "10.tif" before "2.tif".
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// One page of the run as the summary tells it.
struct PageRow {
    std::string source;  // the file, or "scanner"
    std::string fpdm, fphm, fpid, image;
    PageEnd end = PageEnd::Problem;
    int code = 0;
    std::string word;  // the window's list word, when the window adds one
    std::vector<std::string> messages;
};

// Fixed words for programs that read the JSON and for the progress line; changing one changes the
// output format.
const char* StatusName(PageEnd e) {
    switch (e) {
    case PageEnd::Problem: return "unrecognised";
    case PageEnd::Duplicate: return "duplicate";
    case PageEnd::Skipped: return "skipped";
    case PageEnd::Stored: return "stored";
    case PageEnd::HeldForCorrection: return "correction";
    case PageEnd::NotStored: return "not_stored";
    }
    return "";
}

// The result column: the window's list word, else what became of the page.
std::string ResultWord(const PageRow& r) {
    if (!r.word.empty()) return r.word;
    switch (r.end) {
    case PageEnd::Problem: return r.code == kFpNoImage ? "卡纸" : "无法识别";
    case PageEnd::Duplicate: return "已采集";
    case PageEnd::Skipped: return "跳过";
    case PageEnd::Stored: return "未通过";  // an exchange that failed: stored as not passed
    case PageEnd::HeldForCorrection: return "待更正";
    case PageEnd::NotStored: return "未保存";
    }
    return "";
}

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

// Pads to `width` terminal columns; CJK characters take two.
std::string Pad(const std::string& s, size_t width) {
    // The lead byte gives the length of a UTF-8 character, and three or four bytes count as two
    // columns. "待更正" has 9 bytes but 6 columns, so width 9 adds three spaces.
    size_t cols = 0;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cols += len >= 3 ? 2 : 1;
        i += len;
    }
    // A text that fills or exceeds the width still gets one space, which keeps it apart from the
    // next column.
    return cols >= width ? s + " " : s + std::string(width - cols, ' ');
}

// Quotes and escapes a text; bytes from 0x80 up pass unchanged, so UTF-8 input stays UTF-8.
std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The window's part for a run without an operator: every step at once on the
// calling thread, the replica in memory, messages and list entries kept for
// the page they belong to.
class ConsoleView : public PageCycleView {
public:
    // Set by Run after the cycle is built, as the cycle's constructor needs the view first. While
    // null, messages belong to no page.
    PageCycle* cycle = nullptr;
    std::vector<PageRow> rows;
    std::function<void(const PageRow&)> onPage;
    std::function<std::string()> sourceOfPage;

    // The row of the page in work, created by the first message, list word or page end that
    // concerns it. The reference holds until the next row is added, since the vector may then move
    // its rows.
    PageRow& current() {
        if (!open_) {
            rows.emplace_back();
            rows.back().source = sourceOfPage ? sourceOfPage() : "";
            open_ = true;
        }
        return rows.back();
    }
    void message(const std::string& text) { current().messages.push_back(text); }

    bool runStep(const std::function<void()>& step) override {
        step();
        return true;
    }
    // Calls the cycle back at once instead of queueing, so FillPage has run when this returns.
    void requestFill() override { cycle->FillPage(); }
    ReplicaFields replica() override { return fields_; }
    void setReplica(const ReplicaFields& r) override { fields_ = r; }
    void clearReplica() override { fields_.clear(); }
    void showFilled(bool) override {}
    void focusField(Field) override {}
    void showPageImage(const std::string&) override {}
    void showStamps(bool, bool) override {}
    void addListEntry(const std::string& word) override { current().word = word; }
    void waitsForCorrection() override { cycle->Cancel(); }  // not reached: correctsLater()
    AuthView& exchangeView() override { return *this; }
    bool correctsLater() override { return true; }
    void pageEnded(PageEnd end, int code) override {
        // May create the row: a page that ended without a message or list word has none yet.
        PageRow& r = current();
        r.end = end;
        r.code = code;
        r.fpdm = fields_[Field::DMEdt];
        r.fphm = fields_[Field::HMEdt];
        const FpPageResult& b = cycle->page();
        r.fpid = slot(b.ysfpid);
        // A folder run passes the input file's name in ImagePath, so on an unrecognised page the
        // slot may still hold that name and not a stored image.
        if (end != PageEnd::Problem && !slot(b.ImagePath).empty()) {
            const std::string image = plat::resolvePath(slot(b.ImagePath));
            std::error_code ec;
            if (fs::exists(image, ec)) r.image = image;
        }
        open_ = false;
        if (onPage) onPage(r);
    }

    // Messages after the last page (the driver's when it ends the run).
    std::vector<std::string> closeRun() {
        std::vector<std::string> out;
        // A row still open had no pageEnded and is no page. Left in place, its default end would
        // count as unrecognised and raise the exit status, so only its messages are kept.
        if (open_) {
            out = std::move(rows.back().messages);
            rows.pop_back();
            open_ = false;
        }
        return out;
    }

private:
    ReplicaFields fields_;
    bool open_ = false;
};

struct Counts {
    int stored = 0, duplicate = 0, held = 0, problem = 0, notStored = 0, skipped = 0;
};

Counts Count(const std::vector<PageRow>& rows) {
    Counts c;
    for (const auto& r : rows) {
        switch (r.end) {
        case PageEnd::Stored: ++c.stored; break;
        case PageEnd::Duplicate: ++c.duplicate; break;
        case PageEnd::HeldForCorrection: ++c.held; break;
        case PageEnd::Problem: ++c.problem; break;
        case PageEnd::NotStored: ++c.notStored; break;
        case PageEnd::Skipped: ++c.skipped; break;
        }
    }
    return c;
}

void PrintTable(std::FILE* out, const std::vector<PageRow>& rows, const std::vector<std::string>& runMessages,
                const Counts& c, bool realTime, double seconds) {
    std::fprintf(out, "%s%s%s%s%s%s\n", Pad("No", 5).c_str(), Pad("Page", 25).c_str(), Pad("fpdm", 13).c_str(),
                 Pad("fphm", 9).c_str(), Pad("Result", 9).c_str(), "Note");
    for (size_t i = 0; i < rows.size(); ++i) {
        const PageRow& r = rows[i];
        // The note is the first line of the last message; without a line feed find gives npos and
        // substr takes the whole text.
        std::string note = r.messages.empty() ? "" : r.messages.back().substr(0, r.messages.back().find('\n'));
        if (r.end == PageEnd::HeldForCorrection && !r.image.empty()) note += (note.empty() ? "" : "; ") + r.image;
        std::fprintf(out, "%s%s%s%s%s%s\n", Pad(std::to_string(i + 1), 5).c_str(),
                     Pad(fs::path(r.source).filename().string(), 25).c_str(), Pad(r.fpdm, 13).c_str(),
                     Pad(r.fphm, 9).c_str(), Pad(ResultWord(r), 9).c_str(), note.c_str());
    }
    // 12 pages in 30 s give 12 * 60.0 / 30 = 24; the test avoids dividing by zero.
    const double perMinute = seconds > 0 ? rows.size() * 60.0 / seconds : 0;
    std::fprintf(out,
                 "%zu pages (%s mode) in %.1f s, %.0f pages/min: %d stored, %d captured before, "
                 "%d held for correction, %d not recognised, %d not stored\n",
                 rows.size(), realTime ? "real-time" : "batch", seconds, perMinute, c.stored, c.duplicate, c.held,
                 c.problem, c.notStored);
    if (c.skipped) std::fprintf(out, "%d skipped\n", c.skipped);
    for (const auto& m : runMessages) std::fprintf(out, "At the end: %s\n", OneLine(m).c_str());
}

// Writes the JSON by hand, so every text that comes from a page or message has to pass through
// JsonText; the fixed keys and the mode need no escaping.
void PrintJson(std::FILE* out, const std::vector<PageRow>& rows, const std::vector<std::string>& runMessages,
               const Counts& c, bool realTime, double seconds, int status) {
    std::fprintf(out, "{\"mode\":%s,\"seconds\":%.3f,\"exit\":%d,\n \"counts\":{\"pages\":%zu,\"stored\":%d,"
                      "\"duplicate\":%d,\"correction\":%d,\"unrecognised\":%d,\"not_stored\":%d,\"skipped\":%d},\n"
                      " \"pages\":[",
                 realTime ? "\"real-time\"" : "\"batch\"", seconds, status, rows.size(), c.stored, c.duplicate,
                 c.held, c.problem, c.notStored, c.skipped);
    for (size_t i = 0; i < rows.size(); ++i) {
        const PageRow& r = rows[i];
        std::string messages;
        for (const auto& m : r.messages) messages += (messages.empty() ? "" : ",") + JsonText(m);
        // The comma stands before each object but the first, so none trails the last one.
        std::fprintf(out,
                     "%s\n  {\"no\":%zu,\"source\":%s,\"status\":%s,\"result\":%s,\"code\":%d,\"fpdm\":%s,"
                     "\"fphm\":%s,\"fpid\":%s,\"image\":%s,\"messages\":[%s]}",
                     i ? "," : "", i + 1, JsonText(r.source).c_str(), JsonText(StatusName(r.end)).c_str(),
                     JsonText(ResultWord(r)).c_str(), r.code, JsonText(r.fpdm).c_str(), JsonText(r.fphm).c_str(),
                     JsonText(r.fpid).c_str(), JsonText(r.image).c_str(), messages.c_str());
    }
    std::string messages;
    for (const auto& m : runMessages) messages += (messages.empty() ? "" : ",") + JsonText(m);
    std::fprintf(out, "],\n \"messages\":[%s]}\n", messages.c_str());
}

std::string WithSlash(std::string folder) {
    // An empty name stays empty, because a slash alone would mean the root folder.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder;
}

} // namespace

// The order of the steps matters: the message sink comes first, paths given by the user are made
// absolute before chdir, and the driver is bound before pages are asked for. Each early return
// gives kFailure, and Restore puts the old sink back.
int Run(const Options& o, std::FILE* out, std::FILE* err) {
    ConsoleView view;
    plat::MessageSink previous = plat::setMessageSink([&](const plat::Message& m) {
        std::fprintf(err, "tarvik-capture: %s%s%s\n", m.caption.empty() ? "" : m.caption.c_str(),
                     m.caption.empty() ? "" : ": ", OneLine(m.text).c_str());
        if (view.cycle) view.message(m.text);
        // Answers every message as if OK had been pressed, as no operator is there to answer.
        return static_cast<int>(plat::kIdOk);
    });
    // Declared after view, so it is destroyed first and the sink that refers to view is gone
    // before view is.
    struct Restore {
        plat::MessageSink sink;
        ~Restore() { plat::setMessageSink(sink); }
    } restore{previous};

    // Pages of a folder, named before the program folder becomes the current directory.
    std::vector<std::string> files;
    if (!o.folder.empty()) {
        std::error_code ec;
        if (!fs::is_directory(o.folder, ec)) {
            std::fprintf(err, "tarvik-capture: %s: not a folder\n", o.folder.c_str());
            return kFailure;
        }
        files = FolderPages(fs::absolute(o.folder, ec).string());
        // Not a failure: with no files the first request for a page ends the run.
        if (files.empty()) std::fprintf(err, "tarvik-capture: %s: no page images\n", o.folder.c_str());
    }
    // Overrides a value already in the environment, and is set before the driver is bound.
    if (!o.device.empty()) ::setenv("TWSCAN_SOURCE", o.device.c_str(), 1);

    // Start-up as the window's: database, registry settings, driver, parameters.
    ClientSettings settings;
    settings.programFolder = WithSlash(plat::programFolder());
    std::unique_ptr<plat::Registry> reg;
    try {
        reg = std::make_unique<plat::Registry>();
    } catch (const std::exception& e) {
        std::fprintf(err, "tarvik-capture: %s\n", e.what());
        return kFailure;
    }
    std::error_code ec;
    // Made absolute here, since a relative --data would point elsewhere after chdir.
    settings.dataFolder = o.dataFolder.empty() ? DataFolderFromArgs({}, *reg)
                                                : WithSlash(fs::absolute(o.dataFolder, ec).string());
    Tdbm dbm;
    if (!dbm.Open(settings.dataFolder)) {
        plat::showMessage("无法连接本地网上认证数据库。", {}, plat::MsgIcon::Error);
        return kFailure;
    }
    try {
        ReadRegistrySettings(settings, *reg);
    } catch (const std::exception& e) {
        std::fprintf(err, "tarvik-capture: %s\n", e.what());
        return kFailure;
    }
    if (::chdir(plat::resolvePath(settings.programFolder).c_str()) != 0) {
        // The driver is addressed by full path; its own files are found beside it.
    }
    DriverBinding driver;
    if (!driver.bind(settings.programFolder)) return kFailure;
    dbm.LoadParameters(settings, *reg);

    size_t next = 0;  // folder pages handed to the driver
    // Supplies the cycle's pages. A scanner run passes straight to the driver; a folder run puts
    // the next file's name into ImagePath for the driver to read, and after the last file reports
    // kFpNoPage.
    auto getNewPage = [&](FpPageResult* b) -> int {
        if (o.folder.empty()) return driver.FpGetNewPage(b);
        if (next == files.size()) return kFpNoPage;
        const std::string& file = files[next++];
        // A name as long as the slot would leave no room for its NUL; the page counts as
        // unrecognised and the next call goes on with the next file.
        if (file.size() >= sizeof b->ImagePath) return kFpUnrecognised;
        setSlot(b->ImagePath, file);
        const int code = driver.FpGetNewPage(b);
        // The file could not be read: that page is unrecognised, the folder goes on.
        return code == kFpNoPage ? kFpUnrecognised : code;
    };
    PageCycle cycle(view, dbm, settings, nullptr, getNewPage);
    view.cycle = &cycle;
    // next is already one past the file handed over, hence next - 1.
    view.sourceOfPage = [&] { return o.folder.empty() ? std::string("scanner") : files[next - 1]; };

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    view.onPage = [&](const PageRow& r) {
        if (o.quiet) return;
        // The finished page already has its row, so the row count is also its number.
        const size_t n = view.rows.size();
        const double s = elapsed();
        std::string of = files.empty() ? "" : " of " + std::to_string(files.size());
        // Shows fphm when it was read, else the file name; the temporaries behind c_str() live
        // until the call ends.
        std::fprintf(err, "page %zu%s: %s %s %s (%.0f pages/min)\n", n, of.c_str(),
                     r.fphm.empty() ? fs::path(r.source).filename().c_str() : r.fphm.c_str(), ResultWord(r).c_str(),
                     StatusName(r.end), s > 0 ? n * 60.0 / s : 0.0);
    };

    cycle.Run();
    const double seconds = elapsed();
    // Has to come before Count, which would otherwise take a leftover row for a page.
    const std::vector<std::string> runMessages = view.closeRun();

    const Counts c = Count(view.rows);
    // Later tests win: three held pages and one not stored give kFailure. Duplicates leave the
    // status as it is.
    int status = kAllStored;
    if (c.held || c.problem || c.skipped) status = kNeedsOperator;
    if (c.notStored) status = kFailure;
    if (o.json)
        PrintJson(out, view.rows, runMessages, c, settings.realTime(), seconds, status);
    else
        PrintTable(out, view.rows, runMessages, c, settings.realTime(), seconds);
    std::fflush(out);
    return status;
}

} // namespace tarvik::capture

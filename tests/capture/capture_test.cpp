// tarvik-capture end to end: a program folder with the real driver in its
// slot and the program beside it, the installed database, generated pages in
// a folder, and the authentication simulator.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "capture.h"
#include "db_fixture.h"
#include "invoicegen/invoicegen.h"
#include "serverkey.h"
#include "simulator.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// A status of -1 stays when the program could not be started or did not end by exiting, so it
// cannot be taken for an exit code.
struct Result {
    int status = -1;
    std::string out, err;
};

// Runs the program as a child process against files that exist for one test. Everything it depends
// on reaches it through environment variables and the folders under root, so SetUp must finish
// before Run. The database is not part of SetUp: a test that needs one calls InstallMode first,
// and the bad-use test works without it.
class Capture : public test::TempInstall {
protected:
    std::unique_ptr<authsim::Simulator> sim;
    fs::path prog, pages;
    std::vector<invoicegen::Page> truth;  // the folder's pages in name order

    void SetUp() override {
        // The base comes first because it makes root and points TARVIK_DRIVES and TARVIK_REGISTRY
        // into it; the child inherits both.
        TempInstall::SetUp();
        prog = root / "prog";
        pages = root / "pages";
        fs::create_directories(prog);
        fs::create_directories(pages);
        fs::create_directories(root / "sane");
        for (const char* f : {"dll.conf", "test.conf"}) fs::copy_file(fs::path(TARVIK_SANE_CONF) / f, root / "sane" / f);
        // libsane reads its configuration from this folder, so only the copied dll.conf and
        // test.conf decide which scanners the child sees.
        setenv("SANE_CONFIG_DIR", (root / "sane").c_str(), 1);
        // A value from the surrounding shell would otherwise be inherited by the child.
        unsetenv("TWSCAN_SOURCE");

        // The program folder as the client's installation has it.
        for (const auto& e : fs::directory_iterator(TARVIK_TEST_BIN)) {
            const std::string name = e.path().filename().string();
            const bool wanted = name.ends_with(".dll") || name.ends_with(".so") || name.ends_with(".dat") ||
                                name.ends_with(".lib") || name == "YSFPType.pnt";
            // Both drivers are left out of the links. Corvane.dll is copied under the name
            // Brindle.dll below, and copy_file throws when the target name already exists.
            if (wanted && name != "Brindle.dll" && name != "Corvane.dll") fs::create_symlink(e.path(), prog / name);
        }
        fs::copy_file(fs::path(TARVIK_TEST_BIN) / "Corvane.dll", prog / "Brindle.dll");
        // A copy, not a link, so that the program's path still lies in prog when links are
        // resolved.
        fs::copy_file(fs::path(TARVIK_TEST_BIN) / "tarvik-capture", prog / "tarvik-capture");
        std::ofstream(prog / "simpleYS.cfg") << "[Scan]\r\nDorrel=0\r\nScanImageType=2\r\nScanImageRes=150\r\n"
                                                "[Twain]\r\nShowSetup=0\r\n";

        // The simulator holds the whole key and the registry gets n and e of the same key; keys
        // from two calls would not match.
        authsim::ServiceKey key = authsim::GenerateServiceKey(256);
        sim = std::make_unique<authsim::Simulator>(key);
        ASSERT_GT(sim->start(), 0);
        install::RegistryValues v;
        v.path = "c:\\data";
        v.ysSubServer = sim->baseUrl();
        install::WriteRegistryValues((root / "registry.reg").string(), v);
        std::string err;
        ASSERT_TRUE(WriteServerKey(key.n, key.e, &err, (root / "registry.reg").string())) << err;
        ForgetServerKeyRecords();

        // Two invoices of either layout that pass, and one without its machine number.
        const std::tuple<int, invoicegen::PixelDepth, const char*> specs[] = {
            {1, invoicegen::PixelDepth::Grey8, ""},
            {2, invoicegen::PixelDepth::Bit1, ""},
            {1, invoicegen::PixelDepth::Grey8, "BH"},
        };
        // Still one behind when the seed is taken and raised when the file is named: page_1 has
        // seed 301, page_3 has 303. So truth[i] describes page_(i+1).
        int n = 0;
        for (const auto& [kind, depth, blank] : specs) {
            invoicegen::PageOptions o;
            o.seed = 301 + static_cast<uint64_t>(n);
            o.kind = kind;
            o.depth = depth;
            o.consignee = test::kNsrsbh;
            o.blank = blank;
            truth.push_back(invoicegen::renderPage(o));
            invoicegen::writePage(truth.back(), (pages / ("page_" + std::to_string(++n))).string());
        }
    }
    void TearDown() override {
        sim.reset();
        ForgetServerKeyRecords();
        TempInstall::TearDown();
    }

    // With intime 0 valid pages are stored to be authenticated later, with 1 they are submitted
    // while the batch runs. Call it once per test, since Install refuses to replace an existing
    // database.
    void InstallMode(int intime) {
        install::EnterpriseRow e;
        e.nsrsbh = test::kNsrsbh;
        install::NetworkRow net;
        net.server = sim->baseUrl();
        net.intime = intime;
        Install(&e, &net);
    }

    // The arguments pass through the shell unquoted, so a path in them must hold no spaces; those
    // under root do not. A pipe carries one stream only, so stderr goes to a file, which each run
    // starts afresh.
    Result Run(const std::string& args) {
        Result r;
        const std::string errFile = (root / "stderr.txt").string();
        const std::string cmd = (prog / "tarvik-capture").string() + " " + args + " 2>" + errFile;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, got);
        // pclose waits for the child to end, so the stderr file is complete when it is read below.
        // Its result is a wait status that still has to be unpacked into the exit code.
        const int w = ::pclose(p);
        r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
        r.err = ReadFile(errFile);
        return r;
    }

    // The search goes on one byte after each hit, so overlapping hits count as well: "aa" is found
    // twice in "aaa".
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // fpdm|fphm|jqbh|rzjg|tjcs|rzsj is null, of every row in order.
    std::string Rows() {
        // Query puts the same "|" between columns and between rows, so three rows come back as one
        // string of 18 fields.
        return Query("SELECT fpdm, fphm, jqbh, rzjg, tjcs, rzsj IS NULL FROM RZ_YSFP_MX ORDER BY rowid");
    }
    // Builds the string Rows should give. Each tail supplies rzjg, tjcs and the null test of rzsj
    // for one page, so there must be as many tails as pages: "0|1|0" is result 0, one submission
    // and a time that is set.
    std::string Expected(const std::vector<std::string>& tails) {
        std::string out;
        for (size_t i = 0; i < truth.size(); ++i) {
            const auto& f = truth[i].truth.fields;
            out += (i ? "|" : "") + f.at("DM") + "|" + f.at("HM") + "|" + f.at("BH") + "|" + tails[i];
        }
        return out;
    }
    // The kept image is named after the row's fpid. Rows count from 1, so ImageOf(3) belongs to
    // truth[2].
    std::string ImageOf(int row) {
        const std::string id = Query("SELECT fpid FROM RZ_YSFP_MX WHERE rowid = " + std::to_string(row));
        return (root / "drives" / "c" / "KOVA" / "FPIMG" / (id + ".tif")).string();
    }
};

TEST_F(Capture, BatchStoresEveryPageOrHoldsItForCorrection) {
    InstallMode(0);
    // Sorts after the three generated pages, so it is read as page 4; it gets no row in the table.
    std::ofstream(pages / "page_4.tif") << "not an image";
    Result r = Run("--json " + pages.string());
    // One page that needs attention decides the exit status, even though two others were stored.
    EXPECT_EQ(r.status, capture::kNeedsOperator) << r.err;
    // The two valid invoices awaiting authentication, the third held with
    // the fields as read and no submission counted.
    EXPECT_EQ(Rows(), Expected({"1|1|1", "1|1|1", "1|0|1"}));
    // Row 2 is the page of kind 2, the one black-and-white page, so this also covers the second
    // layout.
    EXPECT_EQ(Query("SELECT shr, fplx FROM RZ_YSFP_MX WHERE rowid = 2"), truth[1].truth.fields.at("BID") + "|02");
    for (int row = 1; row <= 3; ++row) EXPECT_TRUE(fs::exists(ImageOf(row))) << row;
    // With intime 0 nothing may reach the service, although tjcs already reads 1 for the stored
    // pages.
    EXPECT_TRUE(sim->received().empty());
    EXPECT_EQ(Count(r.out, "\"status\":\"stored\""), 2u) << r.out;
    EXPECT_EQ(Count(r.out, "\"status\":\"correction\",\"result\":\"待更正\""), 1u) << r.out;
    EXPECT_NE(r.out.find("机器编号不能为空！"), std::string::npos);
    EXPECT_NE(r.out.find(ImageOf(3)), std::string::npos);
    EXPECT_EQ(Count(r.out, "\"status\":\"unrecognised\",\"result\":\"无法识别\""), 1u) << r.out;
    EXPECT_NE(r.err.find("page 4 of 4"), std::string::npos) << r.err;

    // Again: the stored invoices are no duplicates until they pass, so they are
    // stored again into their rows; the held page keeps its one row.
    r = Run("-q " + pages.string());
    EXPECT_EQ(r.status, capture::kNeedsOperator);
    // The second run raises tjcs from 1 to 2 for the stored pages and leaves it at 0 for the held
    // one. The string still has three rows, so no page was added twice.
    EXPECT_EQ(Rows(), Expected({"1|2|1", "1|2|1", "1|0|1"}));
    EXPECT_EQ(Count(r.out, "待认证"), 2u) << r.out;
    // The progress lines seen in the first run are gone with -q.
    EXPECT_EQ(r.err.find("page "), std::string::npos);
}

TEST_F(Capture, RealTimeSubmitsAndStoresWithTheAnswer) {
    InstallMode(1);
    Result r = Run(pages.string());
    EXPECT_EQ(r.status, capture::kNeedsOperator) << r.err;
    // The two answered pages have rzjg 0 and a time in rzsj; the held page looks the same as in a
    // run without submission.
    EXPECT_EQ(Rows(), Expected({"0|1|0", "0|1|0", "1|0|1"}));
    // Two, not three: the page without its machine number is held before anything is sent.
    EXPECT_EQ(sim->received().size(), 2u);
    // Passed: the kept image is deleted; the held page keeps its image.
    EXPECT_FALSE(fs::exists(ImageOf(1)));
    EXPECT_TRUE(fs::exists(ImageOf(3)));
    EXPECT_EQ(Count(r.out, "通过"), 2u) << r.out;
    EXPECT_EQ(Count(r.out, "待更正"), 1u) << r.out;

    // Again: the passed invoices are duplicates, nothing is submitted.
    r = Run("--json " + pages.string());
    // The held page comes up again and still needs the operator, so duplicates alone do not make
    // the run succeed.
    EXPECT_EQ(r.status, capture::kNeedsOperator);
    EXPECT_EQ(Count(r.out, "\"status\":\"duplicate\""), 2u) << r.out;
    // The simulator keeps counting over both runs, so an unchanged 2 means that the second run
    // sent nothing.
    EXPECT_EQ(sim->received().size(), 2u);
    EXPECT_EQ(Rows(), Expected({"0|1|0", "0|1|0", "1|0|1"}));
}

// The scanner through the driver: the scanner stand-in's folder feeder
// chosen with --device, paper until the feeder is empty.
TEST_F(Capture, ScannerFeederThroughTheDriver) {
    // The same mode and pages as in the folder test, so the rows must come out the same by way of
    // the driver.
    InstallMode(0);
    std::ofstream(pages / "page_4.tif") << "not an image";
    Result r = Run("--json --device folder:" + pages.string());
    EXPECT_EQ(r.status, capture::kNeedsOperator) << r.err;
    EXPECT_EQ(Rows(), Expected({"1|1|1", "1|1|1", "1|0|1"}));
    // The sheet without an image is reported too, hence four entries for three rows.
    EXPECT_EQ(Count(r.out, "\"source\":\"scanner\""), 4u) << r.out;
    // The sheet that gives no image is reported as a jam.
    EXPECT_EQ(Count(r.out, "\"status\":\"unrecognised\",\"result\":\"卡纸\",\"code\":4"), 1u) << r.out;
    // There is no "of 4" here, as the number of sheets is unknown until the feeder is empty.
    EXPECT_NE(r.err.find("page 4:"), std::string::npos) << r.err;
}

// InstallMode is not called, so none of these runs finds a database. The first five must be
// refused for their arguments, the last for the missing database.
TEST_F(Capture, BadUseAndAMissingDatabaseFail) {
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"--bogus", "unknown option '--bogus'"},
        {"--data", "option '--data' needs a value"},
        {"a b", "more than one folder given"},
        {"--device test:0 .", "give a folder or --device, not both"},
        {"/nonexistent-folder", "/nonexistent-folder: not a folder"},
        {"--data /nonexistent-folder .", "无法连接本地网上认证数据库。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Run(c.args);
        EXPECT_EQ(r.status, capture::kFailure);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    Result help = Run("--help");
    // Help goes to stdout and succeeds although no database is installed.
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
}

} // namespace
} // namespace tarvik

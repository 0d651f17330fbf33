/*
 * Tests opening the database, checking a scanned page for a duplicate, storing it with the outcome
 * of the latest exchange, and turning the answer's time into a month code. A page is first given
 * to ChkNew, which looks for matching rows, and then to StoreAuthResult, which inserts a new row
 * or updates the one found. The two calls belong together in that order on the same Tdbm, because
 * the store depends on what the check found. Results are read back with plain SQL, and message
 * boxes are read from a recorder, so both the stored row and what the user sees are checked.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cipher_lines.h"
#include "db_fixture.h"
#include "dbmodu.h"
#include "fill.h"
#include "platform/gbk.h"

namespace tarvik {
namespace {

// This taxpayer number goes into every store call. It is also the second half of the text hashed
// into the invoice id, so expected ids must be computed with the same value.
const std::string& S = test::kNsrsbh;
using test::Page;

// Starts from a fresh replica, so nothing from an earlier page leaks into the stored values. The
// list of unreadable fields that FillReplica returns is not needed here.
ReplicaFields Filled(const FpPageResult& b) {
    ReplicaFields r;
    FillReplica(b, r);
    return r;
}

// Each test gets its own installation folder and an unopened Tdbm. Tests that need a working table
// call OpenInstalled first, and then set the exchange before storing.
class CoreDb : public test::TempInstall {
protected:
    Tdbm dbm;
    ExchangeState exchange;  // the latest exchange, as the store reads it
    // Sets code and answer line together, since the store takes the result from the one and the
    // time from the other.
    void SetExchange(int code, const std::string& line) {
        exchange.LastAuthCode = code;
        exchange.LastAnswerLine = line;
    }
    void OpenInstalled() {
        // The file must exist before Open, which does not create a missing one.
        Install();
        ASSERT_TRUE(dbm.Open(dataFolder));
        // Starts the count of message boxes at zero, so tests can compare it with exact numbers.
        rec.messages.clear();
    }
    // Duplicate check and store of one page, as the cycle does.
    Tdbm::DupCheck CheckAndStore(FpPageResult& b, bool realTime = true) {
        // The check has to come right before the store: it decides whether a row is inserted or an
        // existing one is updated. A duplicate is not stored at all.
        auto d = dbm.ChkNew(b, [] {});
        if (!d.duplicate) {
            // A failed store fails the test here, so tests that expect a failure call
            // StoreAuthResult themselves.
            EXPECT_TRUE(dbm.StoreAuthResult(Filled(b), b, S, exchange, realTime));
        }
        return d;
    }
    std::string Rows() { return Query("SELECT COUNT(*) FROM RZ_YSFP_MX"); }
};

TEST_F(CoreDb, OpenWritesTraceFile) {
    Install();
    ASSERT_TRUE(dbm.Open(dataFolder));
    EXPECT_TRUE(dbm.IsOpen());
    EXPECT_EQ(dbm.DatabaseFile(), "c:\\data\\RzNsr9x.mdb");
    // The trace holds the database path and then "ok", each on its own line. It is a sign of
    // success: the failure test below expects no such file.
    EXPECT_EQ(ReadFile(plat::resolvePath("c:\\ysfplog-1.txt")), "c:\\data\\RzNsr9x.mdb\nok\n");
    EXPECT_TRUE(rec.messages.empty());
}

// Each case damages the installation in another way. Open must then return false, show one box
// with the engine's own text and leave the disk as it was.
TEST_F(CoreDb, OpenFailuresShowTheEngineTextAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(CoreDb&)> make;
        std::string error;
    } cases[] = {
        {"missing file", [](CoreDb&) {}, "unable to open database file"},
        {"not a database",
         [](CoreDb& t) {
             std::filesystem::create_directories(std::filesystem::path(t.dbPath).parent_path());
             // A file of 2000 letters is long enough to be read but lacks the SQLite header, so
             // the engine rejects its content and not its absence.
             std::ofstream(t.dbPath) << std::string(2000, 'x');
         },
         "file is not a database"},
        {"table missing",
         [](CoreDb& t) {
             t.Install();
             t.Exec("DROP TABLE RZ_NET_PARA");
         },
         "no such table: RZ_NET_PARA"},
        {"column missing",
         [](CoreDb& t) {
             t.Install();
             // The table is still there, so this case shows that Open checks for the columns too
             // and not just for the tables.
             t.Exec("ALTER TABLE RZ_YSFP_MX DROP COLUMN rzjg");
         },
         "no such column: rzjg"},
    };
    for (const auto& c : cases) {
        // Every case starts from an empty drive, otherwise the damage of the previous case would
        // decide the result.
        std::filesystem::remove_all(root / "drives");
        std::filesystem::create_directories(root / "drives" / "c");
        c.make(*this);
        // Remembers whether there was a file at all: SQLite can create a missing database on
        // opening, and the missing-file case must end without one.
        const bool existed = std::filesystem::exists(dbPath);
        const std::string before = existed ? ReadFile(dbPath) : "";
        rec.messages.clear();
        Tdbm d;
        EXPECT_FALSE(d.Open(dataFolder)) << c.name;
        EXPECT_FALSE(d.IsOpen()) << c.name;
        ASSERT_EQ(rec.messages.size(), 1u) << c.name;
        EXPECT_EQ(rec.messages[0].text, c.error) << c.name;
        EXPECT_EQ(rec.messages[0].caption, "c:\\data\\RzNsr9x.mdb") << c.name;
        EXPECT_EQ(rec.messages[0].icon, plat::MsgIcon::None) << c.name;
        EXPECT_EQ(std::filesystem::exists(dbPath), existed) << c.name;
        if (existed) {
            // Compares the bytes, so even a failed Open that wrote to the file and kept its tables
            // would be noticed.
            EXPECT_EQ(ReadFile(dbPath), before) << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(plat::resolvePath("c:\\ysfplog-1.txt"))) << c.name;
    }
}

// A page counts as a duplicate when a passed row matches by code and number, by cipher text or by
// id. The three ways are tried one after the other, each with the other values changed so that
// only one can match.
TEST_F(CoreDb, DuplicateByCodeAndNumberOfAPassedRow) {
    OpenInstalled();
    SetExchange(0, "2007-06-01 10:20:30  144000712345 01234567");
    FpPageResult first = Page("144000712345", "01234567", cipher_lines::Text(4, 1));
    EXPECT_FALSE(CheckAndStore(first).duplicate);

    // Same code and number, another cipher text and no id yet.
    FpPageResult again = Page("144000712345", "01234567", cipher_lines::Text(4, 2));
    int listed = 0;
    // 99 is a value the recorder cannot give here, so the test also fails if the callback is never
    // run.
    size_t messagesWhenListed = 99;
    auto d = dbm.ChkNew(again, [&] { ++listed; messagesWhenListed = rec.messages.size(); });
    EXPECT_TRUE(d.duplicate);
    EXPECT_EQ(d.matches, 1);
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(messagesWhenListed, 0u);  // list entry before the box
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].text, "本发票信息已采集，请不要再次扫描.");
    EXPECT_EQ(rec.messages[0].caption, "提示");
    EXPECT_EQ(rec.messages[0].icon, plat::MsgIcon::Warning);
    EXPECT_EQ(slot(again.ImagePath), "");  // no id on the page: path left alone

    // By cipher text, with the page's id known: the stored image is named.
    FpPageResult byCipher = Page("999999999999", "99999999", cipher_lines::Text(4, 1));
    setSlot(byCipher.ysfpid, "00112233445566aa");
    // An empty callback is allowed even when a duplicate is found.
    EXPECT_TRUE(dbm.ChkNew(byCipher, {}).duplicate);
    // The path is built from the id on the page, not from the id stored in the row.
    EXPECT_EQ(slot(byCipher.ImagePath), "C:\\KOVA\\FPIMG\\00112233445566aa.tif");

    // By the id in ysfpid (filled by other programs).
    Exec("UPDATE RZ_YSFP_MX SET ysfpid = 'feedfeedfeedfeed'");
    FpPageResult byId = Page("888888888888", "88888888", cipher_lines::Text(4, 3));
    setSlot(byId.ysfpid, "feedfeedfeedfeed");
    EXPECT_TRUE(dbm.ChkNew(byId, {}).duplicate);
}

// A row with rzjg 1 does not block another scan. The second store updates that row instead of
// adding one: rzjg goes from 1 to 0, tjcs from 1 to 2, and rzsj takes the new answer line.
TEST_F(CoreDb, NotPassedRowIsStoredAgainWithCountRaised) {
    OpenInstalled();
    SetExchange(7, "2007-06-01 10:20:30  144000712345 01234567");
    FpPageResult b = Page("144000712345", "01234567", cipher_lines::Text(4));
    EXPECT_FALSE(CheckAndStore(b).duplicate);
    EXPECT_EQ(Query("SELECT rzjg, tjcs FROM RZ_YSFP_MX"), "1|1");

    SetExchange(0, "2007-06-02 11:00:00  144000712345 01234567");
    FpPageResult again = Page("144000712345", "01234567", cipher_lines::Text(4));
    auto d = CheckAndStore(again);
    EXPECT_FALSE(d.duplicate);
    // One match without a duplicate is the state that leads to an update; no match leads to an
    // insert.
    EXPECT_EQ(d.matches, 1);
    EXPECT_EQ(Rows(), "1");
    EXPECT_EQ(Query("SELECT rzjg, tjcs, rzsj FROM RZ_YSFP_MX"),
              "0|2|2007-06-02 11:00:00  144000712345 01234567");
    EXPECT_TRUE(rec.messages.empty());
}

// With several matching rows, the first one alone decides between duplicate and update, even if a
// later row has passed.
TEST_F(CoreDb, FirstOfSeveralRowsDecides) {
    OpenInstalled();
    Exec("INSERT INTO RZ_YSFP_MX (fpdm, fphm, skm, rzjg, tjcs) VALUES ('144000712345', '01234567', 'a', 1, 1);"
         "INSERT INTO RZ_YSFP_MX (fpdm, fphm, skm, rzjg, tjcs) VALUES ('144000712345', '01234567', 'b', 0, 4);");
    // The page matches the second row by cipher text as well, yet the first row, with rzjg 1,
    // still decides.
    FpPageResult b = Page("144000712345", "01234567", "b");
    auto d = dbm.ChkNew(b, {});
    EXPECT_FALSE(d.duplicate);
    EXPECT_EQ(d.matches, 2);
    SetExchange(0, "2007-06-01 10:20:30  144000712345 01234567");
    ASSERT_TRUE(dbm.StoreAuthResult(Filled(b), b, S, exchange));
    // Only the first row changes, from 1|1 to 0|2. The second keeps its 0|4.
    EXPECT_EQ(Query("SELECT rzjg, tjcs FROM RZ_YSFP_MX ORDER BY rowid"), "0|2|0|4");

    // The same two results in the opposite order: now the passed row comes first, and the page is
    // a duplicate.
    Exec("DELETE FROM RZ_YSFP_MX;"
         "INSERT INTO RZ_YSFP_MX (fpdm, fphm, rzjg) VALUES ('144000712345', '01234567', 0);"
         "INSERT INTO RZ_YSFP_MX (fpdm, fphm, rzjg) VALUES ('144000712345', '01234567', 1);");
    d = dbm.ChkNew(b, {});
    EXPECT_TRUE(d.duplicate);
    EXPECT_EQ(d.matches, 2);
}

// Page values must reach the query as data. A quote in a value neither ends the SQL text nor gets
// lost, so a row holding the same quote is found.
TEST_F(CoreDb, QuotesAreMatchedAsTheyAre) {
    OpenInstalled();
    Exec("INSERT INTO RZ_YSFP_MX (fpdm, fphm, skm, rzjg) VALUES ('1440''7123', '0''34567', 'x''y', 0);"
         "INSERT INTO RZ_YSFP_MX (fpdm, fphm, skm, rzjg) VALUES ('222222222222', '22222222', 'other', 0);");
    // Pasted into the SQL text, these values would make the condition true for both rows. Taken as
    // data they match none.
    FpPageResult injected = Page("1' OR '1'='1", "1' OR '1'='1", "' OR 1=1 --");
    auto d = dbm.ChkNew(injected, {});
    EXPECT_FALSE(d.duplicate);
    EXPECT_EQ(d.matches, 0);

    FpPageResult quoted = Page("1440'7123", "0'34567", "nothing");
    EXPECT_EQ(dbm.ChkNew(quoted, {}).matches, 1);
    FpPageResult quotedCipher = Page("333333333333", "33333333", "x'y");
    EXPECT_EQ(dbm.ChkNew(quotedCipher, {}).matches, 1);
    EXPECT_EQ(Rows(), "2");
}

// A row with empty code, number and cipher must not match a page that could not be read, or every
// such page would be refused as already collected.
TEST_F(CoreDb, EmptyPageValuesMatchNothing) {
    OpenInstalled();
    Exec("INSERT INTO RZ_YSFP_MX (fpdm, fphm, skm, rzjg) VALUES ('', '', '', 0)");
    FpPageResult empty = Page("", "", "");
    auto d = dbm.ChkNew(empty, {});
    EXPECT_FALSE(d.duplicate);
    EXPECT_EQ(d.matches, 0);
}

// When the query itself fails, the check reports no duplicate and no matches, shows the engine's
// text in a warning box and does not run the list callback.
TEST_F(CoreDb, CheckErrorShowsChkNewBox) {
    OpenInstalled();
    Exec("ALTER TABLE RZ_YSFP_MX RENAME TO OLD_MX");
    FpPageResult b = Page("144000712345", "01234567", "abc");
    auto d = dbm.ChkNew(b, [] { ADD_FAILURE() << "listed"; });
    EXPECT_FALSE(d.duplicate);
    EXPECT_EQ(d.matches, 0);
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].caption, "ChkNew");
    EXPECT_EQ(rec.messages[0].icon, plat::MsgIcon::Warning);
    EXPECT_NE(rec.messages[0].text.find("RZ_YSFP_MX"), std::string::npos) << rec.messages[0].text;
}

// Compares the whole row in one string, so a value that lands in the wrong column shows up at
// once.
TEST_F(CoreDb, StoreWritesEveryColumn) {
    OpenInstalled();
    const std::string cipher = cipher_lines::Text(4);
    FpPageResult b = Page("144000712345", "01234567", cipher);
    setSlot(b.FpKind, "02");
    setSlot(b.dkdm, "44010200");
    setSlot(b.Tax, "36.5");
    ReplicaFields r = Filled(b);
    // Blanks around the cipher lines must not be stored: skm is compared with the plain cipher
    // text, and the id is expected from that text too.
    r[Field::MwEdt1] = "  " + r[Field::MwEdt1];
    r[Field::MwEdt5] = " ";
    // This day does not exist. The rzsj column keeps the line as received, while rzyf comes from
    // the parsed date: (2007 - 1900) * 16 + 2 = 1714.
    SetExchange(0, "2007-02-29 10:00:00  144000712345 01234567");
    EXPECT_FALSE(dbm.ChkNew(b, {}).duplicate);
    ASSERT_TRUE(dbm.StoreAuthResult(r, b, S, exchange));
    const std::string id = MakeInvoiceId(cipher, S);
    // The store also writes the computed id back into the page, so callers can use it afterwards.
    EXPECT_EQ(slot(b.ysfpid), id);
    // The cipher is compared inside the query and appears as 1 in the result. The id goes to fpid,
    // and ysfpid stays NULL.
    EXPECT_EQ(Query("SELECT fpdm, fphm, jqbh, kprq, cyr, zgsw, shr, fhr, kpdw, dkdw, skm = '" + cipher +
                    "', fpid, ysfpid, yfxj, kjse, fplx, rzjg, rzsj, rzyf, tjcs FROM RZ_YSFP_MX"),
              "144000712345|01234567|499000123456|07-05-31|440101+CARRIER|14401000000|" + S +
                  "+|440101123456789|44010200|44010200|1|" + id +
                  "|NULL|1200.5|36.5|02|0|2007-02-29 10:00:00  144000712345 01234567|1714|1");
}

// An empty amount means "not given". An update keeps the old 5 and 6, and an insert leaves NULL;
// neither writes a zero.
TEST_F(CoreDb, EmptyAmountsLeaveColumnsAlone) {
    OpenInstalled();
    Exec("INSERT INTO RZ_YSFP_MX (fpdm, fphm, yfxj, kjse, rzjg) VALUES ('144000712345', '01234567', 5, 6, 1)");
    FpPageResult b = Page("144000712345", "01234567", "abc");
    ReplicaFields r = Filled(b);
    r[Field::YFEdt] = "";
    r[Field::TaxEdt] = "";
    ASSERT_EQ(dbm.ChkNew(b, {}).matches, 1);
    ASSERT_TRUE(dbm.StoreAuthResult(r, b, S, exchange));
    // The row was made without tjcs, so its count was NULL. The store counts from there to 1.
    EXPECT_EQ(Query("SELECT yfxj, kjse, tjcs FROM RZ_YSFP_MX"), "5.0|6.0|1");

    // A new row: the defaults.
    FpPageResult other = Page("555555555555", "55555555", "def");
    ReplicaFields ro = Filled(other);
    ro[Field::YFEdt] = "";
    ASSERT_EQ(dbm.ChkNew(other, {}).matches, 0);
    ASSERT_TRUE(dbm.StoreAuthResult(ro, other, S, exchange));
    EXPECT_EQ(Query("SELECT yfxj, kjse, tjcs FROM RZ_YSFP_MX WHERE fpdm = '555555555555'"), "NULL|NULL|1");
}

// Codes 0, 520 and 530 of a real-time store count as passed: the row gets rzjg 0 and its picture
// is deleted. With other codes, or in a batch, rzjg is 1 and the picture stays.
TEST_F(CoreDb, PassedInvoiceLosesItsPictureOthersKeepIt) {
    OpenInstalled();
    struct Case {
        const char* name;
        int code;
        bool realTime;
        bool deleted;
    } cases[] = {{"passed", 0, true, true}, {"530", 530, true, true}, {"520", 520, true, true},
                 {"not passed", 252, true, false}, {"failed exchange", -1, true, false},
                 {"batch after a passed exchange", 0, false, false}};
    // A new seed for each case gives another code, number and cipher, so no case finds the row of
    // an earlier one. Seed 10 gives 100000000010 and 00001010.
    unsigned seed = 10;
    for (const auto& c : cases) {
        FpPageResult b = Page(std::to_string(100000000000 + seed), "0000" + std::to_string(1000 + seed),
                              cipher_lines::Text(4, seed));
        ++seed;
        // The id is computed here before the store, because the picture must already lie under
        // that name when the store looks for it.
        const std::string id = MakeInvoiceId(slot(b.Mw), S);
        const std::string picture = plat::resolvePath(InvoiceImagePath(id));
        std::filesystem::create_directories(std::filesystem::path(picture).parent_path());
        std::ofstream(picture) << "II*";
        SetExchange(c.code, "2007-06-01 10:20:30  x y");
        CheckAndStore(b, c.realTime);
        EXPECT_EQ(!std::filesystem::exists(picture), c.deleted) << c.name;
        EXPECT_EQ(Query("SELECT rzjg FROM RZ_YSFP_MX WHERE fpid = '" + id + "'"),
                  (c.code == 0 && c.realTime) || c.code == 520 || c.code == 530 ? "0" : "1")
            << c.name;
    }
}

// The store passes, which normally deletes the picture, but the page carries an id that climbs out
// of the picture folder. Joined to the path it would mean C:\KOVA\victim.tif, and that file must
// remain.
TEST_F(CoreDb, InvoiceIdFromTheDriverNeverNamesAFileOutsideThePictures) {
    OpenInstalled();
    FpPageResult b = Page("100000000077", "00001077", cipher_lines::Text(4, 77));
    setSlot(b.ysfpid, "..\\victim");
    const std::string victim = plat::resolvePath("C:\\KOVA\\victim.tif");
    // The folder must exist, otherwise a path going through it and back up with ".." could not be
    // resolved and the test would prove nothing.
    std::filesystem::create_directories(plat::resolvePath("C:\\KOVA\\FPIMG"));
    std::ofstream(victim) << "II*";
    SetExchange(0, "2007-06-01 10:20:30  x y");
    CheckAndStore(b, true);
    EXPECT_EQ(Query("SELECT rzjg FROM RZ_YSFP_MX WHERE fpdm = '100000000077'"), "0");
    EXPECT_TRUE(std::filesystem::exists(victim));
}

// In a batch the last exchange belongs to another invoice, so its code 0 and its time must not be
// copied. The row gets rzjg 1 with rzsj and rzyf NULL, but the store is counted.
TEST_F(CoreDb, BatchRowIsNotYetAuthenticated) {
    OpenInstalled();
    SetExchange(0, "2007-06-01 10:20:30  144000712345 01234567");  // an earlier invoice's
    FpPageResult b = Page("144000712345", "01234567", cipher_lines::Text(4));
    EXPECT_FALSE(CheckAndStore(b, false).duplicate);
    EXPECT_EQ(Query("SELECT rzjg, rzsj, rzyf, tjcs FROM RZ_YSFP_MX"), "1|NULL|NULL|1");
    // Scanned again: stored again, not refused.
    FpPageResult again = Page("144000712345", "01234567", cipher_lines::Text(4));
    EXPECT_FALSE(CheckAndStore(again, false).duplicate);
    EXPECT_EQ(Query("SELECT COUNT(*), MAX(tjcs) FROM RZ_YSFP_MX"), "1|2");
    EXPECT_TRUE(rec.messages.empty());
}

// A store is all or nothing for its own record, leaves earlier records alone and gives its reason
// through StoreError, not through a message box.
TEST_F(CoreDb, FailedStoreRollsBackThatRecordOnly) {
    OpenInstalled();
    SetExchange(0, "2007-06-01 10:20:30  x y");
    FpPageResult kept = Page("111111111111", "11111111", "kept");
    CheckAndStore(kept);
    // The count update of a new row fails after its insert.
    Exec("CREATE TRIGGER no_count BEFORE UPDATE OF tjcs ON RZ_YSFP_MX "
         "WHEN NEW.fpdm = '144000712345' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    FpPageResult b = Page("144000712345", "01234567", "new");
    ASSERT_EQ(dbm.ChkNew(b, {}).matches, 0);
    EXPECT_FALSE(dbm.StoreAuthResult(Filled(b), b, S, exchange));
    EXPECT_EQ(dbm.StoreError(), "refused");
    EXPECT_EQ(Query("SELECT fpdm FROM RZ_YSFP_MX"), "111111111111");
    EXPECT_TRUE(rec.messages.empty());

    // An amount that is no number stores nothing.
    FpPageResult bad = Page("222222222222", "22222222", "bad");
    ReplicaFields r = Filled(bad);
    // The text has only characters that occur in amounts but is not a number. The error names the
    // field and quotes the text.
    r[Field::YFEdt] = "1-2.00";
    ASSERT_EQ(dbm.ChkNew(bad, {}).matches, 0);
    EXPECT_FALSE(dbm.StoreAuthResult(r, bad, S, exchange));
    EXPECT_EQ(dbm.StoreError(), "运费小计[1-2.00]不是有效金额");
    EXPECT_EQ(Rows(), "1");

    // The database works on after the failures.
    FpPageResult next = Page("333333333333", "33333333", "next");
    CheckAndStore(next);
    // A successful store clears the error text of the one before.
    EXPECT_EQ(dbm.StoreError(), "");
    EXPECT_EQ(Rows(), "2");
}

// Each part is clamped to its range: years 1900 to 2099, and days to the length of the month, with
// leap years. The month code is (year - 1900) * 16 + month, so 2099-12 gives 199 * 16 + 12 = 3196.
TEST(CoreAnswerTime, ParseAndClamp) {
    struct Case {
        const char* text;
        int y, mo, d, h, mi, s;
        int rzyf;
    } cases[] = {
        {"2007-02-29 10:00:00  1 2", 2007, 2, 28, 10, 0, 0, 1714},
        {"2008-02-29 10:00:00", 2008, 2, 29, 10, 0, 0, 1730},
        {"1900-02-29 00:00:00", 1900, 2, 28, 0, 0, 0, 2},
        {"2000-02-29 00:00:00", 2000, 2, 29, 0, 0, 0, 1602},
        {"2007-06-31 25:61:99", 2007, 6, 30, 23, 59, 59, 1718},
        {"1850-00-00 00:00:00", 1900, 1, 1, 0, 0, 0, 1},
        {"2150-13-40 00:00:00", 2099, 12, 31, 0, 0, 0, 3196},
        {"", 1900, 1, 1, 0, 0, 0, 1},
        {"2007-05", 2007, 5, 1, 0, 0, 0, 1717},
        {"    -  -     :  :  ", 1900, 1, 1, 0, 0, 0, 1},  // blanks give values below the range
    };
    for (const auto& c : cases) {
        const ParsedTime t = ParseAnswerTime(c.text);
        EXPECT_EQ(t.year, c.y) << c.text;
        EXPECT_EQ(t.month, c.mo) << c.text;
        EXPECT_EQ(t.day, c.d) << c.text;
        EXPECT_EQ(t.hour, c.h) << c.text;
        EXPECT_EQ(t.minute, c.mi) << c.text;
        EXPECT_EQ(t.second, c.s) << c.text;
        EXPECT_EQ(AuthMonthCode(t), std::to_string(c.rzyf)) << c.text;
    }
}

} // namespace
} // namespace tarvik

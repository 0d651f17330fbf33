/*
 * Keeps the client's invoice rows in a SQLite database and loads the enterprise, network and proxy
 * settings. Open must succeed before the other database methods do any work. For an invoice,
 * ChkNew looks for earlier rows and leaves the match count and lowest rowid in matches_ and
 * firstRow_; StoreAuthResult or StoreForCorrection then uses them to choose between an existing
 * row and a new one. ChkNew must therefore run for the same invoice before a store. Statements are
 * cached by their SQL text until Close, and database errors travel as DbError inside the methods,
 * ending there as a message or a false result.
 */
#include "dbmodu.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "config.h"
#include "fill.h"
#include "platform/gbk.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "validation.h"

namespace tarvik {

namespace {

// Columns the client reads; preparing these statements checks the schema.
constexpr const char* kSchemaProbes[] = {
    "SELECT fpdm, fphm, jqbh, kprq, cyr, zgsw, shr, fhr, kpdw, dkdw, skm, fpid, ysfpid, yfxj, "
    "kjse, fplx, rzjg, rzsj, rzyf, tjcs FROM RZ_YSFP_MX LIMIT 0",
    "SELECT NSRSBH, NSRMC, ADDR, TELNO, BANK, YHZH, SWJGDM, SWJGMC FROM RZ_QYINFO LIMIT 0",
    "SELECT SERVER, PROXY, DIALUP, SJHOME, SJGGDZ, PORT, XPORT, ONLINE, HANGUP, INTIME, RZAUTO, "
    "AUTOF1 FROM RZ_NET_PARA LIMIT 0",
};

// Holds a copy of the SQLite message, because the text behind sqlite3_errmsg may be overwritten by
// the next call on the connection, such as a reset or rollback in the handler. The methods that
// use Prepare catch it themselves.
struct DbError {
    std::string text;
};

// Writes a trace file (system path) in the 8-bit code page, replacing it.
void writeTrace(const char* systemPath, const std::vector<std::string>& lines) {
    const std::string path = plat::resolvePath(systemPath);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // The stream does not create folders. If the file still cannot be opened, the writes below do
    // nothing and the trace is lost without an error.
    if (!folder.empty()) plat::makeDirs(folder);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& l : lines) out << plat::utf8ToGbk(l) << '\n';
}

std::string columnText(sqlite3_stmt* st, int col) {
    // The text must be fetched before its byte count: this call may convert the value to UTF-8,
    // and sqlite3_column_bytes then gives the length of that form. NULL comes back as an empty
    // string, so callers cannot tell the two apart.
    const unsigned char* t = sqlite3_column_text(st, col);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(st, col)))
             : std::string();
}

// Blanks and control characters at both ends removed.
std::string trimBlanks(const std::string& s) {
    // The casts to unsigned char matter where char is signed: bytes of UTF-8 characters would be
    // negative, count as blanks and be cut off. For a text of blanks only, b reaches e and the
    // result is empty.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// "host:port" into the settings; anything else changes nothing.
void applyHostPort(const std::string& text, ClientSettings& s) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return;
    // Host and port are assigned only after the port has passed, so a bad text never leaves a new
    // host with an old port. "proxy:8080" gives host "proxy" and port 8080.
    const auto port = StrictStrToInt(text.substr(colon + 1));
    if (!port || *port < 0 || *port > 0xFFFF) return;
    s.proxyHost = text.substr(0, colon);
    s.proxyPort = static_cast<unsigned short>(*port);
}

// http_proxy / HTTP_PROXY ("[scheme://][user@]host[:port][/]") as the system proxy.
void applyEnvironmentProxy(ClientSettings& s) {
    const char* env = std::getenv("http_proxy");
    // An empty http_proxy counts as unset, so the upper-case name still gets its turn.
    if (!env || !*env) env = std::getenv("HTTP_PROXY");
    if (!env || !*env) return;
    std::string v = env;
    if (size_t p = v.find("://"); p != std::string::npos) v.erase(0, p + 3);
    if (size_t p = v.find('/'); p != std::string::npos) v.erase(p);
    // The user part goes before the search for a port, since "user:word@proxy" has a colon that
    // does not introduce one. The last '@' is taken because the user part may contain another.
    if (size_t p = v.rfind('@'); p != std::string::npos) v.erase(0, p + 1);
    if (v.empty()) return;
    if (v.find(':') == std::string::npos) v += ":80";
    applyHostPort(v, s);
}

} // namespace

// Reads digits at the fixed places of "YYYY-MM-DD hh:mm:ss" without looking at the separators,
// then forces each part into its range, so some valid date always results. "2023-02-31 25:10:05"
// becomes 2023-02-28 23:10:05; an empty text becomes 1900-01-01 00:00:00.
ParsedTime ParseAnswerTime(const std::string& text) {
    // Places past the end read as '0', so a short answer is never indexed out of bounds.
    auto d = [&](size_t i) { return (i < text.size() ? text[i] : '0') - '0'; };
    int year = d(0) * 1000 + d(1) * 100 + d(2) * 10 + d(3);
    int month = d(5) * 10 + d(6);
    int day = d(8) * 10 + d(9);
    int hour = d(11) * 10 + d(12);
    int minute = d(14) * 10 + d(15);
    int second = d(17) * 10 + d(18);

    year = year < 1900 ? 1900 : year > 2099 ? 2099 : year;
    // Non-digits can give values below the range as well as above it.
    month = month < 1 ? 1 : month > 12 ? 12 : month;
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be in range by now, as it is the index here; the year must be too, since it
    // decides on 29 February. 1900 is no leap year, 2000 is one.
    int last = kDays[month - 1];
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && !leap) last = 28;
    day = day < 1 ? 1 : day > last ? last : day;
    hour = hour < 0 ? 0 : hour > 23 ? 23 : hour;
    minute = minute < 0 ? 0 : minute > 59 ? 59 : minute;
    second = second < 0 ? 0 : second > 59 ? 59 : second;
    return {static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day),
            static_cast<int16_t>(hour), static_cast<int16_t>(minute), static_cast<int16_t>(second)};
}

std::string StoreFailureMessage(const std::string& invoiceNumber, const std::string& reason) {
    return "发票[" + invoiceNumber + "]未能保存到本地数据库：" + reason + "\n请排除故障后重新扫描本发票。";
}

// Sixteen codes per year leave room for twelve months, so different months never share a code and
// later months get higher ones. May 2024 gives 124 * 16 + 5 = "1989".
std::string AuthMonthCode(const ParsedTime& t) {
    return std::to_string((t.year - 1900) * 16 + t.month);
}

Tdbm::~Tdbm() { Close(); }

void Tdbm::FinalizeAll() {
    for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
    stmts_.clear();
}

// Statements are finalized first, because sqlite3_close_v2 keeps a connection alive while any
// remain. The match is cleared as well: a rowid from this database must not direct a store into
// the next one opened. Calling it again is harmless.
void Tdbm::Close() {
    FinalizeAll();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    matches_ = 0;
    firstRow_ = 0;
}

// Returns a cached statement ready for binding, or compiles and keeps a new one. The cache owns
// it, so callers reset but never finalize it. Two uses of the same SQL text share one statement
// and must not overlap. Needs an open db_.
sqlite3_stmt* Tdbm::Prepare(const std::string& sql) {
    auto it = stmts_.find(sql);
    if (it != stmts_.end()) {
        sqlite3_reset(it->second);
        // A reset keeps the old bindings; without this call a parameter left unbound would carry a
        // value from the previous invoice.
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
        SQLITE_OK)
        throw DbError{sqlite3_errmsg(db_)};
    stmts_.emplace(sql, st);
    return st;
}

bool Tdbm::Open(const std::string& dataFolder) {
    // An open database stays in use even if another folder is passed; Close has to come first to
    // switch.
    if (db_) return true;
    file_ = dataFolder + kDatabaseFileName;
    const std::string path = plat::resolvePath(file_);

    sqlite3* db = nullptr;
    std::string error;
    // Without SQLITE_OPEN_CREATE a wrong folder gives an error instead of a new, empty database.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails. It carries the message
        // and must still be closed below; without one, only the result code can be put into words.
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    } else {
        // Waits up to five seconds for another connection's lock before a statement fails as busy.
        sqlite3_busy_timeout(db, 5000);
        for (const char* probe : kSchemaProbes) {
            sqlite3_stmt* st = nullptr;
            // Compiling is enough to find a missing table or column; the probe is never stepped.
            if (sqlite3_prepare_v2(db, probe, -1, &st, nullptr) != SQLITE_OK) {
                error = sqlite3_errmsg(db);
                sqlite3_finalize(st);
                break;
            }
            sqlite3_finalize(st);
        }
    }
    if (!error.empty()) {
        if (db) sqlite3_close_v2(db);
        plat::showMessage(error, file_, plat::MsgIcon::None);
        return false;
    }
    // The member is set only once every probe has passed, so a non-null db_ also means that the
    // expected columns exist.
    db_ = db;
    writeTrace(kOpenTraceFile, {file_, "ok"});
    return true;
}

// Searches by cipher text, id, or code and number together, and remembers the match for the store
// that follows. Only a duplicate changes the block, calls addListEntry and shows the notice.
// Without a database, without usable values or after an error, it reports no matches and no
// duplicate.
Tdbm::DupCheck Tdbm::ChkNew(FpPageResult& block, const std::function<void()>& addListEntry) {
    // Cleared before any early return, so that a store after a failed search inserts a row and
    // does not overwrite that of the previous invoice.
    matches_ = 0;
    firstRow_ = 0;
    DupCheck result;
    if (!db_) return result;

    // A text that is no GBK matches nothing, as an empty one.
    const std::string skm = DriverText(block.Mw).value_or("");
    const std::string id = slot(block.ysfpid);
    const std::string dm = DriverText(block.DM).value_or("");
    const std::string hm = DriverText(block.HM).value_or("");

    // Empty values match nothing: an unread cipher text or code must not
    // make another invoice's row the match.
    std::string where;
    auto orTerm = [&](const char* term) {
        if (!where.empty()) where += " OR ";
        where += term;
    };
    if (!skm.empty()) orTerm("skm = :skm");
    if (!id.empty()) orTerm("ysfpid = :id");
    // Code and number count only as a pair; either one alone could belong to several invoices.
    if (!dm.empty() && !hm.empty()) orTerm("(fpdm = :dm AND fphm = :hm)");
    if (where.empty()) return result;

    int64_t firstRow = 0;
    int firstRzjgType = SQLITE_NULL;
    int64_t firstRzjg = 0;
    int n = 0;
    sqlite3_stmt* st = nullptr;
    try {
        st = Prepare("SELECT rowid, rzjg FROM RZ_YSFP_MX WHERE " + where);
        auto bind = [&](const char* name, const std::string& v) {
            // Terms left out of the WHERE clause have no parameter; their index is 0 and the value
            // is skipped.
            if (int i = sqlite3_bind_parameter_index(st, name); i > 0)
                sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        };
        bind(":skm", skm);
        bind(":id", id);
        bind(":dm", dm);
        bind(":hm", hm);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const int64_t row = sqlite3_column_int64(st, 0);
            // The lowest rowid is kept whatever order SQLite returns the rows in, while n counts
            // them all. Rows 9, 4 and 7 give three matches with row 4 as the first.
            if (n == 0 || row < firstRow) {
                firstRow = row;
                // The type is kept beside the number because sqlite3_column_int64 returns 0 for
                // NULL, which would look like a passed result.
                firstRzjgType = sqlite3_column_type(st, 1);
                firstRzjg = sqlite3_column_int64(st, 1);
            }
            ++n;
        }
        // The loop also ends on an error such as a busy database; a partial count must not pass
        // for a complete one.
        if (rc != SQLITE_DONE) throw DbError{sqlite3_errmsg(db_)};
        sqlite3_reset(st);
    } catch (const DbError& e) {
        if (st) sqlite3_reset(st);
        plat::showMessage(e.text, "ChkNew", plat::MsgIcon::Warning);
        return result;
    }

    matches_ = n;
    firstRow_ = firstRow;
    result.matches = n;
    // Only a first row that passed (rzjg 0) makes a duplicate; a row without
    // a result has not passed.
    if (n == 0 || firstRzjgType == SQLITE_NULL || firstRzjg != 0) return result;

    result.duplicate = true;
    if (!id.empty()) setSlot(block.ImagePath, InvoiceImagePath(id));
    if (addListEntry) addListEntry();
    plat::showMessage("本发票信息已采集，请不要再次扫描.", "提示", plat::MsgIcon::Warning);
    return result;
}

// Batch mode (realTime false) has no exchange: the exchange state belongs to
// an earlier invoice. Such a row is stored as not yet authenticated: rzjg 1,
// so that it never counts as passed and a later scan of the same paper is
// stored again instead of being refused as a duplicate; rzsj and rzyf NULL,
// since no authentication time exists.
bool Tdbm::StoreAuthResult(const ReplicaFields& r, FpPageResult& block, const std::string& nsrsbh,
                           const ExchangeState& exchange, bool realTime) {
    storeError_.clear();
    if (!db_) {
        storeError_ = "本地数据库未连接";
        return false;
    }
    // Gives a date even for an empty line, but the date is used only in real-time mode.
    const ParsedTime t = ParseAnswerTime(exchange.LastAnswerLine);
    if (slot(block.ysfpid).empty()) setSlot(block.ysfpid, MakeInvoiceId(slot(block.Mw), nsrsbh));
    const std::string id = slot(block.ysfpid);

    int rzjg = 1;
    std::optional<std::string> rzsj, rzyf;
    if (realTime) {
        const int code = exchange.LastAuthCode;
        // These three codes are stored as passed (0), any other as 1. ChkNew later refuses a paper
        // only if its first row holds 0.
        rzjg = (code == 0 || code == 520 || code == 530) ? 0 : 1;
        rzsj = exchange.LastAnswerLine;
        rzyf = AuthMonthCode(t);
    }

    std::optional<double> yfxj, kjse;
    // An empty amount is allowed and leaves its column out of the statement, so an update keeps
    // the old value. A filled one that does not parse stops the store before the database is
    // touched.
    if (!r[Field::YFEdt].empty() && !(yfxj = ParseAmount(r[Field::YFEdt]))) {
        storeError_ = "运费小计[" + r[Field::YFEdt] + "]不是有效金额";
        return false;
    }
    if (!r[Field::TaxEdt].empty() && !(kjse = ParseAmount(r[Field::TaxEdt]))) {
        storeError_ = "税额[" + r[Field::TaxEdt] + "]不是有效金额";
        return false;
    }

    // Columns in the order they are set.
    struct Col {
        const char* name;
        std::optional<std::string> text;
        std::optional<double> real;
        // At most one of the three values is set; with none set the column is bound as NULL. Thus
        // a batch store over an existing row clears its rzsj and rzyf.
        std::optional<int64_t> integer;
    };
    std::vector<Col> cols;
    auto text = [&](const char* name, std::optional<std::string> v) { cols.push_back({name, std::move(v), {}, {}}); };
    if (yfxj) cols.push_back({"yfxj", {}, yfxj, {}});
    text("zgsw", r[Field::SWJGEdt]);
    text("cyr", r[Field::CYREdt]);
    text("kprq", r.storedDate());
    text("jqbh", r[Field::BHEdt]);
    text("fphm", r[Field::HMEdt]);
    text("fpdm", r[Field::DMEdt]);
    text("fhr", r[Field::SIDEdt]);
    text("shr", r[Field::BIDEdt]);
    text("kpdw", r[Field::dkdmEdt]);
    text("skm", trimBlanks(r.cipherText()));
    text("fpid", id);
    if (kjse) cols.push_back({"kjse", {}, kjse, {}});
    text("dkdw", r[Field::dkdmEdt]);
    text("fplx", r[Field::FpKindEdt]);
    text("rzsj", rzsj);
    text("rzyf", rzyf);
    cols.push_back({"rzjg", {}, {}, rzjg});

    const bool update = matches_ > 0;
    std::string sql;
    if (update) {
        sql = "UPDATE RZ_YSFP_MX SET ";
        for (const auto& c : cols) sql += std::string(c.name) + " = ?, ";
        // The rowid is the last parameter, after one for each column, and is bound once the loop
        // below has moved i past them. COALESCE lets the count start from NULL, as NULL + 1 would
        // stay NULL.
        sql += "tjcs = COALESCE(tjcs, 0) + 1 WHERE rowid = ?";
    } else {
        std::string names, marks;
        for (const auto& c : cols) {
            names += std::string(names.empty() ? "" : ", ") + c.name;
            marks += marks.empty() ? "?" : ", ?";
        }
        sql = "INSERT INTO RZ_YSFP_MX (" + names + ") VALUES (" + marks + ")";
    }

    bool begun = false;
    try {
        // Takes the write lock at once, so a busy database shows up before any row changes. The
        // transaction also keeps a new row and the first step of its count together.
        sqlite3_stmt* begin = Prepare("BEGIN IMMEDIATE");
        if (sqlite3_step(begin) != SQLITE_DONE) throw DbError{sqlite3_errmsg(db_)};
        sqlite3_reset(begin);
        begun = true;

        sqlite3_stmt* st = Prepare(sql);
        // Parameters count from 1 and follow the order of cols, the same order in which the SQL
        // text was built.
        int i = 1;
        for (const auto& c : cols) {
            if (c.real)
                sqlite3_bind_double(st, i, *c.real);
            else if (c.integer)
                sqlite3_bind_int64(st, i, *c.integer);
            else if (c.text)
                sqlite3_bind_text(st, i, c.text->data(), static_cast<int>(c.text->size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(st, i);
            ++i;
        }
        // Here i is one past the last column, which is the place of the rowid.
        if (update) sqlite3_bind_int64(st, i, firstRow_);
        if (sqlite3_step(st) != SQLITE_DONE) throw DbError{sqlite3_errmsg(db_)};
        sqlite3_reset(st);
        int64_t row = firstRow_;
        if (update) {
            // The matched row is gone: nothing was stored.
            if (sqlite3_changes(db_) != 1) throw DbError{"row not found"};
        } else {
            // Read before the next statement and kept in row, as the match is replaced only after
            // the commit.
            row = sqlite3_last_insert_rowid(db_);
            // A new row counts on from its column default.
            sqlite3_stmt* count = Prepare("UPDATE RZ_YSFP_MX SET tjcs = COALESCE(tjcs, 0) + 1 WHERE rowid = ?");
            sqlite3_bind_int64(count, 1, row);
            if (sqlite3_step(count) != SQLITE_DONE) throw DbError{sqlite3_errmsg(db_)};
            sqlite3_reset(count);
        }
        sqlite3_stmt* commit = Prepare("COMMIT");
        if (sqlite3_step(commit) != SQLITE_DONE) throw DbError{sqlite3_errmsg(db_)};
        sqlite3_reset(commit);
        // A store right after this one edits the same row.
        matches_ = 1;
        firstRow_ = row;
    } catch (const DbError& e) {
        storeError_ = e.text;
        // Some errors make SQLite roll back by itself. Autocommit is then on again, and another
        // ROLLBACK would fail for lack of a transaction.
        if (begun && !sqlite3_get_autocommit(db_)) {
            try {
                sqlite3_stmt* rollback = Prepare("ROLLBACK");
                sqlite3_step(rollback);
                sqlite3_reset(rollback);
            } catch (const DbError&) {
                // If the cached statement cannot be prepared, the rollback is tried directly, so
                // that the transaction does not stay open and hold the lock.
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            }
        }
        return false;
    }

    // The id may come from the driver: only a plain one names a stored picture.
    if (realTime && rzjg == 0 && IsPlainInvoiceId(id)) {
        // The row is already committed, so a picture that is missing or cannot be deleted does not
        // turn the store into a failure; ec takes the error instead of an exception.
        std::error_code ec;
        std::filesystem::remove(plat::resolvePath(InvoiceImagePath(id)), ec);
    }
    return true;
}

// Makes sure a row exists that can be corrected later. A matched row that is still there stays
// untouched; otherwise one is inserted with rzjg 1, which ChkNew does not treat as passed.
// Failures give only false: no message is shown and storeError_ is not set.
bool Tdbm::StoreForCorrection(const ReplicaFields& r, FpPageResult& block, const std::string& nsrsbh) {
    if (!db_) return false;
    if (slot(block.ysfpid).empty()) setSlot(block.ysfpid, MakeInvoiceId(slot(block.Mw), nsrsbh));
    try {
        if (matches_ > 0) {
            sqlite3_stmt* kept = Prepare("SELECT 1 FROM RZ_YSFP_MX WHERE rowid = ?");
            sqlite3_bind_int64(kept, 1, firstRow_);
            const int rc = sqlite3_step(kept);
            // Reset before the decision, so that the cached query holds no read lock; rc already
            // has the result. SQLITE_DONE means the matched row has since been deleted, and a new
            // one is inserted.
            sqlite3_reset(kept);
            if (rc == SQLITE_ROW) return true;
            if (rc != SQLITE_DONE) return false;
        }
    } catch (const DbError&) {
        return false;
    }

    const std::string texts[][2] = {
        {"fpdm", r[Field::DMEdt]},   {"fphm", r[Field::HMEdt]},    {"jqbh", r[Field::BHEdt]},
        {"kprq", r.storedDate()},    {"cyr", r[Field::CYREdt]},    {"zgsw", r[Field::SWJGEdt]},
        {"shr", r[Field::BIDEdt]},   {"fhr", r[Field::SIDEdt]},    {"kpdw", r[Field::dkdmEdt]},
        {"dkdw", r[Field::dkdmEdt]}, {"skm", trimBlanks(r.cipherText())}, {"fpid", slot(block.ysfpid)},
        {"fplx", r[Field::FpKindEdt]},
    };
    // An amount that is not valid is left out and does not stop the store, unlike in
    // StoreAuthResult, so the rest of the invoice is still kept.
    const std::pair<const char*, std::optional<double>> amounts[] = {
        {"yfxj", ParseAmount(r[Field::YFEdt])}, {"kjse", ParseAmount(r[Field::TaxEdt])}};
    // Starting with a fixed column lets every later name and mark bring its own leading comma.
    // With yfxj valid and kjse not, the lists end in ", yfxj" and ", ?".
    std::string names = "rzjg", marks = "1";
    for (const auto& t : texts) names += std::string(", ") + t[0], marks += ", ?";
    for (const auto& a : amounts)
        if (a.second) names += std::string(", ") + a.first, marks += ", ?";
    try {
        sqlite3_stmt* st = Prepare("INSERT INTO RZ_YSFP_MX (" + names + ") VALUES (" + marks + ")");
        int i = 1;
        // Must run through the same arrays in the same order, with the same test for absent
        // amounts, as the loops that built the SQL; otherwise values would land in the wrong
        // columns.
        for (const auto& t : texts)
            sqlite3_bind_text(st, i++, t[1].data(), static_cast<int>(t[1].size()), SQLITE_TRANSIENT);
        for (const auto& a : amounts)
            if (a.second) sqlite3_bind_double(st, i++, *a.second);
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) return false;
    } catch (const DbError&) {
        return false;
    }
    // A following StoreAuthResult now updates this row and does not add a second one.
    matches_ = 1;
    firstRow_ = sqlite3_last_insert_rowid(db_);
    return true;
}

// Fills the settings in rising precedence: the enterprise and network rows first, then a usable
// system or environment proxy over the stored one. A database error shows a message and returns
// before the proxy step and the trace; values read up to then remain.
void Tdbm::LoadParameters(ClientSettings& s, const plat::Registry& reg) {
    if (!db_) return;
    std::vector<std::string> trace;
    try {
        // Enterprise: first row.
        trace.push_back("false");  // the table is not kept open between uses
        sqlite3_stmt* count = Prepare("SELECT COUNT(*) FROM RZ_QYINFO");
        // COUNT(*) yields one row even for an empty table, so any other result is an error.
        if (sqlite3_step(count) != SQLITE_ROW) throw DbError{sqlite3_errmsg(db_)};
        const int64_t rows = sqlite3_column_int64(count, 0);
        sqlite3_reset(count);
        trace.push_back("true");
        trace.push_back("RecordCount = " + std::to_string(rows));
        if (rows > 0) {
            sqlite3_stmt* st = Prepare(
                "SELECT NSRSBH, NSRMC, ADDR, TELNO, BANK, YHZH, SWJGDM, SWJGMC FROM RZ_QYINFO "
                "ORDER BY rowid LIMIT 1");
            int rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                s.nsrsbh = columnText(st, 0);
                s.nsrmc = columnText(st, 1);
                trace.push_back("NSRSBH = " + s.nsrsbh);
                trace.push_back("szNsrmc = " + s.nsrmc);
            } else if (rc != SQLITE_DONE) {
                throw DbError{sqlite3_errmsg(db_)};
            }
            sqlite3_reset(st);
        }

        // Network: first row.
        sqlite3_stmt* net = Prepare(
            "SELECT SERVER, PROXY, DIALUP, SJHOME, SJGGDZ, PORT, XPORT, ONLINE, HANGUP, INTIME, "
            "RZAUTO, AUTOF1 FROM RZ_NET_PARA ORDER BY rowid LIMIT 1");
        int rc = sqlite3_step(net);
        // With an empty table the loop-free step ends in SQLITE_DONE, and server, proxy and intime
        // keep their earlier values.
        if (rc == SQLITE_ROW) {
            // An empty SERVER keeps the installation's address.
            if (std::string server = columnText(net, 0); !server.empty()) s.server = server;
            s.proxyHost = columnText(net, 1);
            // Column 6 is XPORT. Only its low 16 bits are kept, so 65537 would become 1; NULL
            // gives 0.
            s.proxyPort = static_cast<unsigned short>(sqlite3_column_int64(net, 6) & 0xFFFF);
            s.intime = static_cast<int>(sqlite3_column_int64(net, 9));
        } else if (rc != SQLITE_DONE) {
            throw DbError{sqlite3_errmsg(db_)};
        }
        sqlite3_reset(net);
    } catch (const DbError& e) {
        plat::showMessage(e.text, {}, plat::MsgIcon::Error);
        return;
    }

    // System proxy; without stored Internet Settings the environment's.
    if (reg.hasKey(kInternetSettingsKey)) {
        const auto enable = reg.readDword(kInternetSettingsKey, "ProxyEnable");
        const auto server = reg.readString(kInternetSettingsKey, "ProxyServer");
        // With the key present but the proxy switched off, the environment is not consulted and
        // the proxy from RZ_NET_PARA stays.
        if (enable && *enable == 1 && server && !server->empty()) applyHostPort(*server, s);
    } else {
        applyEnvironmentProxy(s);
    }

    writeTrace(kParamTraceFile, trace);
}

} // namespace tarvik

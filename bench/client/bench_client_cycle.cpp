// Duplicate check and the whole per-invoice cycle of the client against a
// local database of 1,000,000 invoices. The database is generated once and
// kept in the build tree; every run works on a fresh copy of it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "dbmodu.h"
#include "fill.h"
#include "install_lib.h"
#include "platform/message.h"
#include "validation.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvik;

// Rows and page records come from the same generators: Code, Number and Cipher turn an index into
// the same strings in both, so a page with an index below kRows carries the code, number and
// cipher of a stored row. Db() builds one Setup on first use, which generates the cached database
// if it is missing, copies it and opens the copy. The three benchmarks share that open copy, and
// BM_Cycle adds rows to it.
constexpr int kRows = 1000000;
const std::string kNsrsbh = "110101999999999";
const fs::path kDir = TARVIK_BENCH_DB_DIR;

std::string Cipher(uint64_t n) {
    static const char symbols[] = "0123456789*+<->/";
    std::string s;
    // The + 1 lets n = 0 start from 1; a state of zero would stay zero under the shifts and give
    // only '0'. For n = 0 the first round makes x 129, and 129 & 15 = 1 picks '1'.
    uint64_t x = n * 0x9E3779B97F4A7C15ull + 1;
    for (int i = 0; i < 144; ++i) {
        x ^= x >> 13;
        x ^= x << 7;
        x ^= x >> 17;
        s += symbols[x & 15];
    }
    return s;
}
std::string Code(uint64_t n) { char b[16]; std::snprintf(b, sizeof b, "%012llu", 144000000000ull + n); return b; }
// The remainder keeps the number to eight digits: 5 gives "00000005", and 100000005 would give the
// same.
std::string Number(uint64_t n) { char b[16]; std::snprintf(b, sizeof b, "%08llu", n % 100000000ull); return b; }

void Generate(const fs::path& file) {
    // Written under a temporary name and renamed at the end: Setup only asks whether the cached
    // file exists, so a half-filled one must not carry that name.
    const fs::path temp = file.string() + ".tmp";
    fs::remove(temp);
    install::CreateDatabase(temp.string(), false);
    sqlite3* db = nullptr;
    sqlite3_open(temp.c_str(), &db);
    // One transaction for all rows; otherwise each INSERT would commit on its own, a million
    // times.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
        "INSERT INTO RZ_YSFP_MX (fpdm, fphm, jqbh, kprq, cyr, zgsw, shr, fhr, kpdw, dkdw, skm, fpid, "
        "yfxj, kjse, fplx, rzjg, rzsj, rzyf, tjcs) VALUES (?, ?, '499000123456', '07-05-31', "
        "'440101+CARRIER', '14401000000', ?, '440101123456789', '', '', ?, ?, 1200.5, NULL, '01', ?, "
        "'2007-06-01 10:20:30  x y', '1718', 1)", -1, &st, nullptr);
    const std::string shr = kNsrsbh + "+";
    for (int i = 0; i < kRows; ++i) {
        const std::string code = Code(i), number = Number(i), cipher = Cipher(i),
                          id = MakeInvoiceId(cipher, kNsrsbh);
        // sqlite3_reset keeps the bindings, and these strings end with the loop pass, so SQLite is
        // told to take its own copies.
        sqlite3_bind_text(st, 1, code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, number.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, shr.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, cipher.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, id.c_str(), -1, SQLITE_TRANSIENT);
        // Rows 0, 3, 6 and so on get rzjg 1, the others 0: 333,334 ones in the million.
        sqlite3_bind_int(st, 6, i % 3 == 0 ? 1 : 0);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    // The statement goes before the connection: sqlite3_close refuses to close while a statement
    // is still open.
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    fs::rename(temp, file);
}

// A fresh copy of the cached database, opened.
struct Setup {
    Tdbm dbm;
    Setup() {
        fs::create_directories(kDir / "drives" / "c");
        setenv("TARVIK_DRIVES", (kDir / "drives").c_str(), 1);
        plat::setMessageSink([](const plat::Message&) { return static_cast<int>(plat::kIdOk); });
        const fs::path cached = kDir / "cached-1m.mdb";
        if (!fs::exists(cached)) Generate(cached);
        const fs::path work = kDir / "work";
        fs::create_directories(work);
        // Overwriting drops a copy left by an interrupted run, along with the rows stored in it.
        fs::copy_file(cached, work / kDatabaseFileName, fs::copy_options::overwrite_existing);
        if (!dbm.Open(work.string() + "/")) std::abort();
    }
    ~Setup() {
        // Closed first, so the file is no longer in use when its folder is removed.
        dbm.Close();
        std::error_code ec;
        fs::remove_all(kDir / "work", ec);  // the cached database stays
    }
};

Setup& Db() {
    static Setup s;
    return s;
}

FpPageResult Page(uint64_t n) {
    FpPageResult b;
    // Slots not set below stay empty strings.
    std::memset(&b, 0, sizeof b);
    setSlot(b.FpKind, "01");
    setSlot(b.Mw, Cipher(n));
    setSlot(b.DM, Code(n));
    setSlot(b.HM, Number(n));
    setSlot(b.BH, "499000123456");
    setSlot(b.RQ, "2007-05-31");
    setSlot(b.CYR, "440101+CARRIER");
    setSlot(b.SWJG, "14401000000");
    setSlot(b.BID, kNsrsbh + "+");
    setSlot(b.SID, "440101123456789");
    setSlot(b.YF, "1200.5");
    return b;
}

// A new invoice: no row matches.
void BM_ChkNew_New(benchmark::State& state) {
    Tdbm& dbm = Db().dbm;
    uint64_t n = 5000000;
    for (auto _ : state) {
        state.PauseTiming();
        FpPageResult b = Page(n++);
        state.ResumeTiming();
        benchmark::DoNotOptimize(dbm.ChkNew(b, {}));
    }
}
BENCHMARK(BM_ChkNew_New)->Unit(benchmark::kMicrosecond);

// A stored invoice (passed or not).
void BM_ChkNew_Stored(benchmark::State& state) {
    Tdbm& dbm = Db().dbm;
    uint64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // 7919 shares no factor with 1,000,000, so the steps reach every row before one repeats,
        // and neighbouring lookups lie far apart: 0, 7919, 15838, and at n = 127 the index wraps
        // to 5713.
        FpPageResult b = Page((n++ * 7919) % kRows);
        state.ResumeTiming();
        benchmark::DoNotOptimize(dbm.ChkNew(b, {}));
    }
}
BENCHMARK(BM_ChkNew_Stored)->Unit(benchmark::kMicrosecond);

// Fill, validation, duplicate check and store of a new invoice with a
// not-passed answer (one committed transaction each).
void BM_Cycle(benchmark::State& state) {
    Tdbm& dbm = Db().dbm;
    ExchangeState exchange;
    // The answer is filled in by hand; no request is sent, so the cycle holds no network time.
    exchange.LastAuthCode = 1;
    exchange.LastAnswerLine = "2007-06-01 10:20:30  x y";
    uint64_t n = 10000000;
    for (auto _ : state) {
        // Not paused here, so making the record counts towards the cycle.
        FpPageResult b = Page(n++);
        ReplicaFields r;
        FillReplica(b, r);
        if (!ValidateReplica(r, b, kNsrsbh).passed) state.SkipWithError("validation");
        setSlot(b.ysfpid, MakeInvoiceId(slot(b.Mw), kNsrsbh));
        if (dbm.ChkNew(b, {}).duplicate) state.SkipWithError("duplicate");
        if (!dbm.StoreAuthResult(r, b, kNsrsbh, exchange)) state.SkipWithError("store");
    }
}
BENCHMARK(BM_Cycle)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

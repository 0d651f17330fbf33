// The data module: the local database (SQLite file "RzNsr9x.mdb"), the
// duplicate check, the store of an invoice with its authentication result and
// the parameter tables.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "exchangestate.h"
#include "fpapi.h"
#include "platform/registry.h"
#include "record.h"
#include "settings.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvik {

inline constexpr const char* kDatabaseFileName = "RzNsr9x.mdb";
inline constexpr const char* kOpenTraceFile = "c:\\ysfplog-1.txt";
inline constexpr const char* kParamTraceFile = "c:\\ysfplog-2.txt";

struct ParsedTime {
    int16_t year, month, day, hour, minute, second;
};

// The operator's message for an invoice that could not be stored.
std::string StoreFailureMessage(const std::string& invoiceNumber, const std::string& reason);

// Time of an answer line "YYYY-MM-DD HH:MM:SS", digits at fixed positions,
// clamped to a valid date and time. Characters missing from a short text
// count as "0".
ParsedTime ParseAnswerTime(const std::string& text);

// (year - 1900) * 16 + month as decimal text.
std::string AuthMonthCode(const ParsedTime& t);

class Tdbm {
public:
    Tdbm() = default;
    ~Tdbm();
    Tdbm(const Tdbm&) = delete;
    Tdbm& operator=(const Tdbm&) = delete;

    // Connects to dataFolder + "RzNsr9x.mdb" (read-write, never created) and
    // checks that it holds the three tables. Failure: a plain message box
    // with the engine's error text, captioned with the database file path;
    // false. Success: writes "c:\ysfplog-1.txt". Already open: true.
    bool Open(const std::string& dataFolder);
    bool IsOpen() const { return db_ != nullptr; }
    // Database file as the system names it (data folder + "RzNsr9x.mdb").
    const std::string& DatabaseFile() const { return file_; }
    void Close();

    struct DupCheck {
        bool duplicate = false;
        int matches = 0;
    };
    // Rows of RZ_YSFP_MX matching the block as delivered (skm, ysfpid, or
    // fpdm + fphm); the first row (rowid order) decides: rzjg 0 is a
    // duplicate. On a duplicate: ImagePath set to the stored image (when the
    // id is known), addListEntry() called, then the "提示" warning shown.
    // Remembers the first matching row for the store that follows.
    DupCheck ChkNew(FpPageResult& block, const std::function<void()>& addListEntry);
    // Matches of the latest ChkNew.
    int MatchCount() const { return matches_; }

    // Stores the replica with the latest exchange (exchange.LastAuthCode,
    // exchange.LastAnswerLine) into the first row matched by ChkNew, or a new
    // row, in one transaction. Makes the id into block.ysfpid when empty.
    // Deletes the stored page image when the invoice passed. False when
    // nothing was stored (database error, bad amount, no database), with the
    // reason in StoreError(); never shows a message.
    // realTime false (batch mode, no exchange took place): the row is stored
    // as not yet authenticated: rzjg 1 (so that a later scan of it is no
    // duplicate and it can still be submitted), rzsj and rzyf NULL; the
    // exchange is not looked at and no picture is deleted.
    bool StoreAuthResult(const ReplicaFields& r, FpPageResult& block, const std::string& nsrsbh,
                         const ExchangeState& exchange, bool realTime = true);
    // Why the latest StoreAuthResult stored nothing; empty after a store.
    const std::string& StoreError() const { return storeError_; }

    // Keeps an invoice that failed validation for the operator's later
    // correction: a new row with the replica as recognised, rzjg 1, rzsj and
    // rzyf NULL and tjcs left at its default (0: never accepted), amounts only
    // when they read as numbers. When the row ChkNew matched is still there,
    // it already holds the invoice and is left as it is. False when nothing
    // was stored.
    bool StoreForCorrection(const ReplicaFields& r, FpPageResult& block, const std::string& nsrsbh);

    // Enterprise and network parameters, the system proxy and the trace file
    // "c:\ysfplog-2.txt". A database error shows the error text in an error
    // box and ends the loading; what was not loaded keeps its value.
    void LoadParameters(ClientSettings& s, const plat::Registry& reg);

    // The engine's handle (benchmarks and tests).
    sqlite3* Handle() const { return db_; }

private:
    sqlite3_stmt* Prepare(const std::string& sql);
    void FinalizeAll();

    sqlite3* db_ = nullptr;
    std::string file_;
    std::map<std::string, sqlite3_stmt*> stmts_;
    int matches_ = 0;
    int64_t firstRow_ = 0;
    std::string storeError_;
};

} // namespace tarvik

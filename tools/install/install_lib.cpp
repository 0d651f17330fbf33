#include "install_lib.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace tarvik::install {

const char* const kSchemaSql = R"sql(
CREATE TABLE RZ_YSFP_MX (
  fpdm TEXT, fphm TEXT, jqbh TEXT, kprq TEXT, cyr TEXT, zgsw TEXT, shr TEXT, fhr TEXT,
  kpdw TEXT, dkdw TEXT, skm TEXT, fpid TEXT, ysfpid TEXT,
  yfxj REAL, kjse REAL, fplx TEXT, rzjg INTEGER, rzsj TEXT, rzyf TEXT,
  tjcs INTEGER DEFAULT 0);
CREATE INDEX RZ_YSFP_MX_skm ON RZ_YSFP_MX (skm);
CREATE INDEX RZ_YSFP_MX_ysfpid ON RZ_YSFP_MX (ysfpid);
CREATE INDEX RZ_YSFP_MX_fpdm_fphm ON RZ_YSFP_MX (fpdm, fphm);
CREATE TABLE RZ_QYINFO (
  NSRSBH TEXT, NSRMC TEXT, ADDR TEXT, TELNO TEXT, BANK TEXT, YHZH TEXT, SWJGDM TEXT, SWJGMC TEXT);
CREATE TABLE RZ_NET_PARA (
  SERVER TEXT, PROXY TEXT, DIALUP TEXT, SJHOME TEXT, SJGGDZ TEXT,
  PORT INTEGER, XPORT INTEGER, ONLINE INTEGER, HANGUP INTEGER, INTIME INTEGER,
  RZAUTO INTEGER, AUTOF1 INTEGER);
)sql";

namespace {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

Db openDb(const std::string& file, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK)
        throw InstallError(file + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

void exec(sqlite3* db, const std::string& file, const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string text = msg ? msg : sqlite3_errmsg(db);
        sqlite3_free(msg);
        throw InstallError(file + ": " + text);
    }
}

// Prepared insert with text and integer values bound in order.
struct Value {
    bool isText;
    std::string text;
    int64_t number;
};

void insertRow(const std::string& file, const char* sql, const std::vector<Value>& values) {
    Db db = openDb(file, SQLITE_OPEN_READWRITE);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql, -1, &st, nullptr) != SQLITE_OK)
        throw InstallError(file + ": " + sqlite3_errmsg(db.get()));
    int i = 1;
    for (const auto& v : values) {
        if (v.isText)
            sqlite3_bind_text(st, i++, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_int64(st, i++, v.number);
    }
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw InstallError(file + ": " + sqlite3_errmsg(db.get()));
}

Value t(const std::string& s) { return {true, s, 0}; }
Value n(int64_t v) { return {false, {}, v}; }

} // namespace

void CreateDatabase(const std::string& file, bool force) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(file, ec)) {
        if (!force)
            throw InstallError(file + ": the database exists already (use --force to replace it)");
        // The new database is built beside the old one and replaces it only when complete.
    }
    const fs::path target(file);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) throw InstallError(target.parent_path().string() + ": " + ec.message());
    }
    const std::string temp = file + ".new";
    fs::remove(temp, ec);
    try {
        Db db = openDb(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        exec(db.get(), temp, "BEGIN");
        exec(db.get(), temp, kSchemaSql);
        exec(db.get(), temp, "COMMIT");
    } catch (...) {
        fs::remove(temp, ec);
        throw;
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw InstallError(file + ": " + ec.message());
    }
}

void InsertEnterprise(const std::string& file, const EnterpriseRow& r) {
    insertRow(file,
              "INSERT INTO RZ_QYINFO (NSRSBH, NSRMC, ADDR, TELNO, BANK, YHZH, SWJGDM, SWJGMC) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              {t(r.nsrsbh), t(r.nsrmc), t(r.addr), t(r.telno), t(r.bank), t(r.yhzh), t(r.swjgdm),
               t(r.swjgmc)});
}

void InsertNetwork(const std::string& file, const NetworkRow& r) {
    insertRow(file,
              "INSERT INTO RZ_NET_PARA (SERVER, PROXY, DIALUP, SJHOME, SJGGDZ, PORT, XPORT, ONLINE, "
              "HANGUP, INTIME, RZAUTO, AUTOF1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {t(r.server), t(r.proxy), t(r.dialup), t(r.sjhome), t(r.sjggdz), n(r.port),
               n(r.xport), n(r.online), n(r.hangup), n(r.intime), n(r.rzauto), n(r.autof1)});
}

void WriteRegistryValues(const std::string& registryFile, const RegistryValues& v) {
    plat::Registry reg(registryFile);
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P";
    reg.createKey(key);
    reg.writeString(key, "Path", v.path);
    reg.writeString(key, "YSSubServer", v.ysSubServer);
    reg.writeString(key, "UseName", v.userName);
    reg.writeString(key, "PassWord", v.passWord);
    reg.writeString(key, "DefaultServer", v.defaultServer);
    reg.writeString(key, "ServiceAccount", v.serviceAccount);
    reg.writeString(key, "ServicePassword", v.servicePassword);
    reg.save();
    // Passwords live in this file: owner only, also when it existed before.
    const std::string resolved = plat::resolvePath(registryFile);
    if (::chmod(resolved.c_str(), 0600) != 0)
        throw InstallError(resolved + ": cannot restrict the file to its owner");
}

void WriteSigningIni(const std::string& programFolder, const std::string& area) {
    const std::string file = programFolder + "Sarnic.ini";
    if (!plat::writeProfileString("RzSetup", "Area", area, file))
        throw InstallError(file + ": cannot write");
}

std::string StripTrailingSeparators(std::string folder) {
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) {
        // Keep "c:\" as a drive root.
        if (folder.size() == 3 && folder[1] == ':') break;
        folder.pop_back();
    }
    return folder;
}

} // namespace tarvik::install

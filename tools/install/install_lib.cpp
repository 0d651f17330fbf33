/*
 * Writes the pieces of a client installation: the SQLite database, the registry values, the
 * service key and the signing ini file. The pieces do not share state in memory; each function
 * opens its own file, does its work and reports failure by throwing InstallError. CreateDatabase
 * has to come before the two insert functions, which open only an existing file. A key passes from
 * ReadServiceKeyPem or ParseHexNumber, as big-endian bytes, through CheckServiceKey to
 * WriteServiceKey. The functions here that write the registry file end with RestrictToOwner.
 */
#include "install_lib.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "serverkey.h"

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
    // sqlite3_open_v2 usually hands out a handle even when it fails. It is owned before rc is
    // looked at, so that it gets closed on the throw; it is null only when SQLite had no memory
    // for it, hence the fallback to sqlite3_errstr.
    Db db(raw);
    if (rc != SQLITE_OK)
        throw InstallError(file + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    // A lock held by another process is waited for up to 5000 ms before a statement fails as busy.
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

void exec(sqlite3* db, const std::string& file, const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        // The message is copied before sqlite3_free releases it.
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

// Opens the database for this one row and closes it on return. Without SQLITE_OPEN_CREATE a
// missing file is an error rather than a new, empty database. The values must stand in the order
// of the column list in sql, since they are matched to the question marks by position alone.
void insertRow(const std::string& file, const char* sql, const std::vector<Value>& values) {
    Db db = openDb(file, SQLITE_OPEN_READWRITE);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql, -1, &st, nullptr) != SQLITE_OK)
        throw InstallError(file + ": " + sqlite3_errmsg(db.get()));
    // SQLite counts parameters from 1.
    int i = 1;
    for (const auto& v : values) {
        if (v.isText)
            sqlite3_bind_text(st, i++, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_int64(st, i++, v.number);
    }
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    // An INSERT without a result ends in SQLITE_DONE; any other code is a failure.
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
    // Everything is built under this name, so an existing database stays usable until the rename.
    // A leftover from an interrupted run is removed first, because CREATE TABLE would fail on
    // tables that are already there.
    const std::string temp = file + ".new";
    fs::remove(temp, ec);
    try {
        // The handle lives only inside the try block: it is closed before the rename below, and on
        // an exception before the catch removes the file.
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

// Works on the resolved Linux path, as chmod knows nothing of system paths such as "c:\...". The
// file must exist by now, so callers save first.
void RestrictToOwner(const std::string& registryFile) {
    const std::string resolved = plat::resolvePath(registryFile);
    if (::chmod(resolved.c_str(), 0600) != 0)
        throw InstallError(resolved + ": cannot restrict the file to its owner");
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
    // An empty optional leads to no write at all, unlike the strings above, which are written even
    // when empty.
    if (v.postTimeoutMs) reg.writeDword(key, "PostTimeout", *v.postTimeoutMs);
    if (v.postConnectTimeoutMs) reg.writeDword(key, "PostConnectTimeout", *v.postConnectTimeoutMs);
    if (v.postCaFile) reg.writeString(key, "PostCaFile", *v.postCaFile);
    if (v.signCert) reg.writeString(key, "SignCert", *v.signCert);
    if (v.signKey) reg.writeString(key, "SignKey", *v.signKey);
    reg.save();
    RestrictToOwner(registryFile);
}

namespace {

// Takes the oldest queued error, which is closest to the cause, and drops the rest so that they do
// not show up in a later message. An empty queue means that OpenSSL itself reported nothing, hence
// the fixed text.
std::string opensslError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) return "not an RSA public key";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// BN_num_bytes gives the shortest length, so there are no leading zero bytes and the size can be
// compared directly with the limit in CheckServiceKey. The number 65537 becomes 01 00 01.
std::vector<uint8_t> bytesOf(const BIGNUM* n) {
    std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

} // namespace

ServiceKey ReadServiceKeyPem(const std::string& file) {
    std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) throw InstallError(file + ": cannot read");
    EVP_PKEY* pkey = nullptr;
    // Public keys only: a private key file is refused rather than read.
    std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)> dctx(
        OSSL_DECODER_CTX_new_for_pkey(&pkey, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr),
        &OSSL_DECODER_CTX_free);
    if (!dctx || !OSSL_DECODER_from_fp(dctx.get(), f.get()) || !pkey)
        throw InstallError(file + ": no RSA public key in PEM form (" + opensslError() + ")");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(pkey, &EVP_PKEY_free);
    // Both start as null because the second call is skipped when the first fails; BN_free accepts
    // null, so one clean-up serves both outcomes.
    BIGNUM *n = nullptr, *e = nullptr;
    const bool ok = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) == 1;
    ServiceKey out;
    if (ok) {
        out.modulus = bytesOf(n);
        out.exponent = bytesOf(e);
    }
    BN_free(n);
    BN_free(e);
    if (!ok) throw InstallError(file + ": " + opensslError());
    return out;
}

// Strips the prefix and leading zeros, then turns pairs of digits into bytes. "0x10001" becomes
// "10001", is padded to "010001" and yields 01 00 01. Empty text, a foreign character and the
// number zero are each refused, so the result has at least one byte and its first byte is not
// zero.
std::vector<uint8_t> ParseHexNumber(const std::string& text, const std::string& what) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (digits.empty()) throw InstallError(what + ": no hexadecimal digits");
    for (char c : digits)
        if (value(c) < 0) throw InstallError(what + ": \"" + text + "\" is not a hexadecimal number");
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) throw InstallError(what + ": the number is zero");
    digits.erase(0, first);
    // Pairs are read from the left, so an odd count needs a zero in front; without it the digits
    // would pair up wrongly and the last one would lack a partner.
    if (digits.size() % 2) digits.insert(0, "0");
    std::vector<uint8_t> out;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(value(digits[i]) << 4 | value(digits[i + 1])));
    return out;
}

void CheckServiceKey(const ServiceKey& key) {
    if (key.modulus.empty() || key.exponent.empty()) throw InstallError("the service key is incomplete");
    // 264 bits are 33 bytes of 8 bits. A common 2048-bit key has 256 bytes and is refused here.
    if (key.modulus.size() > 33)
        throw InstallError("the service key's modulus has " + std::to_string(key.modulus.size() * 8) +
                           " bits; the client takes at most 264");
    if (key.exponent.size() > 33) throw InstallError("the service key's exponent is longer than 33 bytes");
}

void WriteServiceKey(const std::string& registryFile, const ServiceKey& key) {
    CheckServiceKey(key);
    std::string error;
    if (!WriteServerKey(key.modulus, key.exponent, &error, registryFile)) throw InstallError(error);
    RestrictToOwner(registryFile);
}

// The file name is appended directly, so programFolder must already end with a separator.
void WriteSigningIni(const std::string& programFolder, const std::string& area) {
    const std::string file = programFolder + "Sarnic.ini";
    if (!plat::writeProfileString("RzSetup", "Area", area, file))
        throw InstallError(file + ": cannot write");
}

// Removes separators one by one: "c:\data\\" ends as "c:\data". A lone "/" stays because of the
// size test, so text that is not empty never becomes empty.
std::string StripTrailingSeparators(std::string folder) {
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) {
        // Keep "c:\" as a drive root.
        if (folder.size() == 3 && folder[1] == ':') break;
        folder.pop_back();
    }
    return folder;
}

} // namespace tarvik::install

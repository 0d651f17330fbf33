// What an installation of the client needs on disk: the local database with
// its three tables, the registry values, the service's public key and the
// ini file "Sarnic.ini".
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvik::install {

struct InstallError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct EnterpriseRow {  // RZ_QYINFO
    std::string nsrsbh, nsrmc, addr, telno, bank, yhzh, swjgdm, swjgmc;
};

struct NetworkRow {  // RZ_NET_PARA
    std::string server, proxy, dialup, sjhome, sjggdz;
    int port = 80, xport = 0, online = 0, hangup = 0, intime = 0, rzauto = 0, autof1 = 0;
};

// Tables RZ_YSFP_MX (with its indexes), RZ_QYINFO and RZ_NET_PARA.
extern const char* const kSchemaSql;

// Creates the database file (a Linux path) with the schema. An existing file
// is an error unless force, which replaces it. Throws InstallError.
void CreateDatabase(const std::string& file, bool force);
// Appends one row. Throws InstallError.
void InsertEnterprise(const std::string& file, const EnterpriseRow& row);
void InsertNetwork(const std::string& file, const NetworkRow& row);

struct RegistryValues {  // under HKEY_LOCAL_MACHINE\SOFTWARE\TELM_c_P
    std::string path;    // data folder without trailing backslash
    std::string ysSubServer, userName, passWord;
    std::string defaultServer, serviceAccount, servicePassword;
    // Written only when given: absent values keep their defaults.
    std::optional<uint32_t> postTimeoutMs, postConnectTimeoutMs;  // PostTimeout, PostConnectTimeout
    std::optional<std::string> postCaFile, signCert, signKey;      // PostCaFile, SignCert, SignKey
};

// Writes the values into the registry file (created when missing) and makes
// it readable by its owner only. Throws InstallError (or plat::RegistryError
// for a malformed file, which is left as it is).
void WriteRegistryValues(const std::string& registryFile, const RegistryValues& v);

// The registry file holds passwords: readable by its owner only, also when it
// existed before. Throws InstallError.
void RestrictToOwner(const std::string& registryFile);

// The authentication service's RSA public key, big-endian bytes without
// leading zeros.
struct ServiceKey {
    std::vector<uint8_t> modulus, exponent;
};

// The public key in a PEM file: "PUBLIC KEY" (SubjectPublicKeyInfo) or "RSA
// PUBLIC KEY" (PKCS#1). Throws InstallError for anything else; a private
// key file is not read.
ServiceKey ReadServiceKeyPem(const std::string& file);

// A number in hexadecimal digits ("0x" allowed) as big-endian bytes. Throws
// InstallError naming `what`.
std::vector<uint8_t> ParseHexNumber(const std::string& text, const std::string& what);

// Throws InstallError when the client cannot use the key: a modulus of more
// than 264 bits (33 bytes) or an exponent of more than 33 bytes.
void CheckServiceKey(const ServiceKey& key);

// Stores the key where the client reads it (registry value "ServerKey",
// scrambled as the client keeps it). The client takes moduli of at most 264
// bits (33 bytes). Throws InstallError.
void WriteServiceKey(const std::string& registryFile, const ServiceKey& key);

// "[RzSetup] Area=..." into programFolder + "Sarnic.ini". Throws InstallError.
void WriteSigningIni(const std::string& programFolder, const std::string& area);

// Data folder as given, without trailing separators ("c:\data\" -> "c:\data").
std::string StripTrailingSeparators(std::string folder);

} // namespace tarvik::install

/*
 * Tests where the client's settings come from and which source wins: command line, registry,
 * database tables and system proxy. Other tests run the install tool as a child process and read
 * its results back with the client's own functions, so the two must agree on names and places.
 * Both sides meet in the temporary root of TempInstall, whose environment variables the child
 * inherits. A test that opens the database must first create it, through Install or through the
 * tool.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "config.h"
#include "db_fixture.h"
#include "dbmodu.h"
#include "platform/gbk.h"
#include "platform/profile.h"
#include "serverkey.h"

namespace tarvik {
namespace {

// The same number goes into the enterprise row and into the expected values; the tool's demo
// installation uses it as well.
std::string S() { return "110101999999999"; }

class CoreConfig : public test::TempInstall {
public:
    // The file TARVIK_REGISTRY names, so the install tool writes the one that is read here.
    std::string RegFile() { return (root / "registry.reg").string(); }
    // The trace is written in GBK while the expected texts in this source are UTF-8, so it is
    // converted before comparing.
    std::string Trace2() { return plat::gbkToUtf8(ReadFile(plat::resolvePath("c:\\ysfplog-2.txt"))); }
};

TEST_F(CoreConfig, DataFolderFromCommandLineOrRegistry) {
    plat::Registry reg(RegFile());
    reg.writeString(kClientKey, "Path", "X:\\OTHER");
    // The first argument wins over the registry. It is put in lower case and otherwise left alone,
    // while a registry path keeps its case and gets a closing backslash.
    EXPECT_EQ(DataFolderFromArgs({"D:\\DATA\\", "more"}, reg), "d:\\data\\");
    EXPECT_EQ(DataFolderFromArgs({"D:\\DATA"}, reg), "d:\\data");
    EXPECT_EQ(DataFolderFromArgs({}, reg), "X:\\OTHER\\");
    reg.writeString(kClientKey, "Path", "");
    EXPECT_EQ(DataFolderFromArgs({}, reg), "");
    EXPECT_EQ(DataFolderFromArgs({}, plat::Registry(RegFile())), "");  // no key at all
}

// The folder is DATA on disk, but the argument arrives as d:\data\. Linux file names are
// case-sensitive, so Open has to match the folder without regard to case.
TEST_F(CoreConfig, LoweredArgumentStillFindsTheFolder) {
    // Set before Install, which creates the database at dbPath.
    dbPath = (root / "drives" / "d" / "DATA" / "RzNsr9x.mdb").string();
    Install();
    plat::Registry reg(RegFile());
    Tdbm dbm;
    ASSERT_TRUE(dbm.Open(DataFolderFromArgs({"D:\\DATA\\"}, reg)));
    EXPECT_EQ(dbm.DatabaseFile(), "d:\\data\\RzNsr9x.mdb");
}

TEST_F(CoreConfig, RegistrySettings) {
    {
        // The block ends this Registry before the file is opened again, so hasKey below looks at
        // what reached the file.
        plat::Registry reg(RegFile());
        ClientSettings s;
        s.server = "http://built.in";
        ReadRegistrySettings(s, reg);  // creates the key
        EXPECT_EQ(s.server, "http://built.in");
        EXPECT_EQ(s.ysSubServer, "");
    }
    plat::Registry saved(RegFile());
    EXPECT_TRUE(saved.hasKey(kClientKey));
    // Present but empty, which must count the same as absent: the value set in s before reading
    // has to survive.
    saved.writeString(kClientKey, "YSSubServer", "");
    saved.writeString(kClientKey, "UseName", "op01");
    saved.writeString(kClientKey, "PassWord", "secret");
    saved.writeString(kClientKey, kDefaultServerValue, "http://tax.example:80");
    saved.writeString(kClientKey, kServiceAccountValue, "acct");
    saved.writeString(kClientKey, kServicePasswordValue, "pw");
    ClientSettings s;
    s.ysSubServer = "kept";
    ReadRegistrySettings(s, saved);
    EXPECT_EQ(s.ysSubServer, "kept");  // empty value: default stays
    EXPECT_EQ(s.userName, "op01");
    EXPECT_EQ(s.passWord, "secret");
    EXPECT_EQ(s.server, "http://tax.example:80");
    EXPECT_EQ(s.serviceAccount, "acct");
    EXPECT_EQ(s.servicePassword, "pw");
}

TEST_F(CoreConfig, SigningArea) {
    // The closing slash matters, since the ini file's name is appended directly.
    const std::string folder = (root / "prog").string() + "/";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(ReadSigningArea(folder), "");
    ASSERT_TRUE(plat::writeProfileString("RzSetup", "Area", "JX", folder + "Sarnic.ini"));
    EXPECT_EQ(ReadSigningArea(folder), "JX");
    ASSERT_TRUE(plat::writeProfileString("RzSetup", "Area", "ABCDEFGHIJ", folder + "Sarnic.ini"));
    // The area is cut to seven characters: ABCDEFGHIJ gives ABCDEFG. A missing file gave an empty
    // area above.
    EXPECT_EQ(ReadSigningArea(folder), "ABCDEFG");
}

TEST_F(CoreConfig, ParametersFromTheTables) {
    install::EnterpriseRow e{S(), "演示运输企业", "addr", "tel", "bank", "acct", "144", "name"};
    install::NetworkRow n;
    n.server = "http://10.0.0.1:7001";
    n.proxy = "dbproxy";
    n.xport = 3128;
    n.intime = 1;
    Install(&e, &n);
    Tdbm dbm;
    ASSERT_TRUE(dbm.Open(dataFolder));
    ClientSettings s;
    // A built-in default that the server in the network row has to replace.
    s.server = "http://built.in";
    dbm.LoadParameters(s, plat::Registry(RegFile()));
    EXPECT_EQ(s.nsrsbh, S());
    EXPECT_EQ(s.nsrmc, "演示运输企业");
    EXPECT_EQ(s.server, "http://10.0.0.1:7001");
    EXPECT_EQ(s.proxyHost, "dbproxy");
    EXPECT_EQ(s.proxyPort, 3128);
    EXPECT_TRUE(s.realTime());
    // The whole trace is compared, so the order of the loading steps is fixed too, along with the
    // record count before the enterprise's values.
    EXPECT_EQ(Trace2(), "false\ntrue\nRecordCount = 1\nNSRSBH = " + S() + "\nszNsrmc = 演示运输企业\n");
    EXPECT_TRUE(rec.messages.empty());
}

// The system proxy goes over the one in the network row, but only when it is enabled and reads as
// host:port. Every other case has to fall back to dbproxy and 3128.
TEST_F(CoreConfig, SystemProxy) {
    install::NetworkRow n;
    n.proxy = "dbproxy";
    n.xport = 3128;
    Install(nullptr, &n);
    Tdbm dbm;
    ASSERT_TRUE(dbm.Open(dataFolder));
    const std::string key = kInternetSettingsKey;
    struct Case {
        const char* name;
        std::optional<uint32_t> enable;
        std::optional<std::string> server;
        const char* env;
        std::string host;
        unsigned short port;
    } cases[] = {
        {"enabled host:8080", 1, "proxy.corp:8080", nullptr, "proxy.corp", 8080},
        {"disabled", 0, "proxy.corp:8080", nullptr, "dbproxy", 3128},
        {"no ProxyEnable", std::nullopt, "proxy.corp:8080", nullptr, "dbproxy", 3128},
        {"no colon", 1, "proxy.corp", nullptr, "dbproxy", 3128},
        {"port not a number", 1, "proxy.corp:80;https=x", nullptr, "dbproxy", 3128},
        {"key present, environment ignored", 0, std::nullopt, "http://envproxy:9000/", "dbproxy", 3128},
    };
    // Each case has a registry file of its own, registry.reg0 and so on, so a value that one case
    // leaves out cannot come from the case before.
    for (const auto& c : cases) {
        plat::Registry reg(RegFile() + std::to_string(&c - cases));
        // Created even when no value follows: the key's presence alone keeps the environment from
        // being asked, as the last case shows.
        reg.createKey(key);
        if (c.enable) reg.writeDword(key, "ProxyEnable", *c.enable);
        if (c.server) reg.writeString(key, "ProxyServer", *c.server);
        if (c.env) setenv("http_proxy", c.env, 1);
        ClientSettings s;
        dbm.LoadParameters(s, reg);
        // Removed straight after loading so that it does not reach the next case.
        unsetenv("http_proxy");
        EXPECT_EQ(s.proxyHost, c.host) << c.name;
        EXPECT_EQ(s.proxyPort, c.port) << c.name;
    }
    // Without stored Internet Settings the environment stands for the system proxy.
    setenv("HTTP_PROXY", "http://user@envproxy:9000/", 1);
    // The cases wrote only to the numbered files, so this registry has no Internet Settings. From
    // the address just the host and port are kept; the scheme, the user part and the closing slash
    // are dropped.
    ClientSettings s;
    dbm.LoadParameters(s, plat::Registry(RegFile()));
    unsetenv("HTTP_PROXY");
    EXPECT_EQ(s.proxyHost, "envproxy");
    EXPECT_EQ(s.proxyPort, 9000);
}

TEST_F(CoreConfig, EmptyTablesKeepDefaults) {
    Install();
    Tdbm dbm;
    ASSERT_TRUE(dbm.Open(dataFolder));
    ClientSettings s;
    s.server = "http://built.in";
    dbm.LoadParameters(s, plat::Registry(RegFile()));
    EXPECT_EQ(s.nsrsbh, "");
    EXPECT_EQ(s.server, "http://built.in");
    EXPECT_FALSE(s.realTime());
    // With no enterprise row the trace ends after the count.
    EXPECT_EQ(Trace2(), "false\ntrue\nRecordCount = 0\n");
}

// The enterprise table fails before the network row is applied, so its server must not show up in
// the settings. The operator gets a single error message that names the table.
TEST_F(CoreConfig, DatabaseErrorEndsTheLoading) {
    install::NetworkRow n;
    n.server = "http://10.0.0.1:7001";
    Install(nullptr, &n);
    Tdbm dbm;
    ASSERT_TRUE(dbm.Open(dataFolder));
    // Dropped only after Open has succeeded, through a second connection, so the failure falls
    // into LoadParameters.
    Exec("DROP TABLE RZ_QYINFO");
    ClientSettings s;
    s.server = "http://built.in";
    dbm.LoadParameters(s, plat::Registry(RegFile()));
    EXPECT_EQ(s.server, "http://built.in");
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].icon, plat::MsgIcon::Error);
    EXPECT_EQ(rec.messages[0].caption, "");
    EXPECT_NE(rec.messages[0].text.find("RZ_QYINFO"), std::string::npos);
}

// Input comes from /dev/null unless a file is given, so an option that reads a password finds no
// line instead of waiting at the terminal. Only the input path is quoted here; callers quote paths
// in args that may hold spaces.
int RunInstall(const std::string& args, const std::string& input = "/dev/null") {
    const std::string cmd =
        std::string(TARVIK_INSTALL_EXE) + " " + args + " <'" + input + "' >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CoreConfig, InstallToolMakesWhatTheClientReads) {
    const std::string prog = (root / "prog").string() + "/";
    std::filesystem::create_directories(prog);
    ASSERT_EQ(RunInstall("--demo --area JX --program-folder " + prog), 0);
    EXPECT_NE(RunInstall("--demo --program-folder " + prog), 0);  // database exists
    // --force replaces the database that stopped the run before, and --intime 0 is what makes
    // realTime false below.
    ASSERT_EQ(RunInstall("--demo --force --intime 0 --program-folder " + prog), 0);

    struct stat st {};
    ASSERT_EQ(::stat(RegFile().c_str(), &st), 0);
    // Readable by the owner only, as the file holds passwords.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    plat::Registry reg(RegFile());
    const std::string folder = DataFolderFromArgs({}, reg);
    EXPECT_EQ(folder, "c:\\rzdata\\");
    ClientSettings s;
    // The registry is read before the tables, because LoadParameters puts the table's server over
    // the one already in s.
    ReadRegistrySettings(s, reg);
    Tdbm dbm;
    ASSERT_TRUE(dbm.Open(folder));
    dbm.LoadParameters(s, reg);
    EXPECT_EQ(s.nsrsbh, "110101999999999");
    EXPECT_EQ(s.server, "http://127.0.0.1:8089");
    EXPECT_FALSE(s.realTime());
    EXPECT_EQ(s.serviceAccount, "demo");
    EXPECT_EQ(ReadSigningArea(prog), "");  // --area not given the second time
}

// The folder name has a space and is given with a closing slash; the registry keeps it without the
// slash, and DataFolderFromArgs must still lead to the database.
TEST_F(CoreConfig, InstallToolTakesALinuxDataFolder) {
    const std::string data = (root / "linux data").string();
    const std::string prog = (root / "prog").string();
    std::filesystem::create_directories(prog);
    ASSERT_EQ(RunInstall("--data-folder '" + data + "/' --nsrsbh 1234 --program-folder '" + prog + "'"), 0);
    EXPECT_TRUE(std::filesystem::exists(data + "/RzNsr9x.mdb"));
    plat::Registry reg(RegFile());
    EXPECT_EQ(reg.readString(kClientKey, "Path"), data);
    Tdbm dbm;
    ASSERT_TRUE(dbm.Open(DataFolderFromArgs({}, reg)));
    ClientSettings s;
    dbm.LoadParameters(s, reg);
    EXPECT_EQ(s.nsrsbh, "1234");
    // The ini file is written even when no --area is given.
    EXPECT_TRUE(std::filesystem::exists(prog + "/Sarnic.ini"));

    // Passwords from standard input.
    const std::string input = (root / "secrets").string();
    // Each "-" takes one line, the operator's password first and the service password second. The
    // space inside the first must be kept.
    std::ofstream(input) << "op secret\nsvc pw\n";
    ASSERT_EQ(RunInstall("--force --data-folder '" + data + "' --program-folder '" + prog +
                             "' --password - --service-password -",
                         input),
              0);
    EXPECT_EQ(RunInstall("--force --data-folder '" + data + "' --password -"), 2);  // no line
    // Read after the refused run, so this also shows that the refusal left the stored passwords as
    // they were.
    plat::Registry again(RegFile());
    EXPECT_EQ(again.readString(kClientKey, "PassWord"), "op secret");
    EXPECT_EQ(again.readString(kClientKey, kServicePasswordValue), "svc pw");
}

// Bad use ends with status 2 before a database is made. Among the cases, 70000 is beyond the
// highest port, 65535, and the area has more than the seven characters the client reads.
TEST_F(CoreConfig, InstallToolRefusesBadArguments) {
    const char* bad[] = {"", "--nsrsbh 1", "--data-folder", "--demo --xport 70000",
                         "--demo --intime x", "--demo --bogus", "--demo stray",
                         "--demo --area TOOLONGAREA"};
    for (const char* args : bad) EXPECT_EQ(RunInstall(args), 2) << args;
    EXPECT_EQ(RunInstall("--help"), 0);
    EXPECT_FALSE(std::filesystem::exists(plat::resolvePath("c:\\rzdata\\RzNsr9x.mdb")));
}

// One 256-bit public key (modulus C3A5...6779, exponent 65537) in both PEM forms.
const char* const kKeyModulusHex = "c3a5f1e7b2d4968a0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566779";
const char* const kPublicKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MDwwDQYJKoZIhvcNAQEBBQADKwAwKAIhAMOl8eey1JaKDx4tPEtaaXiHlqW0w9Lh\n"
    "8AESIzRFVmd5AgMBAAE=\n"
    "-----END PUBLIC KEY-----\n";
// The PKCS#1 form holds just modulus and exponent, while the form above wraps them together with
// an algorithm identifier. Both must yield the same records.
const char* const kRsaPublicKeyPem =
    "-----BEGIN RSA PUBLIC KEY-----\n"
    "MCgCIQDDpfHnstSWig8eLTxLWml4h5altMPS4fABEiM0RVZneQIDAQAB\n"
    "-----END RSA PUBLIC KEY-----\n";
// A 512-bit key: too long for the client.
const char* const kLongKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBALWOh4SlnWOoOJ6XIw0jFZ4LNKuXpJ/m\n"
    "j9VGmb6p6pvCoj3uz5rh+XW9idxa77Ezhi27wSNLHrbj3Qmce6a0n8sCAwEAAQ==\n"
    "-----END PUBLIC KEY-----\n";

// Two digits for each byte up to length, so leading zeros stay visible and a 32-byte record gives
// 64 digits.
std::string Hex(const ServerKeyRecord& r) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < r.length; ++i) s += {d[r.value[i] >> 4], d[r.value[i] & 15]};
    return s;
}

TEST_F(CoreConfig, InstallToolInstallsTheServiceKeyAndPostTimeOuts) {
    const std::string prog = (root / "prog").string() + "/";
    std::filesystem::create_directories(prog);
    // The unnamed stream closes at the end of its statement, so the text is on disk before the
    // tool opens the file.
    auto file = [&](const char* name, const std::string& text) {
        const std::string path = (root / name).string();
        std::ofstream(path) << text;
        return path;
    };
    const std::string spki = file("spki.pem", kPublicKeyPem), pkcs1 = file("pkcs1.pem", kRsaPublicKeyPem);
    const std::string longKey = file("long.pem", kLongKeyPem), notPem = file("note.txt", "no key\n");
    // Ends in a space so that each case can be appended; --force lets the command be repeated.
    const std::string base = "--demo --force --program-folder " + prog + " ";

    // Refused before anything is written.
    const std::string refused[] = {
        "--service-key-pem " + longKey,
        "--service-key-pem " + notPem,
        "--service-key-pem " + (root / "missing.pem").string(),
        "--service-key-pem " + spki + " --service-key-modulus 0x0d",
        "--service-key-modulus 12g4",
        "--service-key-modulus 00",
        "--service-key-exponent 3",
        "--post-timeout 0",
        "--post-connect-timeout 1s",
    };
    // Besides unusable key files, this covers a key given in two ways, a modulus that is not
    // hexadecimal or is zero, an exponent alone, and time-outs that are zero or carry a unit.
    for (const auto& args : refused) EXPECT_EQ(RunInstall(base + args), 2) << args;
    // Has to stand before the successful runs, which do write this file.
    EXPECT_FALSE(std::filesystem::exists(RegFile()));

    const std::string installed[] = {
        "--service-key-pem " + spki,
        "--service-key-pem " + pkcs1,
        std::string("--service-key-modulus 0x") + kKeyModulusHex,
        std::string("--service-key-modulus ") + kKeyModulusHex + " --service-key-exponent 010001",
    };
    for (const auto& args : installed) {
        SCOPED_TRACE(args);
        // The file is removed and the records are forgotten for every form; otherwise one that
        // installs nothing could pass on the key of the form before.
        std::filesystem::remove(RegFile());
        ASSERT_EQ(RunInstall(base + args), 0);
        ForgetServerKeyRecords();
        ServerKeyRecord e, n;
        std::string error;
        ASSERT_TRUE(RestoreServerKeyRecords(e, n, &error, RegFile())) << error;
        EXPECT_EQ(Hex(n), kKeyModulusHex);
        // 58 zeros and 6 digits make 64, which is 32 bytes; 010001 is 65537.
        EXPECT_EQ(Hex(e), std::string(58, '0') + "010001");  // the exponent record is 32 bytes
    }
    ForgetServerKeyRecords();

    ASSERT_EQ(RunInstall(base + "--post-timeout 45000 --post-connect-timeout 5000 --post-ca-file /etc/ca.pem "
                                "--sign-cert /k/c.pem --sign-key /k/k.pem"),
              0);
    plat::Registry reg(RegFile());
    EXPECT_EQ(reg.readDword(kClientKey, "PostTimeout"), 45000u);
    EXPECT_EQ(reg.readDword(kClientKey, "PostConnectTimeout"), 5000u);
    EXPECT_EQ(reg.readString(kClientKey, "PostCaFile"), "/etc/ca.pem");
    EXPECT_EQ(reg.readString(kClientKey, "SignCert"), "/k/c.pem");
    EXPECT_EQ(reg.readString(kClientKey, "SignKey"), "/k/k.pem");
}

// Without the flag an existing file must survive the exception with its row intact; with it the
// database is made anew and the row is gone.
TEST_F(CoreConfig, CreateDatabaseKeepsAnExistingOne) {
    Install();
    Exec("INSERT INTO RZ_QYINFO (NSRSBH) VALUES ('keep')");
    EXPECT_THROW(install::CreateDatabase(dbPath, false), install::InstallError);
    EXPECT_EQ(Query("SELECT NSRSBH FROM RZ_QYINFO"), "keep");
    install::CreateDatabase(dbPath, true);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM RZ_QYINFO"), "0");
}

} // namespace
} // namespace tarvik

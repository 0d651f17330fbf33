// tarvik-install: makes an installation of the client: the data folder with
// the local database and its tables, the registry values, the service's
// public key and "Sarnic.ini"; puts a driver into the program folder's
// driver slot "Brindle.dll".
#include <getopt.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "driver_slot.h"
#include "install_lib.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace {

using namespace tarvik::install;

// The caller picks the stream: stdout for --help, stderr after a usage error. The whole text is
// the format string of fprintf, so a percent sign added to it would have to be doubled.
void usage(std::FILE* out) {
    std::fprintf(out,
        "Usage: tarvik-install [options]\n"
        "       tarvik-install --driver NAME [--program-folder DIR] [driver options]\n"
        "Creates the client's data folder with the database \"RzNsr9x.mdb\", its registry\n"
        "values and \"Sarnic.ini\"; with --driver also, or alone on an existing\n"
        "installation (then only the driver slot changes), puts a driver into the\n"
        "program folder's driver slot \"Brindle.dll\".\n\n"
        "  --data-folder DIR        data folder (system path such as c:\\rzdata or a Linux path);\n"
        "                           required unless --demo (default then c:\\rzdata)\n"
        "  --program-folder DIR     folder for Sarnic.ini and the driver slot (default: this\n"
        "                           program's folder)\n"
        "  --registry FILE          registry file (default: $TARVIK_REGISTRY or\n"
        "                           ~/.config/tarvik/registry.reg)\n"
        "  --nsrsbh NUMBER          enterprise taxpayer number\n"
        "  --nsrmc NAME             enterprise name\n"
        "  --swjgdm CODE            tax authority code\n"
        "  --server URL             authentication server address (RZ_NET_PARA.SERVER)\n"
        "  --proxy HOST             proxy host\n"
        "  --xport PORT             proxy port (0-65535)\n"
        "  --intime N               1 real-time authentication, 0 batch\n"
        "  --ys-sub-server URL      transport invoice acceptance address (YSSubServer)\n"
        "  --user CODE              operator code (UseName)\n"
        "  --password TEXT          operator password (PassWord); \"-\" reads a line from\n"
        "                           standard input (keeps it out of the process list)\n"
        "  --default-server URL     built-in server address (DefaultServer)\n"
        "  --service-account CODE   service account code (ServiceAccount)\n"
        "  --service-password TEXT  service account password (ServicePassword); \"-\" as above\n"
        "  --service-key-pem FILE   the authentication service's RSA public key from a PEM\n"
        "                           file (\"PUBLIC KEY\" or \"RSA PUBLIC KEY\"; ServerKey)\n"
        "  --service-key-modulus HEX   the same key from its modulus in hexadecimal digits\n"
        "  --service-key-exponent HEX  and its public exponent (default 10001, that is 65537)\n"
        "  --post-timeout MS        longest time of one authentication post in milliseconds\n"
        "                           (PostTimeout; default 30000)\n"
        "  --post-connect-timeout MS   longest time to connect to the service in milliseconds\n"
        "                           (PostConnectTimeout; default 10000)\n"
        "  --post-ca-file FILE      certificates (PEM) that an https service is checked\n"
        "                           against instead of the system's (PostCaFile)\n"
        "  --sign-cert FILE         signing certificate (PEM) of the request (SignCert)\n"
        "  --sign-key FILE          its private key (PEM) (SignKey)\n"
        "  --area CODE              signing area, at most 7 characters (Sarnic.ini)\n"
        "  --force                  replace an existing database\n"
        "  --demo                   demo profile (local simulator on http://127.0.0.1:8089);\n"
        "                           options given as well override it\n"
        "  --help                   this text\n\n"
        "Driver slot:\n"
        "  --driver NAME            corvane, brindle or pellamy: copies the driver into\n"
        "                           the slot (replacing what is there) and the files it\n"
        "                           needs that the program folder lacks\n"
        "  --drivers-folder DIR     where Corvane.dll, Pellamy.dll and the recognition\n"
        "                           components are (default: this program's folder)\n"
        "  --vat-folder DIR         where the VAT build Brindle.dll and its files are\n"
        "                           (default: this program's folder/../vat)\n"
        "  --pellamy-folder DIR     folder of the second vendor's OxScan.dll (registry value\n"
        "                           \"System Directory\" read by Pellamy)\n"
        "The client takes only a driver with all seven entry points, Corvane: with\n"
        "Brindle or Pellamy in the slot it says \"初始化识别软件时出错！\"; these two\n"
        "serve other callers of the driver API.\n\n"
        "The README's \"Settings\" section lists every setting the programs read.\n");
}

// Accepts decimal text only when strtol consumed all of it and the value lies in lo to hi; on
// failure out keeps its old value. "80x" stops at the "x" and is refused. Empty text stops at its
// own end, just as a complete number does, and therefore needs the separate test.
bool parseInt(const char* text, long lo, long hi, int& out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || errno || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// "-" stands for one line of standard input.
bool secretValue(const char* arg, std::optional<std::string>& out) {
    if (std::string(arg) != "-") {
        out = arg;
        return true;
    }
    std::string line;
    // Each call takes the next line, so with "-" for both passwords the lines are expected in the
    // order of the options on the command line. An empty line is accepted as an empty value; only
    // the end of input before any character fails.
    if (!std::getline(std::cin, line)) return false;
    // Input with Windows line ends would otherwise leave a carriage return at the end of the
    // password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out = line;
    return true;
}

} // namespace

// Runs in stages: collect the options, fill in demo values, check combinations, read the key, plan
// the driver slot, and only then write. A new check belongs before the writing stage. The exit
// status is 2 for a bad command line or key, 1 when driver files are missing or a write fails, and
// 0 otherwise, also when warnings were printed.
int main(int argc, char** argv) {
    enum {
        // The values start at 1000 to stay clear of the "?" that getopt_long returns for an error.
        // Their order matters: the range from kData up to but not including kHelp marks
        // installation options in the loop below, while the driver options come after kHelp. A new
        // option must be added on the side where it belongs.
        kData = 1000, kProgram, kRegistry, kNsrsbh, kNsrmc, kSwjgdm, kServer, kProxy, kXport,
        kIntime, kSub, kUser, kPassword, kDefaultServer, kAccount, kAccountPassword, kArea,
        kKeyPem, kKeyModulus, kKeyExponent, kPostTimeout, kPostConnectTimeout, kPostCaFile,
        kSignCert, kSignKey, kForce, kDemo, kHelp, kDriver, kDriversFolder, kVatFolder, kPellamyFolder
    };
    static const option options[] = {
        {"data-folder", required_argument, nullptr, kData},
        {"program-folder", required_argument, nullptr, kProgram},
        {"registry", required_argument, nullptr, kRegistry},
        {"nsrsbh", required_argument, nullptr, kNsrsbh},
        {"nsrmc", required_argument, nullptr, kNsrmc},
        {"swjgdm", required_argument, nullptr, kSwjgdm},
        {"server", required_argument, nullptr, kServer},
        {"proxy", required_argument, nullptr, kProxy},
        {"xport", required_argument, nullptr, kXport},
        {"intime", required_argument, nullptr, kIntime},
        {"ys-sub-server", required_argument, nullptr, kSub},
        {"user", required_argument, nullptr, kUser},
        {"password", required_argument, nullptr, kPassword},
        {"default-server", required_argument, nullptr, kDefaultServer},
        {"service-account", required_argument, nullptr, kAccount},
        {"service-password", required_argument, nullptr, kAccountPassword},
        {"area", required_argument, nullptr, kArea},
        {"service-key-pem", required_argument, nullptr, kKeyPem},
        {"service-key-modulus", required_argument, nullptr, kKeyModulus},
        {"service-key-exponent", required_argument, nullptr, kKeyExponent},
        {"post-timeout", required_argument, nullptr, kPostTimeout},
        {"post-connect-timeout", required_argument, nullptr, kPostConnectTimeout},
        {"post-ca-file", required_argument, nullptr, kPostCaFile},
        {"sign-cert", required_argument, nullptr, kSignCert},
        {"sign-key", required_argument, nullptr, kSignKey},
        {"force", no_argument, nullptr, kForce},
        {"demo", no_argument, nullptr, kDemo},
        {"help", no_argument, nullptr, kHelp},
        {"driver", required_argument, nullptr, kDriver},
        {"drivers-folder", required_argument, nullptr, kDriversFolder},
        {"vat-folder", required_argument, nullptr, kVatFolder},
        {"pellamy-folder", required_argument, nullptr, kPellamyFolder},
        {nullptr, 0, nullptr, 0},
    };

    // An empty optional means that the option was not given, which is different from an empty
    // value: the demo defaults, the checks and the optional registry values depend on it.
    std::optional<std::string> data, program, registry, nsrsbh, nsrmc, swjgdm, server, proxy,
        sub, user, password, defaultServer, account, accountPassword, area, keyPem, keyModulus,
        keyExponent, postCaFile, signCert, signKey, driversFolder, vatFolder, pellamyFolder;
    std::optional<int> xport, intime, postTimeout, postConnectTimeout;
    std::optional<SlotDriver> driver;
    bool force = false, demo = false;
    // Set by every option that belongs to the installation proper, which
    // wants its data folder; the driver options can run alone.
    bool installOption = false;

    // Silences getopt_long's own messages; the default case prints them in this program's form.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        int v = 0;
        // --program-folder and --registry lie in the range but serve both kinds of run, so they do
        // not decide. --force and --demo do count: "--driver corvane --force" is a full
        // installation and then wants a data folder.
        if (c >= kData && c < kHelp && c != kProgram && c != kRegistry) installOption = true;
        switch (c) {
        case kData: data = optarg; break;
        case kProgram: program = optarg; break;
        case kRegistry: registry = optarg; break;
        case kNsrsbh: nsrsbh = optarg; break;
        case kNsrmc: nsrmc = optarg; break;
        case kSwjgdm: swjgdm = optarg; break;
        case kServer: server = optarg; break;
        case kProxy: proxy = optarg; break;
        case kXport:
            if (!parseInt(optarg, 0, 65535, v)) {
                std::fprintf(stderr, "tarvik-install: --xport wants a port 0-65535, not \"%s\"\n", optarg);
                return 2;
            }
            xport = v;
            break;
        case kIntime:
            if (!parseInt(optarg, 0, 1, v)) {
                std::fprintf(stderr, "tarvik-install: --intime wants 0 or 1, not \"%s\"\n", optarg);
                return 2;
            }
            intime = v;
            break;
        case kSub: sub = optarg; break;
        case kUser: user = optarg; break;
        case kPassword:
            if (!secretValue(optarg, password)) {
                std::fprintf(stderr, "tarvik-install: --password -: no line on standard input\n");
                return 2;
            }
            break;
        case kDefaultServer: defaultServer = optarg; break;
        case kAccount: account = optarg; break;
        case kAccountPassword:
            if (!secretValue(optarg, accountPassword)) {
                std::fprintf(stderr, "tarvik-install: --service-password -: no line on standard input\n");
                return 2;
            }
            break;
        case kArea: area = optarg; break;
        case kKeyPem: keyPem = optarg; break;
        case kKeyModulus: keyModulus = optarg; break;
        case kKeyExponent: keyExponent = optarg; break;
        case kPostTimeout:
        // Both timeouts share one range, 1 ms to 3600000 ms, which is one hour. Zero is refused,
        // and c picks the option name for the message as well as the variable that takes the
        // value.
        case kPostConnectTimeout:
            if (!parseInt(optarg, 1, 3600000, v)) {
                std::fprintf(stderr, "tarvik-install: %s wants milliseconds 1-3600000, not \"%s\"\n",
                             c == kPostTimeout ? "--post-timeout" : "--post-connect-timeout", optarg);
                return 2;
            }
            (c == kPostTimeout ? postTimeout : postConnectTimeout) = v;
            break;
        case kPostCaFile: postCaFile = optarg; break;
        case kSignCert: signCert = optarg; break;
        case kSignKey: signKey = optarg; break;
        case kForce: force = true; break;
        case kDemo: demo = true; break;
        case kHelp: usage(stdout); return 0;
        case kDriver:
            driver = ParseSlotDriver(optarg);
            if (!driver) {
                std::fprintf(stderr, "tarvik-install: --driver wants corvane, brindle or pellamy, not \"%s\"\n",
                             optarg);
                return 2;
            }
            break;
        case kDriversFolder: driversFolder = optarg; break;
        case kVatFolder: vatFolder = optarg; break;
        case kPellamyFolder:
            pellamyFolder = optarg;
            if (pellamyFolder->empty()) {
                std::fprintf(stderr, "tarvik-install: --pellamy-folder wants a folder\n");
                return 2;
            }
            break;
        default:
            if (optopt >= kData)
                std::fprintf(stderr, "tarvik-install: option %s wants a value\n", argv[optind - 1]);
            else
                std::fprintf(stderr, "tarvik-install: unknown option %s\n", argv[optind - 1]);
            usage(stderr);
            return 2;
        }
    }
    // getopt_long stops at the first index that is not an option; whatever remains from there is a
    // stray argument, and the run ends before anything is written.
    if (optind < argc) {
        std::fprintf(stderr, "tarvik-install: unexpected argument \"%s\"\n", argv[optind]);
        usage(stderr);
        return 2;
    }
    // Runs after the loop and fills only what is still empty, so "--demo --user x" and "--user x
    // --demo" both give the user x. An option given with an empty value counts as given and keeps
    // its empty value.
    if (demo) {
        if (!data) data = "c:\\rzdata";
        if (!nsrsbh) nsrsbh = "110101999999999";
        if (!nsrmc) nsrmc = "演示运输企业";
        if (!swjgdm) swjgdm = "11101000000";
        if (!server) server = "http://127.0.0.1:8089";
        if (!defaultServer) defaultServer = "http://127.0.0.1:8089";
        if (!intime) intime = 1;
        if (!user) user = "demo";
        if (!password) password = "demo";
        if (!account) account = "demo";
        if (!accountPassword) accountPassword = "demo";
    }
    // True for a run that only changes an existing installation: "--driver corvane" or
    // "--pellamy-folder DIR" without any installation option. The database, the client's registry
    // values and the ini file are then left alone. With --registry as the only option it is false,
    // and the next check but one asks for the data folder.
    const bool slotOnly = !installOption && (driver || pellamyFolder);
    if ((driversFolder || vatFolder) && !driver) {
        std::fprintf(stderr, "tarvik-install: --drivers-folder and --vat-folder want --driver\n");
        return 2;
    }
    // Refusing an empty folder here also matters further down, where folder.back() needs at least
    // one character.
    if (!slotOnly && (!data || data->empty())) {
        std::fprintf(stderr, "tarvik-install: --data-folder is required (or --demo)\n");
        usage(stderr);
        return 2;
    }
    // Two sources for one key are refused rather than ranked, and an exponent on its own is
    // refused below because it has no modulus to go with. After both checks at most one of the two
    // branches in the try block runs.
    if (keyPem && (keyModulus || keyExponent)) {
        std::fprintf(stderr, "tarvik-install: give the service key either as --service-key-pem or as its "
                             "modulus and exponent, not both\n");
        return 2;
    }
    if (keyExponent && !keyModulus) {
        std::fprintf(stderr, "tarvik-install: --service-key-exponent wants --service-key-modulus\n");
        return 2;
    }
    // The key is read before anything is written, so that a bad key changes nothing.
    std::optional<ServiceKey> serviceKey;
    try {
        if (keyPem) serviceKey = ReadServiceKeyPem(*keyPem);
        // Both numbers go through the same parser; the default exponent "10001" becomes the bytes
        // 01 00 01, that is 65537.
        if (keyModulus)
            serviceKey = ServiceKey{ParseHexNumber(*keyModulus, "--service-key-modulus"),
                                    ParseHexNumber(keyExponent.value_or("10001"), "--service-key-exponent")};
        // WriteServiceKey makes this check again, but by then the database and the registry values
        // would already be written.
        if (serviceKey) CheckServiceKey(*serviceKey);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "tarvik-install: %s\n", ex.what());
        return 2;
    }
    if (area && area->size() > 7) {
        std::fprintf(stderr, "tarvik-install: --area holds at most 7 characters\n");
        return 2;
    }

    // Later code appends file names directly, so the folder gets a trailing separator here. Either
    // kind is accepted as already there: "c:\prog\" stays as it is, while "/opt/prog" becomes
    // "/opt/prog/". An empty name stays empty, as a lone "/" would turn it into the root folder.
    std::string programFolder = program ? *program : plat::programFolder();
    if (!programFolder.empty() && programFolder.back() != '/' && programFolder.back() != '\\')
        programFolder += '/';
    const std::string registryFile = registry ? *registry : plat::Registry::defaultPath();

    // The driver's files are checked before anything is written, so that a
    // missing one changes nothing.
    std::vector<SlotFile> slotPlan;
    if (driver) {
        const std::string tool = plat::programFolder();
        // Same purpose as above for Linux paths, where only "/" separates; an empty name again
        // stays empty.
        auto asFolder = [](std::string f) { return f.empty() || f.back() == '/' ? f : f + '/'; };
        // Resolves the ".." as text without looking at the disk: from "/opt/t/bin/" the default is
        // "/opt/t/vat". The concatenation relies on tool ending with a separator.
        const std::string vatDefault = std::filesystem::path(tool + "../vat").lexically_normal().string();
        DriverSources src{asFolder(driversFolder.value_or(tool)), asFolder(vatFolder.value_or(vatDefault))};
        // PlanDriverSlot tests and names its targets with Linux calls, so a system path has to be
        // resolved first. The folder need not exist yet: no companion is then found in it, and all
        // of them are planned.
        std::string slotFolder = asFolder(plat::resolvePath(programFolder));
        try {
            slotPlan = PlanDriverSlot(*driver, src, slotFolder);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "tarvik-install: %s\n", ex.what());
            return 1;
        }
    }

    // Declared outside the try block because the report at the end prints them.
    std::string folder, dbSystem, dbFile;
    if (!slotOnly) {
        folder = StripTrailingSeparators(*data);
        // StripTrailingSeparators leaves a separator only on a root, so one is added just when it
        // is lacking: "c:\rzdata" gives "c:\rzdata\RzNsr9x.mdb", and "c:\" gives "c:\RzNsr9x.mdb".
        // The system form is shown to the user, the resolved form is what SQLite opens.
        dbSystem = folder + (folder.back() == '\\' || folder.back() == '/' ? "" : "\\") + "RzNsr9x.mdb";
        dbFile = plat::resolvePath(dbSystem);
    }
    try {
        if (!slotOnly) {
            // Comes first because it refuses an existing database without --force, and the
            // registry and the ini file are then still untouched. The steps are not undone as a
            // group: the catch below only reports, so after a later failure the new database
            // remains and a repeated run needs --force.
            CreateDatabase(dbFile, force);
            // Columns without an option, such as ADDR and BANK, are stored as empty text rather
            // than NULL.
            EnterpriseRow e;
            e.nsrsbh = nsrsbh.value_or("");
            e.nsrmc = nsrmc.value_or("");
            e.swjgdm = swjgdm.value_or("");
            InsertEnterprise(dbFile, e);
            // Fields not set here keep the defaults of NetworkRow, so PORT is 80 and the remaining
            // numbers are 0.
            NetworkRow n;
            n.server = server.value_or("");
            n.proxy = proxy.value_or("");
            n.xport = xport.value_or(0);
            n.intime = intime.value_or(0);
            InsertNetwork(dbFile, n);

            RegistryValues rv;
            rv.path = folder;
            rv.ysSubServer = sub.value_or("");
            rv.userName = user.value_or("");
            rv.passWord = password.value_or("");
            rv.defaultServer = defaultServer.value_or("");
            rv.serviceAccount = account.value_or("");
            rv.servicePassword = accountPassword.value_or("");
            // parseInt has limited the value to 1-3600000, so the cast to an unsigned type changes
            // nothing.
            if (postTimeout) rv.postTimeoutMs = static_cast<uint32_t>(*postTimeout);
            if (postConnectTimeout) rv.postConnectTimeoutMs = static_cast<uint32_t>(*postConnectTimeout);
            rv.postCaFile = postCaFile;
            rv.signCert = signCert;
            rv.signKey = signKey;
            WriteRegistryValues(registryFile, rv);
            if (serviceKey) WriteServiceKey(registryFile, *serviceKey);
            WriteSigningIni(programFolder, area.value_or(""));
        }
        // Independent of --driver: the folder can be stored alone, before or after Pellamy is put
        // into the slot.
        if (pellamyFolder) WriteVendorFolder(registryFile, *pellamyFolder);
        if (driver) {
            // Must precede the copying, because copyReplacing creates its temporary files inside
            // this folder and does not create the folder itself.
            if (!plat::makeDirs(programFolder)) throw InstallError(programFolder + ": cannot create the folder");
            InstallDriverSlot(slotPlan);
        }
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "tarvik-install: %s\n", ex.what());
        return 1;
    }
    // Reached only when every step above succeeded, so the lines report files that were really
    // written.
    if (!slotOnly)
        std::printf("database   %s (%s)\nregistry   %s\nini        %sSarnic.ini\n", dbSystem.c_str(),
                    dbFile.c_str(), registryFile.c_str(), programFolder.c_str());
    if (pellamyFolder) {
        std::printf("registry   %s: %s\\%s = %s\n", registryFile.c_str(), kVendorKey, kVendorValue,
                    StripTrailingSeparators(*pellamyFolder).c_str());
        // Only a warning: the registry value is already stored, the library may be added to the
        // folder later, and the exit status stays 0.
        if (!std::filesystem::exists(plat::resolvePath(StripTrailingSeparators(*pellamyFolder) + "\\OxScan.dll")))
            std::fprintf(stderr, "tarvik-install: warning: no OxScan.dll in %s yet; Pellamy finds no scanner "
                                 "without it\n", pellamyFolder->c_str());
    }
    if (driver) {
        // Lists what was copied. Companions that the folder already had, and optional files
        // without a source, are not in the plan and so do not appear. The slot is printed first,
        // in the order of the plan, although it was copied last.
        for (const auto& f : slotPlan)
            std::printf("%s %s <- %s\n", f.slot ? "slot      " : "copied    ", f.target.c_str(), f.source.c_str());
        // Brindle and Pellamy are installed all the same, since other callers can use them; the
        // note goes to stderr and does not change the exit status.
        if (*driver != SlotDriver::Corvane)
            std::fprintf(stderr, "tarvik-install: note: the client takes only Corvane (all seven entry points); "
                                 "with %s in the slot it says \"初始化识别软件时出错！\"\n", SlotDriverName(*driver));
    }
    return 0;
}

// tarvik-install: makes an installation of the client: the data folder with
// the local database and its tables, the registry values, the service's
// public key and "Sarnic.ini".
#include <getopt.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "install_lib.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace {

using namespace tarvik::install;

void usage(std::FILE* out) {
    std::fprintf(out,
        "Usage: tarvik-install [options]\n"
        "Creates the client's data folder with the database \"RzNsr9x.mdb\", its registry\n"
        "values and \"Sarnic.ini\".\n\n"
        "  --data-folder DIR        data folder (system path such as c:\\rzdata or a Linux path);\n"
        "                           required unless --demo (default then c:\\rzdata)\n"
        "  --program-folder DIR     folder for Sarnic.ini (default: this program's folder)\n"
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
        "The README's \"Settings\" section lists every setting the programs read.\n");
}

bool parseInt(const char* text, long lo, long hi, int& out) {
    char* end = nullptr;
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
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out = line;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    enum {
        kData = 1000, kProgram, kRegistry, kNsrsbh, kNsrmc, kSwjgdm, kServer, kProxy, kXport,
        kIntime, kSub, kUser, kPassword, kDefaultServer, kAccount, kAccountPassword, kArea,
        kKeyPem, kKeyModulus, kKeyExponent, kPostTimeout, kPostConnectTimeout, kPostCaFile,
        kSignCert, kSignKey, kForce, kDemo, kHelp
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
        {nullptr, 0, nullptr, 0},
    };

    std::optional<std::string> data, program, registry, nsrsbh, nsrmc, swjgdm, server, proxy,
        sub, user, password, defaultServer, account, accountPassword, area, keyPem, keyModulus,
        keyExponent, postCaFile, signCert, signKey;
    std::optional<int> xport, intime, postTimeout, postConnectTimeout;
    bool force = false, demo = false;

    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        int v = 0;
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
        default:
            if (optopt >= kData)
                std::fprintf(stderr, "tarvik-install: option %s wants a value\n", argv[optind - 1]);
            else
                std::fprintf(stderr, "tarvik-install: unknown option %s\n", argv[optind - 1]);
            usage(stderr);
            return 2;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "tarvik-install: unexpected argument \"%s\"\n", argv[optind]);
        usage(stderr);
        return 2;
    }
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
    if (!data || data->empty()) {
        std::fprintf(stderr, "tarvik-install: --data-folder is required (or --demo)\n");
        usage(stderr);
        return 2;
    }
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
        if (keyModulus)
            serviceKey = ServiceKey{ParseHexNumber(*keyModulus, "--service-key-modulus"),
                                    ParseHexNumber(keyExponent.value_or("10001"), "--service-key-exponent")};
        if (serviceKey) CheckServiceKey(*serviceKey);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "tarvik-install: %s\n", ex.what());
        return 2;
    }
    if (area && area->size() > 7) {
        std::fprintf(stderr, "tarvik-install: --area holds at most 7 characters\n");
        return 2;
    }

    const std::string folder = StripTrailingSeparators(*data);
    const std::string dbSystem = folder + (folder.back() == '\\' || folder.back() == '/' ? "" : "\\") +
                                 "RzNsr9x.mdb";
    const std::string dbFile = plat::resolvePath(dbSystem);
    std::string programFolder = program ? *program : plat::programFolder();
    if (!programFolder.empty() && programFolder.back() != '/' && programFolder.back() != '\\')
        programFolder += '/';
    const std::string registryFile = registry ? *registry : plat::Registry::defaultPath();

    try {
        CreateDatabase(dbFile, force);
        EnterpriseRow e;
        e.nsrsbh = nsrsbh.value_or("");
        e.nsrmc = nsrmc.value_or("");
        e.swjgdm = swjgdm.value_or("");
        InsertEnterprise(dbFile, e);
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
        if (postTimeout) rv.postTimeoutMs = static_cast<uint32_t>(*postTimeout);
        if (postConnectTimeout) rv.postConnectTimeoutMs = static_cast<uint32_t>(*postConnectTimeout);
        rv.postCaFile = postCaFile;
        rv.signCert = signCert;
        rv.signKey = signKey;
        WriteRegistryValues(registryFile, rv);
        if (serviceKey) WriteServiceKey(registryFile, *serviceKey);
        WriteSigningIni(programFolder, area.value_or(""));
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "tarvik-install: %s\n", ex.what());
        return 1;
    }
    std::printf("database   %s (%s)\nregistry   %s\nini        %sSarnic.ini\n", dbSystem.c_str(),
                dbFile.c_str(), registryFile.c_str(), programFolder.c_str());
    return 0;
}

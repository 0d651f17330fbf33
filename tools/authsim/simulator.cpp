#include "simulator.h"

#include <gmp.h>
#include <httplib.h>
#include <nettle/des.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/random.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/gbk.h"

namespace authsim {

namespace {

// Ties mpz_clear to scope, so the many early returns in DecodeValue release their numbers. Copying
// is deleted because two owners of one mpz_t would clear the same memory twice.
struct Z {
    mpz_t v;
    Z() { mpz_init(v); }
    ~Z() { mpz_clear(v); }
    Z(const Z&) = delete;
    Z& operator=(const Z&) = delete;
};

// Big-endian bytes without leading zeros. Zero exports no bytes at all, so the size is forced to 1
// and the result is a single 0 byte, never an empty vector.
std::vector<uint8_t> exportBytes(const mpz_t v) {
    size_t count = (mpz_sizeinbase(v, 2) + 7) / 8;
    std::vector<uint8_t> out(count ? count : 1, 0);
    size_t written = 0;
    mpz_export(out.data(), &written, 1, 1, 1, 0, v);
    out.resize(written ? written : 1);
    return out;
}

// The inverse of exportBytes: most significant byte first. Leading zero bytes do not change the
// value.
void importBytes(mpz_t v, const std::vector<uint8_t>& b) {
    if (b.empty()) mpz_set_ui(v, 0);
    else mpz_import(v, b.size(), 1, 1, 1, 0, b.data());
}

// Upper-case digits give -1 on purpose of the strict callers; fromHex lowers the case first when
// it is allowed to be lenient.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Strict by default, as DecodeValue needs; LoadServiceKey passes false so that key files may use
// upper case. On failure out can hold the bytes converted so far, so callers must check the
// result.
bool fromHex(const std::string& s, std::vector<uint8_t>& out, bool lowerOnly = true) {
    out.clear();
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        char a = s[i], b = s[i + 1];
        if (!lowerOnly) {
            a = static_cast<char>(std::tolower(static_cast<unsigned char>(a)));
            b = static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
        }
        int hi = hexDigit(a), lo = hexDigit(b);
        if (hi < 0 || lo < 0) return false;
        // "1f" gives hi 1 and lo 15, so 1 << 4 | 15 = 0x1f.
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Reads s[at] to s[at + 3] without a length check, so the caller must know that they exist. "0020"
// gives 32.
bool hex4(const std::string& s, size_t at, int& v) {
    v = 0;
    for (size_t i = at; i < at + 4; ++i) {
        int d = hexDigit(s[i]);
        if (d < 0) return false;
        v = v * 16 + d;
    }
    return true;
}

// Local time, 19 characters long, for example "2024-01-31 08:05:09", which fits the buffer with
// its terminator.
std::string nowText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
    return b;
}

// An empty result is ambiguous on its own, so ok tells success from failure. Input must be whole
// groups of four characters.
std::string base64Decode(const std::string& in, bool& ok) {
    ok = false;
    if (in.empty() || in.size() % 4) return {};
    std::string out(in.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    if (n < 0) return {};
    size_t pad = 0;
    if (in.back() == '=') ++pad;
    if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut here. "QQ==" returns n
    // = 3 with pad = 2, leaving the one byte "A".
    out.resize(static_cast<size_t>(n) - pad);
    ok = true;
    return out;
}

// Content of a CMS SignedData made by the given certificate.
bool verifySigned(const std::string& der, const std::string& certPem, std::string& content, std::string& error) {
    if (certPem.empty()) {
        error = "signed request but no signing certificate is configured";
        return false;
    }
    std::unique_ptr<FILE, decltype(&fclose)> f(fopen(certPem.c_str(), "rb"), fclose);
    // A file that cannot be opened leaves cert null too, so both cases end in the same error
    // below.
    std::unique_ptr<X509, decltype(&X509_free)> cert(f ? PEM_read_X509(f.get(), nullptr, nullptr, nullptr) : nullptr,
                                                     X509_free);
    if (!cert) {
        error = "signing certificate unreadable: " + certPem;
        return false;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), CMS_ContentInfo_free);
    if (!cms) {
        error = "signed text is not CMS";
        return false;
    }
    // The stack only borrows the certificate: sk_X509_free releases the stack and not its
    // elements, which cert still owns. Using sk_X509_pop_free here would free the certificate
    // twice.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> certs(sk_X509_new_null(),
                                                                     [](STACK_OF(X509)* s) { sk_X509_free(s); });
    sk_X509_push(certs.get(), cert.get());
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    // CMS_NOINTERN makes OpenSSL look for the signer only in certs, so a certificate carried
    // inside the message does not count. CMS_NO_SIGNER_CERT_VERIFY skips the chain check, which a
    // self-signed certificate without a trust store could not pass. CMS_BINARY keeps the content
    // bytes untranslated.
    if (CMS_verify(cms.get(), certs.get(), nullptr, nullptr, out.get(),
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN) != 1) {
        error = "signature does not verify";
        return false;
    }
    char* data = nullptr;
    long len = BIO_get_mem_data(out.get(), &data);
    // data points into the BIO's own buffer, so the content is copied before out is destroyed.
    content.assign(data, static_cast<size_t>(len));
    return true;
}

// A file for a private key: created with mode 0600 (an existing one is made 0600), truncated.
std::FILE* openPrivate(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    ::fchmod(fd, 0600);
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

// The pointer refers to keep's buffer: it is valid only while keep lives and until the next call
// with the same keep. Callers append it to a std::string at once.
const char* gbkText(const char* utf8, std::string& keep) {
    keep = plat::utf8ToGbk(utf8);
    return keep.c_str();
}

} // namespace

std::string ToHex(const std::vector<uint8_t>& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// Draws two primes of bits / 2 bits each, so bits should be even, and retries until the modulus
// has exactly the requested length. Throws std::runtime_error if the system cannot supply the
// seed, before any GMP state exists.
ServiceKey GenerateServiceKey(int bits) {
    unsigned char seed[32];
    if (getrandom(seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) throw std::runtime_error("getrandom");
    gmp_randstate_t rs;
    gmp_randinit_default(rs);
    Z s, p, q, n, phi, e, d, g, t;
    mpz_import(s.v, sizeof seed, 1, 1, 1, 0, seed);
    gmp_randseed(rs, s.v);
    mpz_set_ui(e.v, 65537);
    int half = bits / 2;
    for (;;) {
        for (mpz_t* x : {&p.v, &q.v}) {
            mpz_urandomb(*x, rs, static_cast<mp_bitcnt_t>(half));
            // With the two top bits set, each factor is at least 0.75 * 2^half, so the product is
            // at least 0.5625 * 2^(2 * half) and keeps its full length: two 128-bit primes give
            // 256 bits.
            mpz_setbit(*x, static_cast<mp_bitcnt_t>(half - 1));
            mpz_setbit(*x, static_cast<mp_bitcnt_t>(half - 2));
            // mpz_nextprime can in principle step past 2^half, which is why the length of n is
            // still checked below.
            mpz_nextprime(*x, *x);
        }
        if (mpz_cmp(p.v, q.v) == 0) continue;
        mpz_mul(n.v, p.v, q.v);
        if (mpz_sizeinbase(n.v, 2) != static_cast<size_t>(bits)) continue;
        mpz_sub_ui(t.v, p.v, 1);
        mpz_sub_ui(phi.v, q.v, 1);
        mpz_mul(phi.v, phi.v, t.v);
        mpz_gcd(g.v, e.v, phi.v);
        // e has an inverse modulo phi only if the two are coprime; otherwise mpz_invert would have
        // no result for d.
        if (mpz_cmp_ui(g.v, 1) != 0) continue;
        mpz_invert(d.v, e.v, phi.v);
        break;
    }
    gmp_randclear(rs);
    return ServiceKey{exportBytes(n.v), exportBytes(e.v), exportBytes(d.v)};
}

// Writes the three lines N=, E= and D= in lower-case hex, the form LoadServiceKey reads.
bool SaveServiceKey(const ServiceKey& k, const std::string& path, std::string* error) {
    std::string text = "N=" + ToHex(k.n) + "\nE=" + ToHex(k.e) + "\nD=" + ToHex(k.d) + "\n";
    std::FILE* f = openPrivate(path);
    if (!f) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that it runs even after a short write. Buffered data may reach the
    // disk only here, so its result counts as well.
    ok = std::fclose(f) == 0 && ok;
    if (!ok && error) *error = "cannot write " + path;
    return ok;
}

// Lines that are not a known letter followed by "=" are skipped, and a repeated letter replaces
// the earlier value. k is reset first and may be partly filled when the result is false.
bool LoadServiceKey(const std::string& path, ServiceKey& k, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::string line;
    k = ServiceKey{};
    while (std::getline(in, line)) {
        if (line.size() < 3 || line[1] != '=') continue;
        std::vector<uint8_t>* dst = line[0] == 'N' ? &k.n : line[0] == 'E' ? &k.e : line[0] == 'D' ? &k.d : nullptr;
        if (dst && !fromHex(line.substr(2), *dst, false)) {
            if (error) *error = "malformed key file " + path;
            return false;
        }
    }
    if (k.n.empty() || k.e.empty() || k.d.empty()) {
        if (error) *error = "key file " + path + " lacks N, E or D";
        return false;
    }
    return true;
}

namespace {

// Shared by both certificate generators; a null subjectAltName leaves the extension out. The
// result is self-signed, and the private key is written without a passphrase.
bool makeCert(const std::string& certPath, const std::string& keyPath, const std::string& commonName,
              const char* subjectAltName, std::string* error) {
    auto fail = [&](const std::string& e) {
        if (error) *error = e;
        return false;
    };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) return fail("key generation failed");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    if (getrandom(serial, sizeof serial, 0) != static_cast<ssize_t>(sizeof serial)) return fail("getrandom");
    // Clearing the top bit lets the serial number fit in 8 DER bytes, as a positive INTEGER with
    // that bit set would need a leading zero byte.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
    // Valid from an hour ago, so a peer whose clock runs slightly behind still accepts a new
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // The issuer name is copied, so this has to follow the CN entry; subject and issuer are then
    // equal, as self-signing needs.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    if (subjectAltName) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, subjectAltName);
        if (!ext) return fail("subjectAltName rejected");
        // X509_add_ext stores a copy, so ext is freed right after. The extension must be in place
        // before X509_sign, because the signature covers it.
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return fail("certificate signing failed");
    std::unique_ptr<FILE, decltype(&fclose)> kf(openPrivate(keyPath), fclose);
    if (!kf) return fail("cannot write " + keyPath);
    if (!PEM_write_PrivateKey(kf.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        return fail("cannot write " + keyPath);
    std::unique_ptr<FILE, decltype(&fclose)> cf(fopen(certPath.c_str(), "wb"), fclose);
    if (!cf || !PEM_write_X509(cf.get(), cert.get())) return fail("cannot write " + certPath);
    return true;
}

} // namespace

bool GenerateSigningCert(const std::string& certPath, const std::string& keyPath, const std::string& commonName,
                         std::string* error) {
    return makeCert(certPath, keyPath, commonName, nullptr, error);
}

// The address is given as an IP entry because clients that connect to a literal address match it
// against IP names, not DNS names.
bool GenerateLoopbackServerCert(const std::string& certPath, const std::string& keyPath, std::string* error) {
    return makeCert(certPath, keyPath, "127.0.0.1", "IP:127.0.0.1", error);
}

// Layout: k, L and P as four hex digits each, then k bytes of enciphered session key and P bytes
// of DES text, all in hex. With the prefix "JXCA", base64 CMS data wraps that value. Each check
// returns with error filled in, and ok is set only at the very end.
Decoded DecodeValue(const std::string& raw, const ServiceKey& key, const std::string& signCertPem) {
    Decoded r;
    std::string value = raw;
    if (value.rfind("JXCA", 0) == 0) {
        r.signedForm = true;
        bool ok = false;
        std::string der = base64Decode(value.substr(4), ok);
        if (!ok) {
            r.error = "signed text is not base64";
            return r;
        }
        // On success the signed content replaces value, so the steps below treat signed and plain
        // requests alike.
        if (!verifySigned(der, signCertPem, value, r.error)) return r;
    }
    // The size test comes first because hex4 does not check bounds.
    if (value.size() < 12 || !hex4(value, 0, r.k) || !hex4(value, 4, r.L) || !hex4(value, 8, r.P)) {
        r.error = "header is not 12 lower-case hex digits";
        return r;
    }
    if (r.k < 1 || static_cast<size_t>(r.k) > key.n.size()) {
        r.error = "key length " + std::to_string(r.k) + " out of range";
        return r;
    }
    // P must be L rounded up to whole 8-byte DES blocks: L = 10 gives 17 / 8 * 8 = 16, and L = 16
    // stays 16. L = 0 means no cipher text.
    if (r.P != (r.L + 7) / 8 * 8) {
        r.error = "padded length does not follow the query length";
        return r;
    }
    // For k = 32 and P = 16 the value has 12 + 64 + 32 = 108 characters. The exact match makes the
    // substr calls below stay in range.
    if (value.size() != 12 + 2 * static_cast<size_t>(r.k) + 2 * static_cast<size_t>(r.P)) {
        r.error = "value length " + std::to_string(value.size()) + " does not match the header";
        return r;
    }
    std::vector<uint8_t> c, cipher;
    if (!fromHex(value.substr(12, 2 * static_cast<size_t>(r.k)), c) ||
        !fromHex(value.substr(12 + 2 * static_cast<size_t>(r.k)), cipher)) {
        r.error = "body is not lower-case hex";
        return r;
    }
    Z zc, zn, zd, zm;
    importBytes(zc.v, c);
    importBytes(zn.v, key.n);
    importBytes(zd.v, key.d);
    if (mpz_cmp(zc.v, zn.v) >= 0) {
        r.error = "enciphered session key not below the modulus";
        return r;
    }
    // Plain RSA, with no padding scheme to remove: the result is the session key itself as a
    // big-endian number.
    mpz_powm(zm.v, zc.v, zd.v, zn.v);
    // This limit also keeps 8 - m.size() below from wrapping around.
    if (mpz_sizeinbase(zm.v, 2) > 64) {
        r.error = "session key longer than 8 bytes";
        return r;
    }
    std::vector<uint8_t> m = mpz_sgn(zm.v) ? exportBytes(zm.v) : std::vector<uint8_t>{0};
    // Restores leading zero bytes that the number could not keep: a 7-byte m gets one zero in
    // front.
    r.sessionKey.assign(8 - m.size(), 0);
    r.sessionKey.insert(r.sessionKey.end(), m.begin(), m.end());
    des_ctx ctx;
    des_set_key(&ctx, r.sessionKey.data());
    // Decrypts in place, each block independently of the others. The length is a multiple of 8
    // thanks to the check on P.
    if (!cipher.empty()) des_decrypt(&ctx, cipher.size(), cipher.data(), cipher.data());
    for (size_t i = static_cast<size_t>(r.L); i < cipher.size(); ++i)
        if (cipher[i] != 0) {
            r.error = "padding bytes are not zero";
            return r;
        }
    r.query.assign(reinterpret_cast<const char*>(cipher.data()), static_cast<size_t>(r.L));
    r.ok = true;
    return r;
}

// The order is part of the format, since ParseQuery expects exactly this sequence. The list is
// built once, and the returned reference stays valid.
const std::vector<std::string>& QueryNames() {
    static const std::vector<std::string> names = {"nsrsbh", "czydm", "passwd", "action", "yfxj", "zgsw",
                                                   "cyr",    "kprq",  "jqbh",   "fphm",   "fpdm", "fhr",
                                                   "shr",    "kpdw",  "skm",    "kjse",   "dkdw", "fplx"};
    return names;
}

// Splits by expected name rather than at each "&", and does no percent-decoding. On failure out
// keeps the pairs read so far.
bool ParseQuery(const std::string& q, std::vector<std::pair<std::string, std::string>>& out, std::string* error) {
    out.clear();
    const auto& names = QueryNames();
    size_t at = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string head = (i ? "&" : "") + names[i] + "=";
        if (q.compare(at, head.size(), head) != 0) {
            if (error) *error = "parameter " + std::to_string(i + 1) + " is not " + names[i];
            return false;
        }
        at += head.size();
        // A value ends where the next expected name begins, so "nsrsbh=A&B&czydm=" yields "A&B".
        // The last parameter takes the rest of the text.
        size_t end = i + 1 < names.size() ? q.find("&" + names[i + 1] + "=", at) : q.size();
        if (end == std::string::npos) {
            if (error) *error = "parameter " + names[i + 1] + " missing";
            return false;
        }
        out.emplace_back(names[i], q.substr(at, end - at));
        at = end;
    }
    return true;
}

// p is reset first, so options left out of the text keep the defaults of Plan, also when the text
// is rejected.
bool ParseBehaviour(const std::string& t, Plan& p) {
    p = Plan{};
    if (t == "pass") p.behaviour = Behaviour::Pass;
    else if (t == "520") p.behaviour = Behaviour::Code520;
    else if (t == "530") p.behaviour = Behaviour::Code530;
    else if (t.rfind("fail", 0) == 0) {
        p.behaviour = Behaviour::Fail;
        // "fail:7" sets code 7; a bare "fail" or "fail:" leaves the default code.
        if (t.size() > 5 && t[4] == ':') p.code = std::atoi(t.c_str() + 5);
    } else if (t == "echo-code") p.behaviour = Behaviour::EchoOtherCode;
    else if (t == "echo-number") p.behaviour = Behaviour::EchoOtherNumber;
    else if (t == "not-number") p.behaviour = Behaviour::NotNumber;
    else if (t == "two-lines") p.behaviour = Behaviour::TwoLines;
    else if (t == "no-break") p.behaviour = Behaviour::NoLineBreak;
    else if (t.rfind("delay", 0) == 0) {
        p.behaviour = Behaviour::Delay;
        // "delay:250" waits 250 ms; without a number the wait is 60000 ms.
        p.delayMs = t.size() > 6 && t[5] == ':' ? std::atoi(t.c_str() + 6) : 60000;
    } else if (t == "500") p.behaviour = Behaviour::Http500;
    else if (t == "close") p.behaviour = Behaviour::CloseConnection;
    else if (t == "huge") p.behaviour = Behaviour::Huge;
    else return false;
    return true;
}

Simulator::Simulator(ServiceKey key, std::string basePath) : key_(std::move(key)), base_(std::move(basePath)) {}

// The listening thread and the handlers use this object, so they must have ended before its
// members go.
Simulator::~Simulator() { stop(); }

void Simulator::setSignCert(const std::string& pemPath) {
    std::lock_guard l(m_);
    signCertPem_ = pemPath;
}
void Simulator::setDefault(Plan p) {
    std::lock_guard l(m_);
    default_ = p;
}
// Overrides the default plan for one invoice number; a second call for the same number replaces
// the first.
void Simulator::setFor(const std::string& fphm, Plan p) {
    std::lock_guard l(m_);
    perInvoice_[fphm] = p;
}
void Simulator::setTrailer(std::string four) {
    std::lock_guard l(m_);
    trailer_ = std::move(four);
}
void Simulator::setRecordFile(std::string path) {
    std::lock_guard l(m_);
    recordFile_ = std::move(path);
}

// port_ holds the port actually bound, so this is meaningful only after a successful start.
std::string Simulator::baseUrl() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + base_; }

// Returns a copy, so the caller can walk through it while further requests arrive.
std::vector<Received> Simulator::received() const {
    std::lock_guard l(m_);
    return received_;
}

// True if the full time passed, false if stop cut it short. The wait releases m_, so other
// requests and stop itself are not held up.
bool Simulator::sleepFor(int ms) {
    std::unique_lock l(m_);
    return !cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

// Takes m_ itself to read the trailer, so handle calls it without holding the lock.
std::string Simulator::makeAnswer(const Plan& p, const std::string& fpdm, const std::string& fphm) const {
    std::string keep1, keep2;
    std::string trailer;
    {
        std::lock_guard l(m_);
        trailer = trailer_;
    }
    // The regular reply: code, message, then time, two spaces, code and number of the invoice, and
    // last the trailer after its own line break.
    auto three = [&](int code, const char* msg, const std::string& dm, const std::string& hm) {
        return std::to_string(code) + "\r\n" + gbkText(msg, keep1) + "\r\n" + nowText() + "  " + dm + " " + hm +
               "\r\n" + trailer;
    };
    // Changes the last character so that the echo is sure to differ: "123" becomes "124", "129"
    // becomes "120", and a letter becomes "0". An empty value has no last character and gets
    // ifEmpty.
    auto other = [](const std::string& s, const char* ifEmpty) {
        if (s.empty()) return std::string(ifEmpty);
        std::string o = s;
        char& c = o.back();
        c = (c >= '0' && c <= '8') ? static_cast<char>(c + 1) : '0';
        return o;
    };
    switch (p.behaviour) {
    case Behaviour::Pass:
    case Behaviour::Delay: return three(0, "发票认证通过", fpdm, fphm);
    case Behaviour::Code520: return three(520, "发票已认证，认证结果有效", fpdm, fphm);
    case Behaviour::Code530: return three(530, "该发票已认证通过，不能重复认证", fpdm, fphm);
    case Behaviour::Fail: return three(p.code, "发票信息与税务机关记录不符", fpdm, fphm);
    case Behaviour::EchoOtherCode: return three(0, "发票认证通过", other(fpdm, "1"), fphm);
    case Behaviour::EchoOtherNumber: return three(0, "发票认证通过", fpdm, other(fphm, "1"));
    case Behaviour::NotNumber: return "ERROR\r\n" + std::string(gbkText("服务器内部错误", keep1)) + "\r\n" + trailer;
    case Behaviour::TwoLines: return "0\r\n" + std::string(gbkText("发票认证通过", keep1)) + "\r\n" + trailer;
    case Behaviour::NoLineBreak: return "0 " + std::string(gbkText("发票认证通过", keep1)) + trailer;
    case Behaviour::Huge: return three(0, "发票认证通过", fpdm, fphm) + std::string(20000, 'x');
    // handle deals with these two before it would call this method; the cases complete the switch.
    case Behaviour::Http500:
    case Behaviour::CloseConnection: return {};
    }
    return {};
}

// Decodes, chooses a plan, answers and records. m_ is taken only in short sections, so a delayed
// request does not block the others.
void Simulator::handle(const std::string& target, const std::string& body, const std::string& contentType,
                       int& status, std::string& answer, bool& close) {
    Received rec;
    rec.target = target;
    rec.body = body;
    rec.contentType = contentType;
    std::string signCert, trailer;
    {
        std::lock_guard l(m_);
        signCert = signCertPem_;
        trailer = trailer_;
    }
    status = 200;
    close = false;
    std::string keep;
    Plan plan;
    if (body.rfind("ENCODE=", 0) != 0) {
        rec.decoded.error = "body does not start with ENCODE=";
    } else {
        rec.decoded = DecodeValue(body.substr(7), key_, signCert);
    }
    std::string fpdm, fphm;
    if (rec.decoded.ok) {
        std::string err;
        rec.paramsOk = ParseQuery(rec.decoded.query, rec.params, &err);
        // decoded.ok stays true here, so the record file still shows the query; the parse error
        // goes into the reply.
        if (!rec.paramsOk) rec.decoded.error = err;
        for (auto& [n, v] : rec.params) {
            if (n == "fpdm") fpdm = v;
            if (n == "fphm") fphm = v;
        }
    }
    {
        std::lock_guard l(m_);
        auto it = perInvoice_.find(fphm);
        // A plan set for this invoice number wins over the default.
        plan = it != perInvoice_.end() ? it->second : default_;
    }
    if (!rec.decoded.ok || !rec.paramsOk) {
        // An undecodable request still gets HTTP status 200; code 99 and the reason travel in the
        // body, whatever the plan says.
        answer = "99\r\n" + std::string(gbkText(("请求无法解析：" + rec.decoded.error).c_str(), keep)) + "\r\n" +
                 trailer;
    } else {
        // After a full delay sleepFor returns true, the condition is false, and control reaches
        // makeAnswer, which answers as for Pass.
        if (plan.behaviour == Behaviour::Delay && !sleepFor(plan.delayMs)) {
            close = true;
        } else if (plan.behaviour == Behaviour::Http500) {
            status = 500;
        } else if (plan.behaviour == Behaviour::CloseConnection) {
            close = true;
        } else {
            answer = makeAnswer(plan, fpdm, fphm);
        }
    }
    rec.answer = answer;
    // Held until the end, so entries of parallel requests do not mix in the file. The record
    // exists before the client receives its answer.
    std::lock_guard l(m_);
    if (!recordFile_.empty()) {
        std::ofstream f(recordFile_, std::ios::app | std::ios::binary);
        f << "target " << target << "\n";
        if (rec.decoded.ok) f << "query " << rec.decoded.query << "\n";
        else f << "error " << rec.decoded.error << "\n";
        f << "answer " << (status == 200 ? (close ? std::string("(closed)") : answer) : std::to_string(status))
          << "\n\n";
    }
    received_.push_back(std::move(rec));
}

// Port 0 lets the system choose a free port. Returns the bound port, or -1 on failure.
int Simulator::start(int port) {
    stop();
    tls_ = false;
    return serve(std::make_unique<httplib::Server>(), port);
}

int Simulator::startTls(const std::string& certPem, const std::string& keyPem, int port) {
    stop();
    auto server = std::make_unique<httplib::SSLServer>(certPem.c_str(), keyPem.c_str());
    // Reached with an unusable certificate or key; the earlier server has already been stopped by
    // then.
    if (!server->is_valid()) return -1;
    tls_ = true;
    return serve(std::move(server), port);
}

int Simulator::serve(std::unique_ptr<httplib::Server> server, int port) {
    {
        std::lock_guard l(m_);
        // stop leaves the flag set, and without this reset each delay after a restart would end at
        // once.
        stopping_ = false;
    }
    server_ = std::move(server);
    // The optional prefix also accepts an absolute URL as request target, the form clients send to
    // an HTTP proxy. base_ becomes part of the regular expression.
    std::string pattern = "(?:https?://[^/]+)?" + base_ + "/TelmYsfpControlServlet";
    server_->Post(pattern, [this](const httplib::Request& req, httplib::Response& res) {
        int status = 200;
        std::string answer;
        bool close = false;
        handle(req.target, req.body, req.get_header_value("Content-Type"), status, answer, close);
        res.status = status;
        if (close) {
            // A provider that returns false at once makes httplib abandon the response, so the
            // client sees the connection end without a complete body.
            res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink&) { return false; });
        } else if (status == 200) {
            res.set_content(answer, "text/plain; charset=GBK");
        } else {
            res.set_content("Internal Server Error", "text/plain");
        }
    });
    // Binding happens here and not on the thread, so the caller learns of a failure and the port
    // is known on return.
    port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) {
        server_.reset();
        port_ = -1;
        return -1;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
}

// Can be called repeatedly or before any start, since each step tolerates a missing server or
// thread.
void Simulator::stop() {
    {
        std::lock_guard l(m_);
        stopping_ = true;
    }
    // Wakes handlers in sleepFor; otherwise the join below would have to wait for their full
    // delay.
    cv_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    // Only after the join, because the thread is still using the server until then.
    server_.reset();
}

} // namespace authsim

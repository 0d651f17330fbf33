// Authentication service simulator: decodes real requests with the service's
// private key and answers as the service does, with behaviours chosen per run
// or per invoice number. Listens on loopback only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib { class Server; }

namespace authsim {

// Textbook RSA key: modulus, public and private exponent, big-endian bytes.
struct ServiceKey {
    std::vector<uint8_t> n, e, d;
};

// A key with a modulus of exactly `bits` bits and public exponent 65537.
ServiceKey GenerateServiceKey(int bits = 256);
// Text file "N=<hex>\nE=<hex>\nD=<hex>\n", mode 0600.
bool SaveServiceKey(const ServiceKey& k, const std::string& path, std::string* error);
bool LoadServiceKey(const std::string& path, ServiceKey& k, std::string* error);
// Self-signed EC P-256 certificate and its private key (PEM, key mode 0600).
bool GenerateSigningCert(const std::string& certPath, const std::string& keyPath, const std::string& commonName,
                         std::string* error);

// Self-signed EC P-256 server certificate for 127.0.0.1 (subjectAltName IP).
bool GenerateLoopbackServerCert(const std::string& certPath, const std::string& keyPath, std::string* error);

std::string ToHex(const std::vector<uint8_t>& b);

// Decoded ENCODE value.
struct Decoded {
    bool ok = false;
    std::string error;
    bool signedForm = false;          // "JXCA" form
    std::vector<uint8_t> sessionKey;  // 8 bytes
    int k = 0, L = 0, P = 0;
    std::string query;                // plain query, 8-bit as sent
};
// signCertPem: certificate that must have signed a "JXCA" value (empty: such a value is refused).
Decoded DecodeValue(const std::string& value, const ServiceKey& key, const std::string& signCertPem);

// The 18 parameter names in their order.
const std::vector<std::string>& QueryNames();
// Splits a query into its name/value pairs; false unless it is exactly the 18 in order.
bool ParseQuery(const std::string& query, std::vector<std::pair<std::string, std::string>>& out, std::string* error);

enum class Behaviour {
    Pass,            // code 0, echo of the invoice
    Code520,
    Code530,
    Fail,            // plan.code (default 2)
    EchoOtherCode,   // code 0, invoice code changed in the echo
    EchoOtherNumber, // code 0, invoice number changed in the echo
    NotNumber,       // first line not a number
    TwoLines,        // code and message only
    NoLineBreak,     // one line, no break
    Delay,           // pass after plan.delayMs
    Http500,
    CloseConnection, // connection closed without an answer
    Huge,            // pass, followed by filler beyond any buffer
};

struct Plan {
    Behaviour behaviour = Behaviour::Pass;
    int code = 2;      // for Fail
    int delayMs = 0;   // for Delay
};

bool ParseBehaviour(const std::string& text, Plan& plan);

struct Received {
    std::string target;  // request target as sent (absolute form through a proxy)
    std::string body;
    std::string contentType;
    Decoded decoded;
    std::vector<std::pair<std::string, std::string>> params;
    bool paramsOk = false;
    std::string answer;  // 8-bit answer sent back (empty for 500 / closed)
};

class Simulator {
public:
    explicit Simulator(ServiceKey key, std::string basePath = "/rz");
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void setSignCert(const std::string& pemPath);
    void setDefault(Plan p);
    void setFor(const std::string& fphm, Plan p);  // by the invoice number of the request
    void setTrailer(std::string four);             // 4 characters
    void setRecordFile(std::string path);          // appends what was received

    // Binds 127.0.0.1 (port 0: ephemeral) and serves on a thread. Returns the port or -1.
    int start(int port = 0);
    // The same over TLS with the given certificate and key (PEM).
    int startTls(const std::string& certPem, const std::string& keyPem, int port = 0);
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const;  // http://127.0.0.1:<port><base>

    std::vector<Received> received() const;

    // The answer text (8-bit) for a decoded query under a plan.
    std::string makeAnswer(const Plan& p, const std::string& fpdm, const std::string& fphm) const;

private:
    void handle(const std::string& target, const std::string& body, const std::string& contentType, int& status,
                std::string& answer, bool& close);
    bool sleepFor(int ms);
    int serve(std::unique_ptr<httplib::Server> server, int port);

    ServiceKey key_;
    std::string base_;
    std::string signCertPem_;
    std::string trailer_ = "#END";
    std::string recordFile_;
    Plan default_;
    std::map<std::string, Plan> perInvoice_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<Received> received_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = -1;
    bool tls_ = false;
};

} // namespace authsim

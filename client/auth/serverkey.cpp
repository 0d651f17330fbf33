/*
 * Keeps the service key in the registry as scrambled hex and gives it back as two records.
 * WriteServerKey fills the records, XORs them and stores them as one text; RestoreServerKeyRecords
 * takes the reverse path once, then answers from a process-wide copy under a mutex. After a
 * restore, a rewritten key is seen only once ForgetServerKeyRecords has dropped that copy.
 */
#include "serverkey.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "platform/registry.h"

namespace tarvik {

namespace {

struct Restored {
    std::mutex m;
    // Set only after both records have been read in full, so a failed call leaves the next one
    // free to try again.
    bool done = false;
    ServerKeyRecord exponent, modulus;
};

Restored& restored() {
    static Restored r;
    return r;
}

std::string toHex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool fromHex(const std::string& s, ServerKeyRecord& r) {
    // Whole bytes only, 1 to 33 of them, so the 128-byte value can't overflow.
    if (s.empty() || s.size() % 2 || s.size() / 2 > 33) return false;
    r = ServerKeyRecord{};
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        // r may be half filled by now; the caller passes a local and drops it on false.
        if (hi < 0 || lo < 0) return false;
        r.value[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    r.length = static_cast<int16_t>(s.size() / 2);
    return true;
}

ServerKeyRecord makeRecord(const std::vector<uint8_t>& bytes, size_t minLength) {
    ServerKeyRecord r;
    size_t n = bytes.size() < minLength ? minLength : bytes.size();
    // Right-aligned, so the filling zeros come first and the number stays the same: 01 00 01 with
    // minLength 32 lands at bytes 29 to 31.
    std::memcpy(r.value + (n - bytes.size()), bytes.data(), bytes.size());
    r.length = static_cast<int16_t>(n);
    return r;
}

std::string regPath(const std::string& p) { return p.empty() ? plat::Registry::defaultPath() : p; }

} // namespace

void ScrambleServerKeyRecord(ServerKeyRecord& r) {
    // Runs over 32 bytes whatever the length is, so a shorter record gets non-zero bytes past its
    // length; readers must stop at length. Byte 5 holding a0 becomes a5 and, run again, a0.
    for (int i = 0; i < 32; ++i) r.value[i] ^= static_cast<uint8_t>(i);
}

bool WriteServerKey(const std::vector<uint8_t>& modulus, const std::vector<uint8_t>& exponent,
                    std::string* error, const std::string& registryPath) {
    auto fail = [&](const std::string& e) {
        if (error) *error = e;
        return false;
    };
    if (modulus.empty() || modulus.size() > 33) return fail("service key modulus must be 1 to 33 bytes");
    if (exponent.empty() || exponent.size() > 33) return fail("service key exponent must be 1 to 33 bytes");
    // The modulus keeps its own length; the exponent is filled to 32 bytes.
    ServerKeyRecord n = makeRecord(modulus, 0), e = makeRecord(exponent, 32);
    ScrambleServerKeyRecord(n);
    ScrambleServerKeyRecord(e);
    try {
        plat::Registry reg(regPath(registryPath));
        reg.createKey(kServerKeyRegKey);
        reg.writeString(kServerKeyRegKey, kServerKeyRegValue,
                        toHex(n.value, static_cast<size_t>(n.length)) + ":" +
                            toHex(e.value, static_cast<size_t>(e.length)));
        reg.save();
    } catch (const std::exception& ex) {
        return fail(ex.what());
    }
    return true;
}

bool RestoreServerKeyRecords(ServerKeyRecord& exponent, ServerKeyRecord& modulus, std::string* error,
                             const std::string& registryPath) {
    Restored& r = restored();
    std::lock_guard lock(r.m);
    // Once done, registryPath no longer matters: later calls get the kept records until they are
    // forgotten.
    if (!r.done) {
        auto fail = [&](const std::string& e) {
            if (error) *error = e;
            return false;
        };
        std::optional<std::string> text;
        try {
            plat::Registry reg(regPath(registryPath));
            text = reg.readString(kServerKeyRegKey, kServerKeyRegValue);
        } catch (const std::exception& ex) {
            return fail(ex.what());
        }
        if (!text || text->empty())
            return fail("The authentication service key is not installed (registry value \"ServerKey\").");
        size_t colon = text->find(':');
        // Locals, so a malformed second half leaves the kept records untouched.
        ServerKeyRecord n, e;
        if (colon == std::string::npos || !fromHex(text->substr(0, colon), n) ||
            !fromHex(text->substr(colon + 1), e))
            return fail("The installed authentication service key (registry value \"ServerKey\") is malformed.");
        ScrambleServerKeyRecord(n);
        ScrambleServerKeyRecord(e);
        r.modulus = n;
        r.exponent = e;
        r.done = true;
    }
    exponent = r.exponent;
    modulus = r.modulus;
    return true;
}

void ForgetServerKeyRecords() {
    Restored& r = restored();
    std::lock_guard lock(r.m);
    r.done = false;
    r.modulus = ServerKeyRecord{};
    r.exponent = ServerKeyRecord{};
}

} // namespace tarvik

/*
 * Computes modular powers with GMP on one shared state of N, E, D and the last result. Input bytes
 * become bit text and then a number; powm raises it and turns the bits of the power back into
 * bytes. SetServerKey has to succeed before EncryptSessionKey can, and as nothing here locks,
 * calls must not overlap.
 */
#include "rsa.h"

#include <gmp.h>

#include <cstring>
#include <string>

#include "bytetrans.h"

namespace tarvik {

namespace {

struct BigInt {
    mpz_t v;
    BigInt() { mpz_init(v); }
    ~BigInt() { mpz_clear(v); }
    BigInt(const BigInt&) = delete;
    BigInt& operator=(const BigInt&) = delete;
};

struct RsaState {
    BigInt n, e, d;
    bool serverKeyLoaded = false;
    std::vector<uint8_t> result;
};

RsaState& state() {
    static RsaState s;
    return s;
}

// Bytes -> bit text -> number, as the key and message bytes are read.
void setFromBytes(mpz_t out, const uint8_t* bytes, size_t n) {
    std::string bits = BytesToStr(bytes, n);
    size_t first = bits.find('1');
    // No 1 bit, from empty or all-zero input, means zero; GMP rejects a text without digits.
    if (first == std::string::npos) {
        mpz_set_ui(out, 0);
        return;
    }
    mpz_set_str(out, bits.c_str() + first, 2);
}

bool powm(const uint8_t* m, size_t n, const mpz_t exp) {
    RsaState& s = state();
    // Cleared first, so a refused call leaves no earlier result; m must not point into it.
    s.result.clear();
    // GMP divides by the modulus, so zero has to be turned away here.
    if (mpz_sgn(s.n.v) == 0) return false;
    BigInt base, c;
    setFromBytes(base.v, m, n);
    mpz_powm(c.v, base.v, exp, s.n.v);
    // Bit text without leading zeros, left-filled to whole bytes.
    std::string bits(mpz_sizeinbase(c.v, 2) + 2, '\0');
    mpz_get_str(bits.data(), 2, c.v);
    bits.resize(std::strlen(bits.c_str()));
    // Five bits "10110" become "00010110", one byte 0x16; a zero power gives "0" and so one zero
    // byte.
    if (bits.size() % 8) bits.insert(0, 8 - bits.size() % 8, '0');
    for (size_t i = 0; i < bits.size(); i += 8)
        s.result.push_back(BitStrToInteger(std::string_view(bits).substr(i, 8)));
    return true;
}

} // namespace

void RSASetN(const uint8_t* bytes, size_t n) { setFromBytes(state().n.v, bytes, n); }
void RSASetE(const uint8_t* bytes, size_t n) { setFromBytes(state().e.v, bytes, n); }
void RSASetD(const uint8_t* bytes, size_t n) { setFromBytes(state().d.v, bytes, n); }

bool RSAEncrypt(const uint8_t* m, size_t n) { return powm(m, n, state().e.v); }
bool RSADecrypt(const uint8_t* m, size_t n) { return powm(m, n, state().d.v); }

const std::vector<uint8_t>& RSAResult() { return state().result; }

int SetServerKey(const ServerKeyRecord& exponent, const ServerKeyRecord& modulus) {
    if (exponent.length > 33 || modulus.length > 33 || exponent.length < 0 || modulus.length < 0)
        return -3;
    RSASetN(modulus.value, static_cast<size_t>(modulus.length));
    // D and E get the same exponent, so both directions compute the same power under this key.
    RSASetD(exponent.value, static_cast<size_t>(exponent.length));
    RSASetE(exponent.value, static_cast<size_t>(exponent.length));
    state().serverKeyLoaded = true;
    return 0;
}

int EncryptSessionKey(const uint8_t* in, uint8_t* out, int* size) {
    RsaState& s = state();
    if (!s.serverKeyLoaded || !in || !out || !size || *size < 0) return -1;
    if (!RSAEncrypt(in, static_cast<size_t>(*size))) return -1;
    // A power is below N, so a modulus of up to 33 bytes bounds the copy to 33 bytes.
    std::memcpy(out, s.result.data(), s.result.size());
    *size = static_cast<int>(s.result.size());
    return 0;
}

} // namespace tarvik

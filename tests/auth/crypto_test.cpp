// Known answers of the building blocks and the layout of the ENCODE value.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "autherror.h"
#include "bytetrans.h"
#include "encode.h"
#include "jqnet.h"
#include "rsa.h"
#include "serverkey.h"
#include "support.h"
#include "md5.h"

using namespace tarvik;

namespace {

// Checks the cryptography from the bottom up: known answers for MD5, DES, bit texts and RSA with
// tiny numbers, then the request stamp and session key, and last the whole ENCODE value, which the
// simulator's private key decodes again. DES and RSA keys are set by separate calls and stay in
// force for later ones, so a test that enciphers directly sets its key first. Server key records
// come from the registry and are kept until ForgetServerKeyRecords. The helper here reads two hex
// digits per byte and so expects texts of even length.
std::vector<uint8_t> hexBytes(const std::string& h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

// Runs first in its own process: nothing has loaded a server key yet.
TEST(Rsa, TooLongRecordIsRefusedAndLeavesNoKey) {
    ServerKeyRecord e, n;
    // The exponent is well formed, two leading zero bytes and then 3, so the refusals below come
    // from the length of n alone.
    e.length = 3;
    e.value[2] = 3;
    n.length = 34;
    EXPECT_EQ(SetServerKey(e, n), -3);
    n.length = -1;
    EXPECT_EQ(SetServerKey(e, n), -3);
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[33];
    // The fill pattern makes any write visible: a failed call has to leave both the output buffer
    // and size as they were.
    std::memset(out, 0xEE, sizeof out);
    int size = 8;
    EXPECT_EQ(EncryptSessionKey(in, out, &size), -1);
    EXPECT_EQ(size, 8);
    for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
}

TEST(Zcrsa, Rfc1321Suite) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto [text, hex] : cases) {
        Md5Digest d = Md5OfText(text);
        EXPECT_EQ(d.hex, hex) << text;
        // The digest is carried as lower-case hex and as raw bytes; SessionKey is later checked
        // against the raw form.
        EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin(), d.bytes.end()), hexBytes(hex)) << text;
    }
}

TEST(Jqnet, PublishedVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},  // textbook worked example
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},  // FIPS 81 "Now is t"
        {"0101010101010101", "0000000000000000", "8ca64de9c1b123a7"},  // weak key still enciphers
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> key = hexBytes(c.key), buf = hexBytes(c.plain);
        DesSetKey(key.data());
        // Enciphers in place with the key set just before; the second argument counts blocks of 8
        // bytes, not bytes.
        ASSERT_TRUE(DesEncryptBlocks(buf.data(), 1));
        EXPECT_EQ(buf, hexBytes(c.cipher)) << c.key;
    }
    // ECB: two equal blocks give two equal cipher blocks.
    std::vector<uint8_t> key = hexBytes("0123456789abcdef"), two = hexBytes("4e6f7720697320744e6f772069732074");
    DesSetKey(key.data());
    ASSERT_TRUE(DesEncryptBlocks(two.data(), 2));
    EXPECT_EQ(two, hexBytes("3fa40e8a984d48153fa40e8a984d4815"));
}

TEST(Jqnet, RefusesMissingBufferOrNoBlocks) {
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(DesEncryptBlocks(nullptr, 1));
    EXPECT_FALSE(DesEncryptBlocks(buf, 0));
    EXPECT_FALSE(DesEncryptBlocks(buf, -1));
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[7], 8);
}

// Bit texts put the highest bit first, so 0xA5 is 10100101. Reading back accepts fewer than eight
// digits, taking them as the low bits: 101 gives 5, and an empty text gives 0.
TEST(Bytetrans, BitTexts) {
    EXPECT_EQ(AscToBitStr(0), "00000000");
    EXPECT_EQ(AscToBitStr(0xA5), "10100101");
    const uint8_t b[] = {0x01, 0xFF};
    EXPECT_EQ(BytesToStr(b, 2), "0000000111111111");
    EXPECT_EQ(BytesToStr(b, 0), "");
    EXPECT_EQ(BitStrToInteger("10100101"), 0xA5);
    EXPECT_EQ(BitStrToInteger("101"), 5);
    EXPECT_EQ(BitStrToInteger(""), 0);
}

// Numbers are big-endian and results drop leading zero bytes: 0,0,0,1 gives the single byte 1, and
// 2 gives 2^3 mod 35 = 8. Zero keeps one zero byte, and empty input counts as zero.
TEST(Rsa, TextbookSmallKey) {
    const uint8_t n35[] = {35}, e3[] = {3};
    RSASetN(n35, 1);
    RSASetE(e3, 1);
    const uint8_t one[] = {0, 0, 0, 1}, two[] = {2}, zeros[8] = {};
    ASSERT_TRUE(RSAEncrypt(one, 4));
    EXPECT_EQ(RSAResult(), std::vector<uint8_t>{1});
    ASSERT_TRUE(RSAEncrypt(two, 1));
    EXPECT_EQ(RSAResult(), std::vector<uint8_t>{8});
    ASSERT_TRUE(RSAEncrypt(zeros, 8));
    EXPECT_EQ(RSAResult(), std::vector<uint8_t>{0});
    ASSERT_TRUE(RSAEncrypt(nullptr, 0));
    EXPECT_EQ(RSAResult(), std::vector<uint8_t>{0});
    // N = 35 = 5 * 7: E = D = 5 (25 = 1 mod 24) round-trips.
    const uint8_t e5[] = {5};
    RSASetE(e5, 1);
    RSASetD(e5, 1);
    const uint8_t m[] = {12};
    ASSERT_TRUE(RSAEncrypt(m, 1));
    // Here 12^5 mod 35 = 17, and 17^5 mod 35 = 12 again. The result is copied first because
    // RSADecrypt delivers its own through the same RSAResult.
    std::vector<uint8_t> c = RSAResult();
    ASSERT_TRUE(RSADecrypt(c.data(), c.size()));
    EXPECT_EQ(RSAResult(), std::vector<uint8_t>{12});
    // A zero modulus is refused instead of dividing by zero.
    const uint8_t zero[] = {0};
    RSASetN(zero, 1);
    EXPECT_FALSE(RSAEncrypt(m, 1));
    // The refused call also empties the result, so the 12 from the previous operation cannot be
    // mistaken for its output.
    EXPECT_TRUE(RSAResult().empty());
}

// The stamp is two digits each for year, month, day, hour, minute and second, three for
// milliseconds, then four upper-case hex digits: 070305, 090403, 007, 00AB.
TEST(Encode, RequestStampOfTheExampleTime) {
    plat::LocalTime t{2007, 3, 5, 9, 4, 3, 7, 1};
    EXPECT_EQ(RequestStamp(t, 0xAB), "07030509040300700AB");
    EXPECT_EQ(RequestStamp(t, 0x1234ABCD), "070305090403007ABCD");  // low 16 bits only
    plat::LocalTime late{2099, 12, 31, 23, 59, 59, 999, 0};
    EXPECT_EQ(RequestStamp(late, 0xFFFF), "991231235959999FFFF");
}

// The session key is the first 8 bytes of the MD5 of the stamp. The optional second argument is
// appended to the stamp as text before hashing, as the last check shows.
TEST(Encode, SessionKeyFromStamp) {
    auto a = SessionKey("07030509040300700AB"), b = SessionKey("07030509040300700AB");
    EXPECT_EQ(a, b);
    Md5Digest d = Md5OfText("07030509040300700AB");
    EXPECT_EQ(0, std::memcmp(a.data(), d.bytes.data(), 8));
    EXPECT_NE(SessionKey("07030509040300700AB", "00ff"), a);
    EXPECT_EQ(SessionKey("07030509040300700AB", "00ff"), SessionKey("07030509040300700AB00ff"));
}

// AuthEnv supplies the private key whose public half the registry at registryPath holds, so what
// EncodeValue produces can be decoded here.
class EncodeValueTest : public authtest::AuthEnv {};

// The value is hex text: four digits for the RSA result's byte count k, four for the query length,
// four for the padded length, then 2k digits of enciphered session key and the cipher text. For 17
// bytes the lengths read 0011 and 0018, that is 17 and 24, and 48 cipher digits follow. An empty
// query has no cipher text at all.
TEST_F(EncodeValueTest, HeaderAndPaddingDecodeWithThePrivateKey) {
    struct Case {
        size_t len;
        const char* lengths;  // characters 4..11
    };
    const Case cases[] = {{16, "00100010"}, {17, "00110018"}, {0, "00000000"}, {1, "00010008"}, {984, "03d803d8"}};
    std::array<uint8_t, 8> sk = SessionKey("07030509040300700AB");
    for (const Case& c : cases) {
        std::string query;
        for (size_t i = 0; i < c.len; ++i) query += static_cast<char>('a' + i % 26);
        std::string v = EncodeValue(query, sk);
        EXPECT_EQ(v.substr(4, 8), c.lengths) << c.len;
        int k = std::stoi(v.substr(0, 4), nullptr, 16);
        // Rounds up to whole 8-byte blocks: 17 gives 24, 16 stays 16 and 0 stays 0, so a full
        // block gets no extra padding.
        size_t P = (c.len + 7) / 8 * 8;
        EXPECT_EQ(v.size(), 12 + 2 * static_cast<size_t>(k) + 2 * P);
        EXPECT_EQ(v.find_first_not_of("0123456789abcdef"), std::string::npos);
        authsim::Decoded d = authsim::DecodeValue(v, key, "");
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.query, query);
        EXPECT_EQ(d.sessionKey, std::vector<uint8_t>(sk.begin(), sk.end()));
    }
    // 17 bytes: the cipher text is DES-ECB of the query and seven zero bytes.
    std::string q17 = "abcdefghijklmnopq";
    std::string v = EncodeValue(q17, sk);
    int k = std::stoi(v.substr(0, 4), nullptr, 16);
    std::vector<uint8_t> plain(24, 0);
    std::memcpy(plain.data(), q17.data(), 17);
    DesSetKey(sk.data());
    DesEncryptBlocks(plain.data(), 3);
    EXPECT_EQ(v.substr(12 + 2 * static_cast<size_t>(k)), authsim::ToHex(plain));
}

TEST_F(EncodeValueTest, ShortRsaResultShortensTheHeaderLength) {
    ServerKeyRecord e, n;
    std::string err;
    ASSERT_TRUE(RestoreServerKeyRecords(e, n, &err)) << err;
    // EncryptSessionKey works with the key loaded by this call; restoring the records alone only
    // fills e and n.
    ASSERT_EQ(SetServerKey(e, n), 0);
    std::mt19937_64 rng(7);
    std::array<uint8_t, 8> sk{};
    bool found = false;
    // A result is shorter than 32 bytes when its top byte is zero, which happens for roughly one
    // session key in a hundred or two, so 20000 tries are ample.
    for (int i = 0; i < 20000 && !found; ++i) {
        uint64_t r = rng();
        std::memcpy(sk.data(), &r, 8);
        uint8_t out[33];
        // In and out parameter: 8 key bytes go in and the result length comes back, so it is set
        // anew each round.
        int size = 8;
        ASSERT_EQ(EncryptSessionKey(sk.data(), out, &size), 0);
        found = size < 32;
    }
    ASSERT_TRUE(found);
    std::string v = EncodeValue("abcdefgh", sk);
    int k = std::stoi(v.substr(0, 4), nullptr, 16);
    EXPECT_LT(k, 32);
    EXPECT_EQ(v.size(), 12 + 2 * static_cast<size_t>(k) + 16);
    authsim::Decoded d = authsim::DecodeValue(v, key, "");
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.query, "abcdefgh");
}

TEST_F(EncodeValueTest, LimitsAndMissingKeyRaise) {
    std::array<uint8_t, 8> sk = SessionKey("x");
    // One byte more than the 984 that the length table above still encodes.
    EXPECT_THROW(EncodeValue(std::string(985, 'a'), sk), AuthError);
    plat::Registry reg(registryPath);
    reg.writeString(kServerKeyRegKey, kServerKeyRegValue, "");
    reg.save();
    // Without this, records restored earlier would still serve and the emptied registry value
    // would go unnoticed.
    ForgetServerKeyRecords();
    EXPECT_THROW(EncodeValue("abc", sk), AuthError);
    reg.writeString(kServerKeyRegKey, kServerKeyRegValue, "zz:01");
    reg.save();
    EXPECT_THROW(EncodeValue("abc", sk), AuthError);
}

TEST_F(EncodeValueTest, ServerKeyIsStoredScrambledAndRestoredOnce) {
    plat::Registry reg(registryPath);
    std::string stored = reg.readString(kServerKeyRegKey, kServerKeyRegValue).value_or("");
    std::string plainN = authsim::ToHex(key.n);
    // Two numbers of 32 bytes as 64 hex digits each, with one separator between them.
    EXPECT_EQ(stored.size(), 64u + 1 + 64u);
    EXPECT_NE(stored.substr(0, 64), plainN);
    ServerKeyRecord e, n;
    std::string err;
    ASSERT_TRUE(RestoreServerKeyRecords(e, n, &err)) << err;
    ASSERT_EQ(n.length, 32);
    ASSERT_EQ(e.length, 32);
    EXPECT_EQ(std::vector<uint8_t>(n.value, n.value + 32), key.n);
    // The exponent is restored at full width, zeros in front: one of three bytes gets 29 zero
    // bytes before it.
    std::vector<uint8_t> e32(32 - key.e.size(), 0);
    e32.insert(e32.end(), key.e.begin(), key.e.end());
    EXPECT_EQ(std::vector<uint8_t>(e.value, e.value + 32), e32);
    // Restored once: a later change of the registry is not seen until forgotten.
    authsim::ServiceKey other = authsim::GenerateServiceKey(256);
    ASSERT_TRUE(WriteServerKey(other.n, other.e, &err, registryPath));
    ASSERT_TRUE(RestoreServerKeyRecords(e, n, &err));
    EXPECT_EQ(std::vector<uint8_t>(n.value, n.value + 32), key.n);
    // A 34-byte modulus is refused on writing too, matching the length SetServerKey rejects in the
    // first test.
    EXPECT_FALSE(WriteServerKey(std::vector<uint8_t>(34, 1), key.e, &err, registryPath));
}

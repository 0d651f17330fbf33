// The transfer library on its own: caller word, proxy, answer size.
#include <gtest/gtest.h>

#include <cstring>

#include "encode.h"
#include "platform/gbk.h"
#include "support.h"
#include "wendrel.h"

// Calls PostData directly with a request body that the simulator can really decode, so an answer
// of 0 proves the whole transfer.
class Wendrel : public authtest::AuthEnv {
protected:
    std::unique_ptr<authsim::Simulator> sim;
    std::string body;
    void SetUp() override {
        AuthEnv::SetUp();
        sim = std::make_unique<authsim::Simulator>(key);
        ASSERT_GT(sim->start(), 0);
        std::string q;
        // Gives each expected parameter its own index as value, joined as name=0&name=1 and so on,
        // so the simulator finds the complete set in the right order.
        for (size_t i = 0; i < authsim::QueryNames().size(); ++i)
            q += (i ? "&" : "") + authsim::QueryNames()[i] + "=" + std::to_string(i);
        body = "ENCODE=" + tarvik::EncodeAuthRequest(q, folder());
    }
    void TearDown() override {
        sim.reset();
        AuthEnv::TearDown();
    }
    // Read from the simulator on each use, because the base address depends on how it was started.
    std::string url() const { return sim->baseUrl() + "/TelmYsfpControlServlet"; }
};

TEST_F(Wendrel, WrongCallerWordSendsNothing) {
    char answer[kPostAnswerSize];
    // One letter off the expected word. The call fails but still leaves a text in the answer
    // buffer.
    EXPECT_FALSE(PostData("1", "", "", url().c_str(), "", 0, body.c_str(), answer, "tarvix", ""));
    EXPECT_GT(std::strlen(answer), 0u);
    EXPECT_TRUE(sim->received().empty());
    // The same call with the right word goes through, so the word alone made the difference.
    EXPECT_TRUE(PostData("1", "", "", url().c_str(), "", 0, body.c_str(), answer, kPostCallerWord, ""));
    EXPECT_EQ(std::string(answer).rfind("0\r\n", 0), 0u) << answer;
}

TEST_F(Wendrel, LongAnswerIsCutToTheBuffer) {
    authsim::Plan p;
    p.behaviour = authsim::Behaviour::Huge;
    sim->setDefault(p);
    // 64 bytes more than the library may use, filled with a mark that shows any write past the
    // end.
    std::vector<char> answer(kPostAnswerSize + 64, '\x7f');
    ASSERT_TRUE(PostData("1", "", "", url().c_str(), "", 0, body.c_str(), answer.data(), kPostCallerWord, ""));
    // The last byte of the buffer is kept for the terminator, so the text is one shorter than the
    // buffer.
    EXPECT_EQ(std::strlen(answer.data()), static_cast<size_t>(kPostAnswerSize - 1));
    // The first byte behind the buffer still holds the mark.
    EXPECT_EQ(answer[kPostAnswerSize], '\x7f');
}

TEST_F(Wendrel, PostsThroughTheProxyWhenOneIsSet) {
    char answer[kPostAnswerSize];
    // The host name is never resolved: the proxy (the loopback simulator) gets the request.
    ASSERT_TRUE(PostData("1", "op", "secret", "http://auth.invalid/rz/TelmYsfpControlServlet", "127.0.0.1",
                         sim->port(), body.c_str(), answer, kPostCallerWord, ""))
        << answer;
    auto rec = sim->received();
    ASSERT_EQ(rec.size(), 1u);
    // A proxy gets the complete address in the request line, where a direct request carries the
    // path alone.
    EXPECT_EQ(rec[0].target, "http://auth.invalid/rz/TelmYsfpControlServlet");
    EXPECT_TRUE(rec[0].decoded.ok) << rec[0].decoded.error;
}

TEST_F(Wendrel, HttpsVerifiesTheServerCertificate) {
    std::string err, cert = (dir / "server.crt").string(), pkey = (dir / "server.key").string();
    ASSERT_TRUE(authsim::GenerateLoopbackServerCert(cert, pkey, &err)) << err;
    ASSERT_GT(sim->startTls(cert, pkey), 0);
    // Asked for after startTls, since the base address now begins with https.
    std::string https = sim->baseUrl() + "/TelmYsfpControlServlet";
    ASSERT_EQ(https.rfind("https://127.0.0.1:", 0), 0u);
    char answer[kPostAnswerSize];
    // Self-signed and not trusted: refused before anything is sent.
    EXPECT_FALSE(PostData("1", "", "", https.c_str(), "", 0, body.c_str(), answer, kPostCallerWord, ""));
    // The library writes its texts in GBK, so they are converted before the comparison.
    EXPECT_NE(plat::gbkToUtf8(answer).find("安全连接失败"), std::string::npos) << plat::gbkToUtf8(answer);
    EXPECT_TRUE(sim->received().empty());
    // Trusted through the installation's CA file.
    setRegistryString("PostCaFile", cert);
    // Nothing but the CA file setting has changed since the refused call.
    EXPECT_TRUE(PostData("1", "", "", https.c_str(), "", 0, body.c_str(), answer, kPostCallerWord, "")) << answer;
    EXPECT_EQ(std::string(answer).rfind("0\r\n", 0), 0u);
    // Only http and https are spoken.
    EXPECT_FALSE(PostData("1", "", "", "file:///etc/passwd", "", 0, body.c_str(), answer, kPostCallerWord, ""));
}

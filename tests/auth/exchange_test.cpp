// SubmitAuthentication end to end through Wendrel.dll against the simulator
// on a loopback port.
#include <gtest/gtest.h>

#include <filesystem>

#include "authview.h"
#include "config.h"
#include "encode.h"
#include "oplog.h"
#include "platform/gbk.h"
#include "platform/profile.h"
#include "request.h"
#include "support.h"

using namespace tarvik;

namespace {

// What knownInvoice and the settings from SetUp must turn into, byte for byte, so a change to
// either needs the same change here. The year "07" gains "20" while month "3" and day "5" stay
// unpadded, giving 2007-3-5. The skm value is MwEdt1 to MwEdt4 joined without separators, 4 x 36 =
// 144 characters.
const char* kKnownQuery =
    "nsrsbh=440301123456789&czydm=ysrz01&passwd=pw123&action=ysrz&yfxj=1200.00&zgsw=14401000000"
    "&cyr=320102555555555&kprq=2007-3-5&jqbh=889912345678&fphm=00123456&fpdm=144001234567"
    "&fhr=110108987654321&shr=440301123456789&kpdw="
    "&skm=0123456789abcdef0123456789abcdef1a2bfedcba9876543210fedcba98765432103c4d"
    "00112233445566778899aabbccddeeff5e6fffeeddccbbaa998877665544332211007a8b"
    "&kjse=36.00&dkdw=&fplx=01";

} // namespace

// Runs a simulator per test and points the settings at it. The state and the view live as long as
// the test, so tests that submit more than once clear the recorded lists between calls, or rely on
// what the state kept.
class Exchange : public authtest::AuthEnv {
protected:
    // Held by pointer because it is built from the key, which does not exist until AuthEnv::SetUp
    // has run.
    std::unique_ptr<authsim::Simulator> sim;
    ClientSettings settings;
    authtest::RecordingView view;
    ExchangeState state;

    void SetUp() override {
        // Comes first: it makes the program folder and the key that the lines below use.
        AuthEnv::SetUp();
        sim = std::make_unique<authsim::Simulator>(key);
        // Has to succeed before baseUrl is read for the settings.
        ASSERT_GT(sim->start(), 0);
        settings.programFolder = folder();
        settings.ysSubServer = sim->baseUrl();
        // An address apart from the simulator's, so a request sent here instead of to ysSubServer
        // would be missing from sim->received().
        settings.server = "http://127.0.0.1:9/unused";
        settings.nsrsbh = "440301123456789";
        settings.serviceAccount = "ysrz01";
        settings.servicePassword = "pw123";
        view.fields = authtest::knownInvoice();
    }
    void TearDown() override {
        // The simulator goes before the base class removes the test folder.
        sim.reset();
        AuthEnv::TearDown();
    }
    // Sets how the simulator answers from now on; the behaviour stays until the next call. An
    // unknown word fails the test with the word in the output.
    void plan(const std::string& behaviour) {
        authsim::Plan p;
        ASSERT_TRUE(authsim::ParseBehaviour(behaviour, p)) << behaviour;
        sim->setDefault(p);
    }
    // Joins the log files as UTF-8, because the files hold GBK and the tests compare with UTF-8
    // literals. A missing LOG gives an empty text; a plain file of that name would make the
    // directory iterator throw.
    std::string logText() {
        std::string all;
        if (!std::filesystem::exists(programFolder / "LOG")) return all;
        for (auto& e : std::filesystem::directory_iterator(programFolder / "LOG"))
            all += plat::gbkToUtf8(authtest::readFile(e.path()));
        return all;
    }
    // Sets the area that ReadSigningArea later finds through the same program folder.
    void writeArea(const std::string& area) {
        ASSERT_TRUE(plat::writeProfileString("RzSetup", "Area", area, (programFolder / "Sarnic.ini").string()));
    }
};

TEST_F(Exchange, PassSendsTheExactQueryAndLogsTheAnswer) {
    EXPECT_EQ(SubmitAuthentication(settings, state, view), 0);
    EXPECT_EQ(state.LastAuthCode, 0);
    EXPECT_TRUE(messages.empty());
    // The pair is (passed, notPassed), so this is one call that shows the pass stamp alone.
    EXPECT_EQ(view.stamps, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(view.entries, std::vector<std::string>{"通过"});
    // 19 characters of date and time, two spaces, the 12-digit invoice code, a space and the
    // 8-digit number: 42 in total.
    EXPECT_EQ(state.LastAnswerLine.size(), 19u + 2 + 12 + 1 + 8);
    // The time differs from run to run, so the comparison starts behind it.
    EXPECT_EQ(state.LastAnswerLine.substr(19), "  144001234567 00123456");

    auto rec = sim->received();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].target, "/rz/TelmYsfpControlServlet");
    // rfind with position 0 tests for a prefix: it can match at the start of the body and nowhere
    // else.
    EXPECT_EQ(rec[0].body.rfind("ENCODE=", 0), 0u);
    EXPECT_EQ(rec[0].contentType, "application/x-www-form-urlencoded");
    ASSERT_TRUE(rec[0].decoded.ok) << rec[0].decoded.error;
    EXPECT_FALSE(rec[0].decoded.signedForm);
    EXPECT_EQ(rec[0].decoded.query, kKnownQuery);
    EXPECT_TRUE(rec[0].paramsOk);

    std::string log = logText();
    // The leading space is the one that ends the time stamp, so the number has to open a stamped
    // entry.
    EXPECT_NE(log.find(" 440301123456789\r\n"), std::string::npos) << log;
    // The code and the text behind it belong to one entry: the result word follows on its own line
    // without a stamp.
    EXPECT_NE(log.find(" 0\r\n发票认证通过\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("144001234567 00123456\r\n#END\r\n"), std::string::npos) << log;
}

// Runs the answers through one fixture and compares the return value, the boxes in order and the
// list entries for each.
TEST_F(Exchange, AnswersOfTheService) {
    struct Case {
        const char* behaviour;
        int code;
        std::vector<std::string> captions;
        std::vector<std::string> words;
    };
    // A code other than 0 is not always a refusal: 530 raises a box but still enters 通过 in the
    // list. The echo cases give two boxes, first the mismatch and then the result with 252. With
    // not-number there is one box and no list entry, while no-break also returns -1 but does enter
    // 未通过.
    const Case cases[] = {
        {"530", 530, {"系统提示530"}, {"通过"}},
        {"fail:3", 3, {"系统提示3"}, {"未通过"}},
        {"echo-number", 252, {"系统提示", "系统提示252"}, {"未通过"}},
        {"echo-code", 252, {"系统提示", "系统提示252"}, {"未通过"}},
        {"not-number", -1, {"系统提示"}, {}},
        {"no-break", -1, {"系统提示-1"}, {"未通过"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        plan(c.behaviour);
        // The sink and the view append, so results of the previous case would be counted again.
        messages.clear();
        view.entries.clear();
        EXPECT_EQ(SubmitAuthentication(settings, state, view), c.code);
        EXPECT_EQ(state.LastAuthCode, c.code);
        // Collected into a vector so that one comparison covers the number of boxes, their order
        // and their captions.
        std::vector<std::string> captions;
        for (auto& m : messages) captions.push_back(m.caption);
        EXPECT_EQ(captions, c.captions);
        EXPECT_EQ(view.entries, c.words);
    }
    // The mismatch box names the window's value first.
    plan("echo-number");
    messages.clear();
    SubmitAuthentication(settings, state, view);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, "当前认证发票号码[00123456]与认证返回结果发票号码[00123457]不一致");
    // The second box still carries the pass wording although the call returns 252 and the list
    // says 未通过: the comparison of the numbers outweighs the answer's own result.
    EXPECT_EQ(messages[1].text, "发票认证通过");
    plan("not-number");
    messages.clear();
    SubmitAuthentication(settings, state, view);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "网络连接错误");
}

TEST_F(Exchange, TwoLineAnswerKeepsThePreviousTimeLine) {
    // The first call fills LastAnswerLine; without it the comparison below would have nothing to
    // hold on to.
    ASSERT_EQ(SubmitAuthentication(settings, state, view), 0);
    std::string line = state.LastAnswerLine;
    ASSERT_FALSE(line.empty());
    plan("two-lines");
    EXPECT_EQ(SubmitAuthentication(settings, state, view), 0);
    EXPECT_EQ(state.LastAnswerLine, line);
}

TEST_F(Exchange, FailedExchangesShowTheLibraryTextAndLogIt) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* textPart;
    };
    // The order matters, because nothing is undone between cases: the short time-out stays in the
    // registry and the stopped simulator stays stopped, so that case comes last.
    const Case cases[] = {
        {"HTTP 500", [&] { plan("500"); }, "HTTP 状态 500"},
        {"connection closed", [&] { plan("close"); }, "中断了连接"},
        {"time-out",
         [&] {
             // The limit of 300 lies far below the delay of 20000, so the client gives up long
             // before the simulator answers.
             setRegistryDword("PostTimeout", 300);
             plan("delay:20000");
         },
         "超时"},
        {"service down", [&] { sim->stop(); }, "无法连接认证服务器"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        messages.clear();
        view.stamps.clear();
        view.entries.clear();
        EXPECT_EQ(SubmitAuthentication(settings, state, view), -1);
        EXPECT_EQ(state.LastAuthCode, -1);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].caption, "提示");
        EXPECT_EQ(messages[0].icon, plat::MsgIcon::Error);
        // A part of the text is compared, since the rest may depend on the cause of the failure.
        EXPECT_NE(messages[0].text.find(c.textPart), std::string::npos) << messages[0].text;
        // Without an answer there is no verdict, so neither a stamp nor a list entry may appear.
        EXPECT_TRUE(view.stamps.empty());
        EXPECT_TRUE(view.entries.empty());
        std::string log = logText();
        EXPECT_NE(log.find(" 440301123456789\r\n"), std::string::npos);
        // The log must hold the very text the user saw, as a stamped entry of its own.
        EXPECT_NE(log.find(" " + messages[0].text + "\r\n"), std::string::npos) << log;
    }
}

TEST_F(Exchange, LogThatCannotBeWrittenFailsTheExchange) {
    // A plain file takes the name that the log folder needs. The temporary stream closes at the
    // end of the statement, so the file is complete before the call.
    std::ofstream(programFolder / "LOG") << "not a folder";
    EXPECT_EQ(SubmitAuthentication(settings, state, view), -1);
    EXPECT_EQ(state.LastAuthCode, -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "提示");
    EXPECT_EQ(messages[0].icon, plat::MsgIcon::Error);
    EXPECT_NE(messages[0].text.find("LOG"), std::string::npos) << messages[0].text;
    EXPECT_TRUE(view.stamps.empty());
    // The request did reach the service, so the exchange fails on the log alone, and still no
    // stamp is shown.
    EXPECT_EQ(sim->received().size(), 1u);
}

TEST_F(Exchange, EmptyAcceptanceAddressTakesAndKeepsTheServer) {
    // With no acceptance address the first call has to fall back on server.
    settings.ysSubServer.clear();
    settings.server = sim->baseUrl();
    EXPECT_EQ(SubmitAuthentication(settings, state, view), 0);
    // Changing server now must have no effect: the address taken by the first call stays in use,
    // so the simulator gets the second request too.
    settings.server = "http://127.0.0.1:9/elsewhere";
    EXPECT_EQ(SubmitAuthentication(settings, state, view), 0);
    EXPECT_EQ(sim->received().size(), 2u);
    EXPECT_EQ(AuthServerBase(settings), sim->baseUrl());
}

TEST_F(Exchange, MissingServiceKeyIsAnExceptionOfTheOperation) {
    plat::Registry reg(registryPath);
    reg.writeString(kServerKeyRegKey, kServerKeyRegValue, "");
    reg.save();
    // Follows the save, as in installKey, so that the next lookup of the key works from the
    // changed registry.
    ForgetServerKeyRecords();
    EXPECT_EQ(SubmitAuthentication(settings, state, view), -5);
    EXPECT_EQ(state.LastAuthCode, -5);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "与服务器连接发生异常");
    EXPECT_EQ(messages[1].caption, "系统提示");
    EXPECT_EQ(messages[1].icon, plat::MsgIcon::Warning);
    // The key is needed to build the request, so the failure comes before anything is sent.
    EXPECT_TRUE(sim->received().empty());
}

class Signing : public Exchange {
protected:
    void SetUp() override {
        Exchange::SetUp();
        // The signing library is found in the program folder, which the base SetUp has just
        // created.
        std::filesystem::create_symlink(JITDSIGN_PATH, programFolder / "JITDSign.dll");
    }
};

TEST_F(Signing, AreaJxSignsWithTheConfiguredCertificate) {
    std::string err;
    std::string cert = (dir / "sign.crt").string(), pkey = (dir / "sign.key").string();
    ASSERT_TRUE(authsim::GenerateSigningCert(cert, pkey, "测试企业", &err)) << err;
    setRegistryString("SignCert", cert);
    setRegistryString("SignKey", pkey);
    // The simulator checks signatures against the same certificate that the client signs with.
    sim->setSignCert(cert);
    writeArea("JX");
    EXPECT_EQ(SubmitAuthentication(settings, state, view), 0);
    EXPECT_TRUE(messages.empty());
    auto rec = sim->received();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].body.rfind("ENCODE=JXCA", 0), 0u);
    // The 7 is the length of "ENCODE=", so the limit applies to the encoded text without its
    // parameter name.
    EXPECT_LE(rec[0].body.size() - 7, kMaxEncodeChars);
    EXPECT_TRUE(rec[0].decoded.signedForm);
    ASSERT_TRUE(rec[0].decoded.ok) << rec[0].decoded.error;
    EXPECT_EQ(rec[0].decoded.query, kKnownQuery);

    // Signed by another key: the service refuses it.
    std::string otherCert = (dir / "other.crt").string(), otherKey = (dir / "other.key").string();
    ASSERT_TRUE(authsim::GenerateSigningCert(otherCert, otherKey, "other", &err)) << err;
    // The client keeps signing with the first key; what changes is the certificate the simulator
    // expects, so decoding fails and the answer is 99.
    sim->setSignCert(otherCert);
    EXPECT_EQ(SubmitAuthentication(settings, state, view), 99);
    EXPECT_FALSE(sim->received().back().decoded.ok);
}

TEST_F(Signing, WithoutUsableCertificateOneBoxAndTheRequestGoesUnsigned) {
    // The area asks for signing, but no certificate is configured. That costs one box with error
    // code 1, and the plain request still passes.
    writeArea("JX");
    EXPECT_EQ(SubmitAuthentication(settings, state, view), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "系统提示");
    EXPECT_EQ(messages[0].buttons, plat::MsgButtons::Ok);
    EXPECT_EQ(messages[0].text.rfind("错误码：1 错误信息：", 0), 0u) << messages[0].text;
    auto rec = sim->received();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_FALSE(rec[0].decoded.signedForm);
    EXPECT_EQ(rec[0].decoded.query, kKnownQuery);

    // A certificate whose key is not its pair.
    std::string err;
    std::string c1 = (dir / "a.crt").string(), k1 = (dir / "a.key").string();
    std::string c2 = (dir / "b.crt").string(), k2 = (dir / "b.key").string();
    ASSERT_TRUE(authsim::GenerateSigningCert(c1, k1, "a", &err));
    ASSERT_TRUE(authsim::GenerateSigningCert(c2, k2, "b", &err));
    setRegistryString("SignCert", c1);
    // The key of the second pair beside the certificate of the first: both files are readable, yet
    // they do not belong together, which is reported as code 2 instead of 1.
    setRegistryString("SignKey", k2);
    messages.clear();
    EXPECT_EQ(SubmitAuthentication(settings, state, view), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.rfind("错误码：2 错误信息：", 0), 0u) << messages[0].text;
}

TEST_F(Signing, OnlyExactlyJxSigns) {
    // The comparison is case-sensitive and covers the whole value: "jx" differs in case and "JXX"
    // merely starts with the right letters.
    for (const char* area : {"jx", "JXX", ""}) {
        writeArea(area);
        EXPECT_EQ(ReadSigningArea(folder()), area);
        EXPECT_EQ(SubmitAuthentication(settings, state, view), 0);
        EXPECT_TRUE(messages.empty());
        EXPECT_FALSE(sim->received().back().decoded.signedForm);
    }
    writeArea("JX123456789");
    // The value is cut when read: of the eleven characters written, seven come back.
    EXPECT_EQ(ReadSigningArea(folder()), "JX12345");
}

// Values go into the query as they stand, without padding, trimming or escaping.
TEST(Query, ParametersInOrderWithValuesAsTyped) {
    ClientSettings s;
    s.serviceAccount = "a";
    s.servicePassword = "p";
    ReplicaFields r = authtest::knownInvoice();
    r[Field::BHEdt] = "";
    // An empty part leaves no gap in skm: the end of MwEdt1, "1a2b", is followed directly by the
    // start of MwEdt3, "0011".
    r[Field::MwEdt2] = "";
    r[Field::kprqm] = "1";
    r[Field::kprqd] = "05";
    // One window field feeds two parameters, kpdw and dkdw.
    r[Field::dkdmEdt] = "D1";
    r[Field::YFEdt] = " 12 ";
    std::string q = BuildAuthQuery(r, s);
    EXPECT_NE(q.find("&kprq=2007-1-05&jqbh=&fphm=00123456&"), std::string::npos) << q;
    EXPECT_NE(q.find("&skm=0123456789abcdef0123456789abcdef1a2b00112233"), std::string::npos) << q;
    EXPECT_NE(q.find("&kpdw=D1&"), std::string::npos);
    EXPECT_NE(q.find("&dkdw=D1&"), std::string::npos);
    EXPECT_NE(q.find("&yfxj= 12 &"), std::string::npos);
    std::vector<std::pair<std::string, std::string>> params;
    std::string err;
    ASSERT_TRUE(authsim::ParseQuery(q, params, &err)) << err;
    EXPECT_EQ(params[0].second, params[12].second);  // nsrsbh and shr
    // The action is a fixed word that comes from neither the settings nor the invoice.
    EXPECT_EQ(params[3].second, "ysrz");
}

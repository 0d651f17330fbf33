// Interpretation of the service's answer.
#include <gtest/gtest.h>

#include "answer.h"
#include "platform/gbk.h"
#include "support.h"

using namespace tarvik;

namespace {

// Feeds service answers to InterpretAnswer and checks what comes out: the returned code, the
// stamps and words that reach the recording view, the message boxes and the remembered answer
// line. One table row describes one answer, and the loop gives each row a fresh state and view.
// The fixture's sink stores each message box and answers it with OK, so the boxes can be compared
// in order afterwards.
struct Expect {
    const char* what;
    std::string answer;  // UTF-8, converted to GBK as the service sends it
    int code;
    std::vector<std::pair<bool, bool>> stamps;
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> boxes;  // text, caption
    std::string answerLine;                                  // state.LastAnswerLine afterwards
};

const std::string kLine3 = "2007-03-05 10:00:00  144001234567 00123456";

} // namespace

class Answer : public ::testing::Test {
protected:
    std::vector<plat::Message> messages;
    void SetUp() override {
        plat::setMessageSink([this](const plat::Message& m) {
            messages.push_back(m);
            return static_cast<int>(plat::kIdOk);
        });
    }
    // The sink captures this fixture's pointer, so it has to be replaced before the fixture is
    // destroyed; a later message box would otherwise write into a dead vector.
    void TearDown() override { plat::setMessageSink({}); }
};

TEST_F(Answer, CodesStampsBoxesAndWords) {
    using B = std::vector<std::pair<std::string, std::string>>;
    const std::pair<bool, bool> ok{true, false}, no{false, true};
    const Expect cases[] = {
        {"pass", "0\r\n认证通过\r\n" + kLine3 + "\r\n#END", 0, {ok}, {"通过"}, {}, kLine3},
        {"530", "530\r\n已认证\r\n" + kLine3 + "\r\n#END", 530, {ok}, {"通过"}, B{{"已认证", "系统提示530"}}, kLine3},
        {"520", "520\r\n有效\r\n" + kLine3 + "\r\n#END", 520, {ok}, {"通过"}, B{{"有效", "系统提示530"}}, kLine3},
        {"other code", "3\r\n不符\r\n" + kLine3 + "\r\n#END", 3, {no}, {"未通过"}, B{{"不符", "系统提示3"}}, kLine3},
        {"number echo differs", "0\r\n认证通过\r\n2007-03-05 10:00:00  144001234567 00123457\r\n#END", 252, {no},
         {"未通过"},
         B{{"当前认证发票号码[00123456]与认证返回结果发票号码[00123457]不一致", "系统提示"},
           {"认证通过", "系统提示252"}},
         "2007-03-05 10:00:00  144001234567 00123457"},
        {"both echoes differ", "0\r\nm\r\n2007-03-05 10:00:00  144001234568 00123457\r\n#END", 252, {no}, {"未通过"},
         B{{"当前认证发票代码[144001234567]与认证返回结果发票代码[144001234568]不一致", "系统提示"},
           {"当前认证发票号码[00123456]与认证返回结果发票号码[00123457]不一致", "系统提示"},
           {"m", "系统提示252"}},
         "2007-03-05 10:00:00  144001234568 00123457"},
        {"echo without space", "0\r\nm\r\n2007-03-05 10:00:00  00123456\r\n#END", 252, {no}, {"未通过"},
         B{{"当前认证发票代码[144001234567]与认证返回结果发票代码[]不一致", "系统提示"}, {"m", "系统提示252"}},
         "2007-03-05 10:00:00  00123456"},
        {"echo of a failed code is not compared", "3\r\nm\r\n2007-03-05 10:00:00  1 2\r\n#END", 3, {no},
         {"未通过"}, B{{"m", "系统提示3"}}, "2007-03-05 10:00:00  1 2"},
        {"first line not a number", "ERROR\r\n内部错误\r\n#END", -1, {}, {}, B{{"网络连接错误", "系统提示"}}, "prev"},
        {"empty first line", "\r\nx\r\n#END", -1, {}, {}, B{{"网络连接错误", "系统提示"}}, "prev"},
        {"no line break", "0 认证通过#END", -1, {no}, {"未通过"}, B{{"", "系统提示-1"}}, "prev"},
        {"two lines", "0\r\n认证通过\r\n#END", 0, {ok}, {"通过"}, {}, "prev"},
        {"line 3 runs into the trailer", "0\r\nm\r\n" + kLine3 + "#END", 0, {ok}, {"通过"}, {}, "prev"},
        {"blanks around the code", " 7 \r\nm\r\n#END", 7, {no}, {"未通过"}, B{{"m", "系统提示7"}}, "prev"},
        {"LF breaks", "0\n认证通过\n" + kLine3 + "\n#END", 0, {ok}, {"通过"}, {}, kLine3},
        {"LF breaks, other code", "9\nabc\n" + kLine3 + "\n#END", 9, {no}, {"未通过"}, B{{"abc", "系统提示9"}}, kLine3},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.what);
        // The list belongs to the fixture and outlives a row; uncleared, boxes of earlier rows
        // would be counted again.
        messages.clear();
        ExchangeState state;
        // A marker value: finding it afterwards proves that the answer left the line untouched.
        state.LastAnswerLine = "prev";
        authtest::RecordingView view;
        view.fields = authtest::knownInvoice();
        int code = InterpretAnswer(plat::utf8ToGbk(c.answer), view.fields, view, state);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(state.LastAuthCode, c.code);
        EXPECT_EQ(view.stamps, c.stamps);
        EXPECT_EQ(view.entries, c.words);
        // Must stop the test on a mismatch, because the loop below indexes c.boxes by the number
        // of messages received.
        ASSERT_EQ(messages.size(), c.boxes.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].text, c.boxes[i].first);
            EXPECT_EQ(messages[i].caption, c.boxes[i].second);
            EXPECT_EQ(messages[i].icon, plat::MsgIcon::Warning);
        }
        EXPECT_EQ(state.LastAnswerLine, c.answerLine);
    }
}

TEST_F(Answer, EchoComparisonTrimsBlanks) {
    authtest::RecordingView view;
    view.fields = authtest::knownInvoice();
    // Blanks surround the number here and in the answer below; compared untrimmed, the two would
    // differ and turn the 0 into 252.
    view.fields[Field::HMEdt] = " 00123456 ";
    ExchangeState state;
    EXPECT_EQ(InterpretAnswer("0\r\nok\r\n2007-03-05 10:00:00  144001234567  00123456 \r\n#END", view.fields, view,
                              state),
              0);
    EXPECT_TRUE(messages.empty());
}

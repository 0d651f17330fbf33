/*
 * Carries one invoice's authentication from the window's edits to a result code.
 * SubmitAuthentication takes a copy of the edits, builds and encodes the query, posts it, logs the
 * exchange and hands the answer to InterpretAnswer. A failed post, or a standard exception while
 * posting or logging, gives -1; exceptions elsewhere give -5. The server base is the one value
 * kept here between calls, under a mutex.
 */
#include "request.h"

#include <mutex>
#include <vector>

#include "answer.h"
#include "encode.h"
#include "oplog.h"
#include "platform/gbk.h"
#include "platform/message.h"
#include "wendrel.h"

namespace tarvik {

std::string BuildAuthQuery(const ReplicaFields& r, const ClientSettings& s) {
    auto f = [&](Field x) -> const std::string& { return r[x]; };
    std::string skm = f(Field::MwEdt1) + f(Field::MwEdt2) + f(Field::MwEdt3) + f(Field::MwEdt4) + f(Field::MwEdt5);
    // Year digits "07", month "05" and day "16" give "2007-05-16".
    std::string kprq = "20" + f(Field::kprqy) + "-" + f(Field::kprqm) + "-" + f(Field::kprqd);
    return "nsrsbh=" + f(Field::BIDEdt) + "&czydm=" + s.serviceAccount + "&passwd=" + s.servicePassword +
           "&action=ysrz&yfxj=" + f(Field::YFEdt) + "&zgsw=" + f(Field::SWJGEdt) + "&cyr=" + f(Field::CYREdt) +
           "&kprq=" + kprq + "&jqbh=" + f(Field::BHEdt) + "&fphm=" + f(Field::HMEdt) + "&fpdm=" + f(Field::DMEdt) +
           "&fhr=" + f(Field::SIDEdt) + "&shr=" + f(Field::BIDEdt) + "&kpdw=" + f(Field::dkdmEdt) + "&skm=" + skm +
           "&kjse=" + f(Field::TaxEdt) + "&dkdw=" + f(Field::dkdmEdt) + "&fplx=" + f(Field::FpKindEdt);
}

namespace {
std::mutex g_baseMutex;
std::string g_keptBase;
} // namespace

std::string AuthServerBase(const ClientSettings& s) {
    if (!s.ysSubServer.empty()) return s.ysSubServer;
    std::lock_guard lock(g_baseMutex);
    // The first non-empty server address stays for the rest of the run, so a later change of
    // s.server has no effect here.
    if (g_keptBase.empty()) g_keptBase = s.server;
    return g_keptBase;
}

int SubmitAuthentication(const ClientSettings& s, ExchangeState& state, AuthView& view) {
    int code = -5;
    try {
        std::string url = AuthServerBase(s) + kAuthServlet;
        ReplicaFields replica = view.replica();
        // Converted before the encoding, which takes the query as 8-bit text.
        std::string query = plat::utf8ToGbk(BuildAuthQuery(replica, s));
        std::string body = "ENCODE=" + EncodeAuthRequest(query, s.programFolder);

        bool posted = false;
        std::string answer;
        try {
            std::vector<char> buf(kPostAnswerSize, '\0');
            std::string nsrsbh = plat::utf8ToGbk(s.nsrsbh);
            posted = PostData(nsrsbh.c_str(), plat::utf8ToGbk(s.userName).c_str(),
                              plat::utf8ToGbk(s.passWord).c_str(), url.c_str(), s.proxyHost.c_str(),
                              static_cast<int>(s.proxyPort), body.c_str(), buf.data(), kPostCallerWord, "");
            // Bounds the read below to the buffer even if no NUL was written.
            buf.back() = '\0';
            answer.assign(buf.data());
            std::string shown = plat::gbkToUtf8(answer);
            // Logged before posted is tested, so the text of a failed post is recorded too.
            WriteOpLog(s.nsrsbh, s.programFolder, kOpLogName);
            WriteOpLog(shown, s.programFolder, kOpLogName);
            if (!posted) {
                plat::showMessage(shown, "提示", plat::MsgIcon::Error, plat::MsgButtons::Ok);
                code = -1;
            }
        } catch (const std::exception& e) {
            // Only standard exceptions stop here; anything else goes on to the outer catch-all and
            // gives -5.
            plat::showMessage(e.what(), "提示", plat::MsgIcon::Error, plat::MsgButtons::Ok);
            posted = false;
            code = -1;
        }
        // Outside the inner try, so an exception from the interpretation ends in -5 and not -1.
        if (posted) code = InterpretAnswer(answer, replica, view, state);
    } catch (const std::exception& e) {
        plat::showMessage("与服务器连接发生异常");
        plat::showMessage(e.what(), "系统提示", plat::MsgIcon::Warning, plat::MsgButtons::Ok);
        code = -5;
    } catch (...) {
        plat::showMessage("与服务器连接发生异常");
        plat::showMessage("未知错误", "系统提示", plat::MsgIcon::Warning, plat::MsgButtons::Ok);
        code = -5;
    }
    state.LastAuthCode = code;
    return code;
}

} // namespace tarvik

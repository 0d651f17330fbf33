#include "answer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/gbk.h"
#include "platform/message.h"

namespace tarvik {

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// A decimal integer, blanks around it allowed.
std::optional<int> parseInt(const std::string& s) {
    std::string t = trim(s);
    if (t.empty()) return std::nullopt;
    size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (i == t.size()) return std::nullopt;
    for (size_t j = i; j < t.size(); ++j)
        if (t[j] < '0' || t[j] > '9') return std::nullopt;
    errno = 0;
    long v = std::strtol(t.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
    return static_cast<int>(v);
}

// Drops the first n characters (all when fewer).
void drop(std::string& s, size_t n) { s.erase(0, n < s.size() ? n : s.size()); }

void warn(const std::string& text, const std::string& caption) {
    plat::showMessage(text, caption, plat::MsgIcon::Warning, plat::MsgButtons::Ok);
}

} // namespace

int InterpretAnswer(const std::string& answer, const ReplicaFields& replica, AuthView& view,
                    ExchangeState& state) {
    // Line break: CR LF, or LF when the answer holds no CR LF at all.
    std::string brk = "\r\n";
    size_t pos = answer.find(brk);
    if (pos == std::string::npos) {
        brk = "\n";
        pos = answer.find(brk);
    }
    int code = -1;
    if (pos != std::string::npos) {
        std::optional<int> v = parseInt(answer.substr(0, pos));
        if (!v) {
            warn("网络连接错误", "系统提示");
            state.LastAuthCode = -1;
            return -1;
        }
        code = *v;
    }

    // Without the trailer; then past the code line and its break.
    std::string rest = answer.size() > 4 ? answer.substr(0, answer.size() - 4) : std::string();
    drop(rest, pos == std::string::npos ? 1 : pos + brk.size());

    std::string message;
    size_t p = rest.find(brk);
    if (p != std::string::npos) message = rest.substr(0, p);
    drop(rest, message.size() + brk.size());

    p = rest.find(brk);
    if (p != std::string::npos) {
        std::string line3 = rest.substr(0, p);
        state.LastAnswerLine = plat::gbkToUtf8(line3);
        if (code == 0) {
            std::string echo = line3.size() > 21 ? line3.substr(21) : std::string();
            size_t sp = echo.find(' ');
            std::string echoCode = sp == std::string::npos ? std::string() : echo.substr(0, sp);
            std::string echoNumber = sp == std::string::npos ? echo : echo.substr(sp + 1);
            std::string dm = trim(replica[Field::DMEdt]), hm = trim(replica[Field::HMEdt]);
            echoCode = plat::gbkToUtf8(trim(echoCode));
            echoNumber = plat::gbkToUtf8(trim(echoNumber));
            if (dm != echoCode) {
                warn("当前认证发票代码[" + dm + "]与认证返回结果发票代码[" + echoCode + "]不一致", "系统提示");
                code = kEchoMismatch;
            }
            if (hm != echoNumber) {
                warn("当前认证发票号码[" + hm + "]与认证返回结果发票号码[" + echoNumber + "]不一致", "系统提示");
                code = kEchoMismatch;
            }
        }
    }

    std::string shown = plat::gbkToUtf8(message);
    const char* word;
    if (code == 0) {
        view.showStamps(true, false);
        word = "通过";
    } else if (code == 520 || code == 530) {
        view.showStamps(true, false);
        warn(shown, "系统提示530");
        word = "通过";
    } else {
        view.showStamps(false, true);
        warn(shown, "系统提示" + std::to_string(code));
        word = "未通过";
    }
    state.LastAuthCode = code;
    view.addListEntry(word);
    return code;
}

} // namespace tarvik

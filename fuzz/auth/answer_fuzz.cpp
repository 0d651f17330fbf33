// The answer interpretation over arbitrary answer texts: the returned code is
// the one kept in the exchange state, a readable code line ends in exactly
// one list word with its stamps, and every text shown or kept is UTF-8.
#include <cstdlib>
#include <string>

#include "answer.h"
#include "platform/message.h"
#include "replay_main.h"

using namespace tarvik;

namespace {

bool validUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

struct View : AuthView {
    int stamps = 0, entries = 0;
    bool passed = false;
    ReplicaFields replica() override { return {}; }
    void showStamps(bool ok, bool no) override
    {
        if (ok == no) std::abort();
        passed = ok;
        ++stamps;
    }
    void addListEntry(const std::string& word) override
    {
        if (word != (passed ? "通过" : "未通过")) std::abort();
        ++entries;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool sink = [] {
        plat::setMessageSink([](const plat::Message& m) {
            if (!validUtf8(m.text) || !validUtf8(m.caption)) std::abort();
            return 1;
        });
        return true;
    }();
    (void)sink;
    ReplicaFields replica;
    replica[Field::DMEdt] = "044001900111";
    replica[Field::HMEdt] = "00123456";
    View view;
    ExchangeState state;
    const std::string answer(reinterpret_cast<const char*>(data), size);
    const int code = InterpretAnswer(answer, replica, view, state);
    if (code != state.LastAuthCode || !validUtf8(state.LastAnswerLine)) std::abort();
    if (view.entries != view.stamps || view.entries > 1 || (view.entries == 0 && code != -1)) std::abort();
    if (view.passed != (code == 0 || code == 520 || code == 530)) std::abort();
    return 0;
}

std::vector<fuzzreplay::Input> fuzzSeeds() { return {}; }

/*
 * Passes messages to one process-wide, replaceable sink and returns its answer. showMessage()
 * copies the sink under the mutex and calls the copy after unlocking; without a sink the text goes
 * to stderr and the first button counts as the answer. setMessageSink() hands back the previous
 * sink so that a caller can restore it.
 */
#include "platform/message.h"

#include <cstdio>
#include <mutex>

namespace plat {

namespace {

std::mutex& sinkMutex()
{
    // Function-local statics are built on first use, so messages work even during static
    // initialisation of other sources.
    static std::mutex m;
    return m;
}

MessageSink& currentSink()
{
    static MessageSink sink;
    return sink;
}

int firstButton(MsgButtons b)
{
    switch (b) {
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel:
        return kIdYes;
    case MsgButtons::RetryCancel:
        return kIdRetry;
    case MsgButtons::Ok:
    case MsgButtons::OkCancel:
        break;
    }
    return kIdOk;
}

int stderrSink(const Message& m)
{
    std::string line = m.caption.empty() ? m.text : "[" + m.caption + "] " + m.text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return firstButton(m.buttons);
}

} // namespace

int showMessage(const Message& m)
{
    MessageSink sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    // Called outside the lock: a sink may block on a window or show another message.
    return sink ? sink(m) : stderrSink(m);
}

int showMessage(const std::string& text, const std::string& caption, MsgIcon icon, MsgButtons buttons)
{
    return showMessage(Message{text, caption, icon, buttons});
}

MessageSink setMessageSink(MessageSink sink)
{
    std::lock_guard lock(sinkMutex());
    MessageSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace plat

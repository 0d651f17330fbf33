// Message boxes: one process-wide sink with text, caption and style. The
// default sink writes to standard error; the client installs a window sink and
// tests a recorder. Texts are UTF-8.
#pragma once

#include <functional>
#include <string>

namespace plat {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum MsgResult { kIdOk = 1, kIdCancel = 2, kIdRetry = 4, kIdYes = 6, kIdNo = 7 };

struct Message {
    std::string text;
    std::string caption;  // empty: the application's default caption
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
};

using MessageSink = std::function<int(const Message&)>;

// Shows a message through the current sink and returns the button pressed.
int showMessage(const Message& m);
int showMessage(const std::string& text, const std::string& caption = {},
                MsgIcon icon = MsgIcon::None, MsgButtons buttons = MsgButtons::Ok);

// Installs a sink; an empty function restores the default. Returns the previous one.
MessageSink setMessageSink(MessageSink sink);

} // namespace plat

/*
 * Filters what is typed into the replica's edits and moves the focus between them. One filter
 * object serves the edits it is installed on: install stores the field number on the edit, and
 * eventFilter reads it back to choose the rules. FilterFieldKey decides on single characters, both
 * for key presses and for input method text. Characters are entered when a key is pressed and the
 * focus moves when it is released, so one Enter can do both. The form is told of edits and focus
 * changes.
 */
#include "FieldEntry.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <cstring>

#include "Mainunit.h"

namespace tarvik {

namespace {

constexpr const char* kDigits = "1234567890";
constexpr const char* kCipherSet = "1234567890+-*/<>";
constexpr const char* kTaxpayerSet = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ+";
constexpr const char* kAmountSet = "1234567890.-";
constexpr int kShortCipherLine = 20;

// std::strchr also finds the terminating zero of the set, so a zero character has to be ruled out
// first.
bool In(const char* set, char c) { return c != 0 && std::strchr(set, c) != nullptr; }

// dkdmEdt and TaxEdt take every key.
bool Filtered(Field f) { return f != Field::dkdmEdt && f != Field::TaxEdt; }

// This order differs from the enum: the date comes first and CYREdt stands between BIDEdt and
// SIDEdt. TaxEdt is not listed, so no move leads to it.
const Field kEnterOrder[] = {Field::kprqy,  Field::kprqm,  Field::kprqd,   Field::DMEdt,   Field::HMEdt,
                             Field::BHEdt,  Field::MwEdt1, Field::MwEdt2,  Field::MwEdt3,  Field::MwEdt4,
                             Field::MwEdt5, Field::BIDEdt, Field::CYREdt,  Field::SIDEdt,  Field::SWJGEdt,
                             Field::YFEdt,  Field::dkdmEdt};

} // namespace

KeyOutcome FilterFieldKey(Field f, char c, int textLength) {
    // Backspace arrives as a character but is in none of the sets, so it must pass before they are
    // consulted.
    if (c == '\b') return {true, c, true};
    const char* set = nullptr;
    switch (f) {
    case Field::DMEdt: case Field::HMEdt: case Field::BHEdt:
    case Field::kprqy: case Field::kprqm: case Field::kprqd:
        set = kDigits;
        break;
    case Field::MwEdt1: case Field::MwEdt2: case Field::MwEdt3: case Field::MwEdt4: case Field::MwEdt5:
        // Enter fills up a short cipher line: with 20 characters or fewer it types "<" without
        // turning the text blue. From 21 on it falls through to the set test and is dropped.
        if (c == '\r' && textLength <= kShortCipherLine) return {true, '<', false};
        // Replaced before the set test, since the replaced characters are not in the cipher set.
        // On a US layout ".", "," and "=" thus give the sign on the same key without Shift.
        if (c == '.' || c == '[') c = '>';
        else if (c == ',' || c == ']') c = '<';
        else if (c == '=') c = '+';
        set = kCipherSet;
        break;
    case Field::BIDEdt: case Field::SIDEdt: case Field::CYREdt: case Field::SWJGEdt:
        // Lower-case "o" and "i" stay as they are and are then dropped by the set: "a" enters "A",
        // "o" enters nothing, while a typed "O" is accepted.
        if (c >= 'a' && c <= 'z' && c != 'o' && c != 'i') c = static_cast<char>(c - 'a' + 'A');
        set = kTaxpayerSet;
        break;
    case Field::YFEdt:
        set = kAmountSet;
        break;
    default:
        return {true, c, true};
    }
    if (!In(set, c)) return {};
    return {true, c, true};
}

int FieldArea(Field f) {
    switch (f) {
    case Field::kprqy: case Field::kprqm: case Field::kprqd: return 1;
    case Field::BIDEdt: case Field::SIDEdt: return 2;
    case Field::DMEdt: case Field::HMEdt: case Field::BHEdt: return 3;
    case Field::MwEdt1: case Field::MwEdt2: case Field::MwEdt3: case Field::MwEdt4: case Field::MwEdt5: return 4;
    case Field::CYREdt: case Field::SWJGEdt: return 5;
    case Field::dkdmEdt: return 6;
    case Field::YFEdt: return 7;
    case Field::TaxEdt: return 8;
    default: return 0;
    }
}

QPoint AreaOrigin(int area) {
    static const QPoint origins[] = {{200, 50},  {300, 750},  {280, 350},  {1320, 350},
                                     {1520, 750}, {220, 1730}, {220, 1500}, {1320, 1730}};
    // Areas count from 1 and the table from 0; area 0, the hidden edits, falls back to the first
    // origin.
    return area >= 1 && area <= 8 ? origins[area - 1] : origins[0];
}

std::optional<Field> NextField(Field f, bool forward, bool dkdmEnabled) {
    // dkdmEdt ends the order in both directions: it can be reached from YFEdt, but Up does not
    // lead back.
    if (f == Field::dkdmEdt || f == Field::TaxEdt) return std::nullopt;
    if (f == Field::YFEdt && forward && !dkdmEnabled) return std::nullopt;
    const int n = static_cast<int>(std::size(kEnterOrder));
    for (int i = 0; i < n; ++i) {
        if (kEnterOrder[i] != f) continue;
        const int j = forward ? i + 1 : i - 1;
        // Up from kprqy gives -1 and Enter from the last entry gives n; both mean that the focus
        // stays.
        if (j < 0 || j >= n) return std::nullopt;
        return kEnterOrder[j];
    }
    return std::nullopt;
}

FieldEntryFilter::FieldEntryFilter(TYSScanForm* form) : QObject(form), form_(form) {}

void FieldEntryFilter::install(QLineEdit* edit, Field f) {
    // Set before the filter is installed, because an edit without the property would read as 0,
    // which is DMEdt.
    edit->setProperty("tarvikField", static_cast<int>(f));
    edit->installEventFilter(this);
}

bool FieldEntryFilter::eventFilter(QObject* watched, QEvent* e) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit) return false;
    const Field f = static_cast<Field>(edit->property("tarvikField").toInt());
    switch (e->type()) {
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        // Tab carries a character that the sets would refuse; leaving here keeps it working for
        // Qt's own focus change.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) return false;
        const QString text = k->text();
        if (text.isEmpty()) return false;  // keys without a character (arrows, Delete)
        const QChar q = text.at(0);
        const char c = text.size() == 1 && q.unicode() < 0x80 ? static_cast<char>(q.unicode()) : 0;
        if (c == 0 && Filtered(f)) return true;  // outside every filtered set
        if (c == 0) {
            form_->markEdited(f);
            return false;
        }
        const KeyOutcome o = FilterFieldKey(f, c, static_cast<int>(edit->text().size()));
        if (!o.take) return true;
        if (o.blue) form_->markEdited(f);
        // An unchanged character, backspace included, is left to the edit. A replaced one, such as
        // "=" turned into "+", is inserted here and the event is swallowed, or the edit would
        // enter the typed character as well.
        if (o.ch == c) return false;
        edit->insert(QString(QChar(o.ch)));
        return true;
    }
    case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(e);
        // A held key also produces release events; ignoring them keeps a held Enter from running
        // through several fields.
        if (k->isAutoRepeat()) return false;
        bool forward;
        switch (k->key()) {
        case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Down: case Qt::Key_Space: forward = true; break;
        case Qt::Key_Up: forward = false; break;
        default: return false;
        }
        if (auto next = NextField(f, forward, form_->edit(Field::dkdmEdt)->isEnabled()))
            form_->edit(*next)->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return false;
    }
    case QEvent::InputMethod: {
        // Text committed by an input method passes the same rules.
        if (!Filtered(f)) return false;
        // The length passed on includes the characters already accepted from this text, so the
        // cipher rule sees the line as it will be. The event is consumed even when nothing was
        // accepted, which keeps unfinished input out of the edit.
        auto* im = static_cast<QInputMethodEvent*>(e);
        QString out;
        bool blue = false;
        for (QChar q : im->commitString()) {
            if (q.unicode() >= 0x80) continue;
            const KeyOutcome o = FilterFieldKey(f, static_cast<char>(q.unicode()),
                                                static_cast<int>(edit->text().size() + out.size()));
            if (!o.take) continue;
            out += QChar(o.ch);
            blue = blue || o.blue;
        }
        if (blue) form_->markEdited(f);
        if (!out.isEmpty()) edit->insert(out);
        return true;
    }
    case QEvent::FocusIn:
        form_->fieldFocused(f, true);
        return false;
    case QEvent::FocusOut:
        form_->fieldFocused(f, false);
        return false;
    default:
        return false;
    }
}

} // namespace tarvik

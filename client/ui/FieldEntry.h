// Field entry on the replica: the key rules of each edit group, moving
// between fields, focus colours and the image areas of the fields.
#pragma once

#include <QObject>
#include <QPoint>
#include <optional>

#include "core/record.h"

class QLineEdit;

namespace tarvik {

class TYSScanForm;

// What a typed character becomes in an edit holding textLength characters.
struct KeyOutcome {
    bool take = false;  // false: the character is dropped
    char ch = 0;        // the character entered
    bool blue = false;  // the text turns blue
};
KeyOutcome FilterFieldKey(Field f, char c, int textLength);

// Image area of an edit's group (1 to 8); 0 for the hidden edits.
int FieldArea(Field f);
// Where the image panel's view starts for an area.
QPoint AreaOrigin(int area);

// The field that Enter, Down or Space (forward) or Up (back) moves to;
// none where the key does not move. dkdmEnabled: dkdmEdt is enabled (kind "02").
std::optional<Field> NextField(Field f, bool forward, bool dkdmEnabled);

// The key and focus handling of every replica edit, installed by the window.
class FieldEntryFilter : public QObject {
    Q_OBJECT
public:
    explicit FieldEntryFilter(TYSScanForm* form);
    void install(QLineEdit* edit, Field f);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TYSScanForm* form_;
};

} // namespace tarvik

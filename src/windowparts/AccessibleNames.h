#pragma once

#include <QString>

class QComboBox;
class QLabel;
class QWidget;

// A caption as a screen reader should read it: without its access-key marker ("&&" stays one
// literal "&") and without a trailing colon.
[[nodiscard]] QString spokenCaption(const QString &caption);

// Names a control after the label beside it and ties the two together, so a screen reader
// reads the label's words for the control and can tell which label belongs to it.
void nameAfterLabel(QWidget *control, QLabel *label);

// Names a drop-down list for a screen reader. On Linux, Qt names a combo box after its current
// entry and ignores any other name, and Orca finds no value in it but that name. A screen reader
// reads a control's label before anything else, so the list gets a label that is never shown,
// named labelName and in the list's place, that says what the list is (kind), then what it
// shows.
void labelDropDownList(QComboBox *list, const char *labelName, const QString &kind);

// Lets a screen reader tell the program's plain-widget windows for what they are (Settings and
// Connecting are dialogs, the connections list a window) rather than as anonymous panes.
// Installing it more than once does nothing more.
void installAccessibleWindowRoles();

#pragma once

#include <QString>

class QLabel;
class QWidget;

// A caption as a screen reader should read it: without its access-key marker ("&&" stays one
// literal "&") and without a trailing colon.
[[nodiscard]] QString spokenCaption(const QString &caption);

// Names a control after the label beside it and ties the two together, so a screen reader
// reads the label's words for the control and can tell which label belongs to it.
void nameAfterLabel(QWidget *control, QLabel *label);

// Lets a screen reader tell the program's plain-widget windows for what they are (Settings and
// Connecting are dialogs, the connections list a window) rather than as anonymous panes.
// Installing it more than once does nothing more.
void installAccessibleWindowRoles();

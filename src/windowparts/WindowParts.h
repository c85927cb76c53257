#pragma once

#include <QFont>
#include <QString>

class QAction;
class QLabel;
class QMenu;
class QWidget;

// A label of plain text, named and placed in twips as the design lays it out: text from the
// network or typed by a player must never be read as markup.
QLabel *addLabel(QWidget *parent, const char *name, const QString &text, int left, int top,
                 int width, int height);

// A bold face of the given family and size, as the design names its fonts.
[[nodiscard]] QFont boldFont(const QString &family, qreal pointSize);

// A menu item and a separator, each with its object name.
QAction *addMenuItem(QMenu *menu, const char *name, const QString &text);
void addSeparator(QMenu *menu, const char *name);

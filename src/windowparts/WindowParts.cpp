/*
 * Makes labels, fonts and menu entries for windows; the parent or menu passed in owns the widget
 * or action made for it.
 */
#include "windowparts/WindowParts.h"

#include "windowparts/Twips.h"

#include <QLabel>
#include <QMenu>

QLabel *addLabel(QWidget *parent, const char *name, const QString &text, int left, int top,
                 int width, int height)
{
    auto *label = addControl(new QLabel(text, parent), name, left, top, width, height);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFont boldFont(const QString &family, qreal pointSize)
{
    QFont font(family);
    // The size must be above zero: Qt refuses any other with a warning and keeps the size the font
    // had.
    font.setPointSizeF(pointSize);
    font.setBold(true);
    return font;
}

QAction *addMenuItem(QMenu *menu, const char *name, const QString &text)
{
    QAction *action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    return action;
}

void addSeparator(QMenu *menu, const char *name)
{
    menu->addSeparator()->setObjectName(QLatin1String(name));
}

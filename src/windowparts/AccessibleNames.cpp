/*
 * Gives widgets the names and roles that assistive technology reads through Qt. Captions pass
 * through spokenCaption before they name a control, while a drop-down list gets a hidden label
 * that follows its text. Window roles come from a factory that Qt asks by class name.
 */
#include "windowparts/AccessibleNames.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QHash>
#include <QLabel>

QString spokenCaption(const QString &caption)
{
    QString spoken;
    spoken.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == u'&') {
            // The marker is skipped and the character after it taken as it is: "&File:" gives
            // "File" and "A && B" gives "A & B". A lone "&" at the end is dropped, and the break
            // keeps at() inside the string.
            if (++i == caption.size())
                break;
        }
        spoken.append(caption.at(i));
    }
    if (spoken.endsWith(u':'))
        spoken.chop(1);
    return spoken;
}

void nameAfterLabel(QWidget *control, QLabel *label)
{
    label->setBuddy(control);
    control->setAccessibleName(spokenCaption(label->text()));
}

void labelDropDownList(QComboBox *list, const char *labelName, const QString &kind)
{
    list->setAccessibleName(kind);
    auto *label = new QLabel(list->parentWidget());
    label->setObjectName(QLatin1String(labelName));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(list->geometry());
    label->setBuddy(list);
    label->hide();
    // The label has no text until the current text next changes, so call this before filling the
    // list.
    QObject::connect(
            list, &QComboBox::currentTextChanged, label, [label, kind](const QString &text) {
                label->setText(
                        QCoreApplication::translate("AccessibleNames", "%1: %2").arg(kind, text));
            });
}

namespace {

QAccessibleInterface *windowInterface(const QString &className, QObject *object)
{
    static const QHash<QString, QAccessible::Role> roles{
            {QStringLiteral("TCPClientForm"), QAccessible::Dialog},
            {QStringLiteral("frmConnecting"), QAccessible::Dialog},
            {QStringLiteral("TCPServForm"), QAccessible::Window},
    };
    const auto role = roles.constFind(className);
    auto *widget = qobject_cast<QWidget *>(object);
    // Null makes Qt go on to its other factories.
    if (role == roles.constEnd() || !widget)
        return nullptr;
    return new QAccessibleWidget(widget, *role);
}

} // namespace

void installAccessibleWindowRoles()
{
    static const bool installed = [] {
        QAccessible::installFactory(windowInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

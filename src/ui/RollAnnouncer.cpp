#include "ui/RollAnnouncer.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QStatusBar>

#include <limits>

namespace {

const QLatin1String NoticeName("rollAnnouncement");

// A plain widget of that name is the notification; Qt gives no widget that role by itself.
QAccessibleInterface *noticeInterface(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (className != QLatin1String("QWidget") || !widget || widget->objectName() != NoticeName)
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Notification);
}

} // namespace

RollAnnouncer::RollAnnouncer(QWidget *window, const QAbstractItemModel &log)
    : m_log(log)
{
    static const bool installed = [] {
        QAccessible::installFactory(noticeInterface);
        return true;
    }();
    Q_UNUSED(installed);

    // Neither is ever on screen: the window shows what the design lays out and nothing more.
    auto *bar = new QStatusBar(window);
    bar->setObjectName(QStringLiteral("rollAnnouncements"));
    bar->setSizeGripEnabled(false);
    bar->hide();
    m_notice = new QWidget(bar);
    m_notice->setObjectName(NoticeName);
    m_notice->hide();

    connect(&log, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { countNewEntries(first, last); });
}

void RollAnnouncer::announceKeyedChoices(QComboBox *list)
{
    connect(list, &QComboBox::currentTextChanged, this, [this, list](const QString &text) {
        if (list->hasFocus() && !list->view()->isVisible())
            announce(text);
    });
}

void RollAnnouncer::countNewEntries(int first, int last)
{
    const qsizetype added = qsizetype(last) - first + 1;
    constexpr qsizetype Limit = std::numeric_limits<qsizetype>::max();
    m_unannounced = added > Limit - m_unannounced ? Limit : m_unannounced + added;
}

void RollAnnouncer::announce(const QString &text)
{
    // The name first: Orca reads it from the notification when the showing event arrives.
    m_notice->setAccessibleName(text);
    QAccessibleEvent shown(m_notice, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void RollAnnouncer::announceNewEntries()
{
    const int rows = m_log.rowCount();
    const qsizetype count = std::exchange(m_unannounced, 0);
    if (count == 0 || rows == 0)
        return;
    const QString newest = m_log.index(rows - 1, 0).data().toString();
    if (count == 1)
        announce(newest);
    else
        announce(tr("%1 new log entries, the last: %2").arg(count).arg(newest));
}

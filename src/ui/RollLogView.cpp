#include "ui/RollLogView.h"

#include "messages/RollLog.h"

#include <utility>

RollLogView::RollLogView(RollLog &log, QWidget *parent)
    : QListView(parent)
    , m_log(log)
{
    setModel(&log);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTextElideMode(Qt::ElideNone);
}

void RollLogView::selectNewestLater()
{
    m_newestEntry = m_log.appended() - 1;
    m_selectionOwed = true;
    if (!std::exchange(m_selectionPending, true))
        QMetaObject::invokeMethod(this, &RollLogView::selectNewestEntry, Qt::QueuedConnection);
}

void RollLogView::selectNewestEntry()
{
    m_selectionPending = false;
    emit newestEntryDue();
    if (isVisible())
        showNewestEntry();
}

void RollLogView::showNewestEntry()
{
    if (!std::exchange(m_selectionOwed, false))
        return;
    // Gone when the log was cleared or the entry has dropped out of it since.
    const qint64 row = m_newestEntry - (m_log.appended() - m_log.rowCount());
    if (row < 0 || row >= m_log.rowCount())
        return;
    const QModelIndex newest = m_log.index(int(row));
    setCurrentIndex(newest);
    scrollTo(newest);
}

void RollLogView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The list view's own step adds nothing but that event to the item view's.
    if (hasFocus())
        QListView::currentChanged(current, previous);
    else
        QAbstractItemView::currentChanged(current, previous);
}

#include "messages/RollLog.h"

QModelIndex RollLog::index(int row, int column, const QModelIndex &parent) const
{
    // A list view asks for every row's index each time it lays the log out; this answers
    // without the base class's round of virtual checks.
    if (parent.isValid() || column != 0 || row < 0 || row >= m_entries.size())
        return {};
    return createIndex(row, 0);
}

int RollLog::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant RollLog::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_entries.at(index.row());
    return {};
}

int RollLog::append(const QString &entry)
{
    return append(QStringList{entry});
}

int RollLog::append(const QStringList &entries)
{
    if (entries.isEmpty())
        return int(m_entries.size()) - 1;
    // Only the newest MaxEntries of old and new together stay; the rest go in one step, so a
    // flood costs the view one removal and one insertion per batch, not one per line.
    const qsizetype kept = qMin<qsizetype>(entries.size(), MaxEntries);
    const qsizetype dropped = qMax<qsizetype>(0, m_entries.size() + kept - MaxEntries);
    if (dropped > 0) {
        beginRemoveRows({}, 0, int(dropped - 1));
        m_entries.remove(0, dropped);
        endRemoveRows();
    }
    const auto first = int(m_entries.size());
    beginInsertRows({}, first, int(first + kept - 1));
    m_entries.append(entries.sliced(entries.size() - kept));
    m_appended += entries.size();
    endInsertRows();
    return int(m_entries.size()) - 1;
}

void RollLog::clear()
{
    if (m_entries.isEmpty())
        return;
    beginResetModel();
    m_entries.clear();
    m_appended = 0;
    endResetModel();
}

#pragma once

#include <QAbstractListModel>
#include <QStringList>

/**
 * The roll log behind the main window's list: entries in the order added. It holds at most
 * MaxEntries; a new entry beyond that drops the oldest, so the newest is always kept.
 */
class RollLog : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr int MaxEntries = 32767;

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] QModelIndex index(int row, int column = 0,
                                    const QModelIndex &parent = {}) const override;
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    [[nodiscard]] const QString &entry(int row) const { return m_entries.at(row); }
    // Entries added since the log was last cleared, dropped ones included: the newest is number
    // appended() - 1, the oldest kept appended() - rowCount().
    [[nodiscard]] qint64 appended() const { return m_appended; }

    // Each returns the row the last entry landed in.
    int append(const QString &entry);
    int append(const QStringList &entries);
    void clear();

private:
    QStringList m_entries;
    qint64 m_appended = 0;
};

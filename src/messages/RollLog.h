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

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    [[nodiscard]] const QString &entry(int row) const { return m_entries.at(row); }

    // Each returns the row the last entry landed in.
    int append(const QString &entry);
    int append(const QStringList &entries);
    void clear();

private:
    QStringList m_entries;
};

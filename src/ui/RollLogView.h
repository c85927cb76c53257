#pragma once

#include <QListView>

class RollLog;

/**
 * The roll log's list. Qt's list view tells a screen reader that its current entry has the
 * focus whenever that entry changes, even while the list itself has no focus; Orca then moves
 * its own focus into the list and stays there, silent about the control the player is in. This
 * one reports its current entry only while it has the keyboard focus; moving into the list
 * reports the entry as ever.
 *
 * It follows the log's newest entry. Selecting lays the whole list out again, for a screen
 * reader asks where the entry is, so a flood of lines selects once per pass of the event loop
 * rather than once per line, and a hidden list selects nothing until it opens.
 */
class RollLogView : public QListView
{
    Q_OBJECT

public:
    RollLogView(RollLog &log, QWidget *parent);

    // Selects the log's newest entry in the next pass of the event loop, or, hidden, when it
    // opens.
    void selectNewestLater();
    // Selects the newest entry still owed a selection; the owner calls it as the list opens.
    void showNewestEntry();

signals:
    // The pass that selects the newest entry has come, just before it selects.
    void newestEntryDue();

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void selectNewestEntry();

    const RollLog &m_log;
    // The entry to select, by its number in the log: a persistent index would make every
    // layout of the list look each row up among the persistent ones.
    qint64 m_newestEntry = -1;
    bool m_selectionPending = false;
    bool m_selectionOwed = false;
};

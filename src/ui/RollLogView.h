#pragma once

#include <QListView>

/**
 * The roll log's list. Qt's list view tells a screen reader that its current entry has the
 * focus whenever that entry changes, even while the list itself has no focus; Orca then moves
 * its own focus into the list and stays there, silent about the control the player is in. This
 * one reports its current entry only while it has the keyboard focus; moving into the list
 * reports the entry as ever.
 */
class RollLogView : public QListView
{
    Q_OBJECT

public:
    using QListView::QListView;

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
};

#pragma once

#include <QObject>
#include <QString>

class QAbstractItemModel;
class QComboBox;
class QWidget;

/**
 * Tells a screen reader news as it happens without moving its focus or the keyboard focus.
 * Orca 43 speaks a notification the moment it is shown, wherever its focus is, and one inside a
 * status bar without calling it a notification first; events on any other object that does not
 * have its focus (a label's value or description) it drops. So the announcer keeps a hidden
 * status bar holding one notification, names it after the news and shows it anew for each.
 */
class RollAnnouncer : public QObject
{
    Q_OBJECT

public:
    // The notification lives in window; log is the roll log whose new entries it announces.
    RollAnnouncer(QWidget *window, const QAbstractItemModel &log);

    // Says text once.
    void announce(const QString &text);
    // Says the log's newest entry, and how many entries came since the last time when more than
    // one did; nothing when none came.
    void announceNewEntries();
    // Forgets the entries that came since the last time, as when the player reads them himself.
    void skipNewEntries() { m_unannounced = 0; }
    // Says each entry that the arrow keys choose in the closed list: Orca says nothing of them.
    // In the open list it reads the entries itself.
    void announceKeyedChoices(QComboBox *list);

private:
    void countNewEntries(int first, int last);

    const QAbstractItemModel &m_log;
    QWidget *m_notice;
    // Entries added since the last announcement; it stops growing at its limit.
    qsizetype m_unannounced = 0;
};

/*
 * Stands in for the roll window and the network, so that a roll can be checked without either.
 * Inputs are plain fields a test sets beforehand, and outputs land in fields it reads afterwards.
 * Captions keep only their latest text, while the log and the sent lines accumulate.
 */
#pragma once

#include "messages/RollCommand.h"
#include "messages/RollDisplay.h"

#include <QStringList>

// The roll setup and display as plain values, with the log's selected row.
class FakeRollPanel : public RollSetup, public RollDisplay
{
public:
    [[nodiscard]] qint32 repeatCount() const override { return repeat; }
    void setRepeatCount(qint32 count) override
    {
        // Counts a write even when the value is unchanged, so a test can tell a needless write
        // from none.
        repeat = count;
        ++repeatWrites;
    }
    [[nodiscard]] QString selectedDieType() const override { return dieType; }
    [[nodiscard]] bool isLocalOnly() const override { return localOnly; }
    [[nodiscard]] QString comment() const override { return commentText; }

    void setResultCaption(const QString &text) override { result = text; }
    void setDieTypeCaption(const QString &text) override { dieTypeCaption = text; }
    void setLastRoll(const QString &text) override { lastRoll = text; }
    void setLastComment(const QString &text) override { lastComment = text; }
    void appendLog(const QString &entry, LogSelection selection) override
    {
        log.append(entry);
        // Three entries give row 2; any other selection leaves the row where it was.
        if (selection == LogSelection::Newest)
            selected = int(log.size()) - 1;
    }
    void appendLogEntries(const QStringList &entries, LogSelection selection) override
    {
        ++logBatches;
        // The qualified call runs the base class's version instead of recursing into this
        // override.
        RollDisplay::appendLogEntries(entries, selection);
    }

    qint32 repeat = 1;
    int repeatWrites = 0;
    QString dieType = QStringLiteral("2d6");
    bool localOnly = false;
    QString commentText;

    QString result;
    QString dieTypeCaption;
    QString lastRoll;
    QString lastComment;
    QStringList log;
    // Stays -1 until an entry is appended with the newest selected.
    int selected = -1;
    // Calls that added several entries at once.
    int logBatches = 0;
};

// Records what the roll command sends, and under which user name.
class RecordingNetwork : public RollNetwork
{
public:
    [[nodiscard]] QString userName() override { return name; }
    void sendToHost(const QString &line) override { toHost.append(line); }
    void sendToAll(const QString &line) override { toAll.append(line); }

    QString name;
    QStringList toHost;
    QStringList toAll;
};

#pragma once

#include <QString>
#include <QStringList>

enum class LogSelection { Keep, Newest };

/**
 * The roll display of the main window, as the roll command and the reading of received lines
 * write it: the result, the die type, "Last Roll", "Last Comment" and the log.
 */
class RollDisplay
{
public:
    virtual ~RollDisplay() = default;

    virtual void setResultCaption(const QString &text) = 0;
    virtual void setDieTypeCaption(const QString &text) = 0;
    virtual void setLastRoll(const QString &text) = 0;
    virtual void setLastComment(const QString &text) = 0;
    // Adds an entry at the end of the log; Newest also selects it and brings it into view.
    virtual void appendLog(const QString &entry, LogSelection selection) = 0;
    // Adds entries in order, as appendLog one by one would; a display may take them at once.
    virtual void appendLogEntries(const QStringList &entries, LogSelection selection)
    {
        for (const QString &entry : entries)
            appendLog(entry, selection);
    }

    // Text from the network can come faster than a window can draw it. What is written between
    // these two calls a display may hold back and show later, together and in order, before
    // anything written after it.
    virtual void beginReceived() { }
    virtual void endReceived() { }
};

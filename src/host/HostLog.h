#pragma once

#include "app/MessageBoxes.h"
#include "host/LogStream.h"
#include "messages/RollDisplay.h"

#include <QDateTime>
#include <QString>

#include <functional>

class QIODevice;

/**
 * The log of a host without a window, which is its roll display and its message boxes too.
 * Each event is one line on the output: the local time with its offset from UTC, what kind of
 * event it is, and its text ("2026-12-25T19:30:02+00:00 roll Ann Rolled 2d6 for a 7"). Errors,
 * the message boxes of a window, go to the error stream the same way. The text of a line is
 * escaped (escapedForLog), so nothing a player sends can move a terminal's cursor or pass for a
 * line of its own. Each line goes out whole in one write, the lines of one arrival together; a
 * stream that has gone (a closed pipe) loses its lines, and the table goes on. A stream whose
 * reader stops reading drops lines past its bound (LogStream) and then tells how many, in a line
 * of the kind "log".
 */
class HostLog : public RollDisplay, public MessageBoxes
{
public:
    enum class Event { Roll, Player, Router };
    // Seconds since the epoch, and the time they make where the log is read.
    using Clock = std::function<qint64()>;
    using LocalTime = std::function<QDateTime(qint64 secondsSinceEpoch)>;

    // Both streams must outlive the log and be open for writing.
    HostLog(QIODevice &output, QIODevice &errors, Clock clock = &QDateTime::currentSecsSinceEpoch,
            LocalTime localTime = &localDateTime);

    void write(Event event, const QString &text);

    // The log holds no latest roll: its entries are all it shows.
    void setResultCaption(const QString &) override { }
    void setDieTypeCaption(const QString &) override { }
    void setLastRoll(const QString &) override { }
    void setLastComment(const QString &) override { }
    void appendLog(const QString &entry, LogSelection selection) override;
    // The lines of one arrival in one write.
    void appendLogEntries(const QStringList &entries, LogSelection selection) override;

    // Nobody is there to dismiss a box: its text is an error line, and the host goes on.
    void show(const QString &text, Icon icon, const QString &title) override;

    // The line a stream of this log writes where it dropped lines, timed as the log's lines are.
    // It holds its own clocks, so it may outlive the log.
    [[nodiscard]] LogStream::DroppedNotice droppedNotice() const;

private:
    [[nodiscard]] static QDateTime localDateTime(qint64 secondsSinceEpoch);
    [[nodiscard]] QString line(const QString &kind, const QString &text);

    QIODevice &m_output;
    QIODevice &m_errors;
    Clock m_clock;
    LocalTime m_localTime;
    // The time zone is looked up once a second at most: a busy table logs a line per roll.
    qint64 m_stampSecond = -1;
    QString m_stamp;
};

// Every C0 control, DEL and C1 control as \xNN, a backslash doubled, and the characters that
// break a line or turn the direction of text (U+2028, U+2029, the bidirectional controls) and
// lone surrogates as \uNNNN; the rest as it is.
[[nodiscard]] QString escapedForLog(const QString &text);
// ISO 8601 to the second, with the offset of its time zone: "2026-12-25T19:30:02+01:00".
[[nodiscard]] QString logTimestamp(const QDateTime &time);

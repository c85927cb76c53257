#pragma once

#include <QDeadlineTimer>
#include <QIODevice>

#include <functional>
#include <memory>

class QSocketNotifier;

/**
 * A stream of the log on a file descriptor that never waits for its reader: a host must not stop
 * relaying because a pager was left on a page or a journal throttles. What the reader has not
 * taken waits here, up to a bound; past it whole writes are dropped and their lines counted until
 * the reader has taken everything, and then the dropped notice tells how many went. A reader that
 * has gone (a closed pipe) costs the lines and nothing else.
 *
 * Pipes and terminals are opened anew, non-blocking, so the flag does not reach the shell or
 * anyone else sharing the descriptor; sockets (the journal) are written without waiting.
 */
class LogStream : public QIODevice
{
    Q_OBJECT

public:
    static constexpr qsizetype DefaultBound = 1024 * 1024;
    // The line that tells of `lines` dropped lines, written where they would have been.
    using DroppedNotice = std::function<QByteArray(qint64 lines)>;

    // The descriptor must stay open for the stream's life.
    explicit LogStream(int descriptor, qsizetype bound = DefaultBound, QObject *parent = nullptr);
    ~LogStream() override;

    void setDroppedNotice(DroppedNotice notice) { m_notice = std::move(notice); }
    // Writes what waits, as far as the reader takes it before the deadline.
    void flush(QDeadlineTimer deadline);

    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesToWrite() const override { return m_queue.size() - m_written; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Takes whole lines, queued for the event loop's next pass or dropped: it never waits.
    qint64 writeData(const char *data, qint64 size) override;

private:
    // Bytes the descriptor took now, 0 when it takes none; -1 when it failed, and what waited is
    // lost.
    qint64 writeSome(const char *data, qint64 size);
    void writeQueued();

    int m_descriptor;
    // A descriptor of our own, closed with the stream.
    int m_ownDescriptor = -1;
    // The descriptor's flags to put back, when it had to be made non-blocking itself.
    int m_sharedFlags = -1;
    bool m_isSocket = false;
    const qsizetype m_bound;
    QByteArray m_queue;
    qsizetype m_written = 0;
    qint64 m_dropped = 0;
    DroppedNotice m_notice;
    QSocketNotifier *m_writable;
};

/**
 * The host's standard output and error as log streams: one stream when both reach the same
 * pipe, socket or file, so their lines keep their order and never interleave. What waits is
 * written within EndMs when they go, on every way the program ends.
 */
class HostStreams
{
public:
    static constexpr int EndMs = 200;

    HostStreams();
    ~HostStreams();
    HostStreams(const HostStreams &) = delete;
    HostStreams &operator=(const HostStreams &) = delete;

    [[nodiscard]] QIODevice &output() { return m_output; }
    [[nodiscard]] QIODevice &errors() { return m_errors ? *m_errors : m_output; }
    void setDroppedNotice(const LogStream::DroppedNotice &notice);

private:
    LogStream m_output;
    std::unique_ptr<LogStream> m_errors;
};

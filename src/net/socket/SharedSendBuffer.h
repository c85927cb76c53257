#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QVarLengthArray>

#include <span>

class QTcpSocket;

/**
 * The bytes that one copy's connections hold back until the pass of the event loop ends, so the
 * lines of a busy pass reach each player in one system call instead of one each. A text relayed
 * to a crowd is kept once rather than copied for every player: each connection's Holder says
 * where its bytes lie, and hands them to the system in one scatter write. The buffer is emptied
 * once no holder refers to it.
 */
class SharedSendBuffer : public QObject
{
    Q_OBJECT

public:
    // Below this much waiting, a send is held until the events already queued have run; above
    // it, the bytes go to the system at once. A system call that carries many lines costs far
    // less a line than several that carry a few, so the bound lies above what one arrival reads:
    // an arrival put off for a while brings many lines at once, and they wait for the rest of
    // the pass like a single line.
    static constexpr qint64 FlushThreshold = 512 * 1024;

    // Where some of a holder's bytes lie in the buffer.
    struct Span
    {
        qsizetype begin;
        qsizetype end;
    };

    // Whether other arrivals of the pass are still to run, whose sends may join this one.
    enum class Arrivals { NoneToCome, MoreToCome };

    // One connection's bytes in the buffer, sent in order behind what Qt still holds for it.
    class Holder
    {
    public:
        explicit Holder(SharedSendBuffer &buffer);
        ~Holder();
        Q_DISABLE_COPY_MOVE(Holder)

        // The socket the bytes go to, or none; what was held for another is dropped.
        void setSocket(QTcpSocket *socket);
        // What waits to go to the peer: what Qt holds for the socket and what is held here.
        [[nodiscard]] qint64 backlog();
        // Sends at once when nothing is held before the bytes and nothing could join them;
        // otherwise holds them until the pass ends or enough waits.
        void send(const QByteArray &bytes, Arrivals arrivals);
        // Hands what is held to the socket now.
        void write();
        void drop();

        [[nodiscard]] std::span<const Span> spans() const { return m_spans; }
        [[nodiscard]] qsizetype size() const { return m_size; }

    private:
        friend class SharedSendBuffer;

        void hold(const QByteArray &bytes);
        void scheduleWrite();

        SharedSendBuffer &m_buffer;
        QTcpSocket *m_socket = nullptr;
        QVarLengthArray<Span, 4> m_spans;
        qsizetype m_size = 0;
        // What Qt held for the socket when the first of the held bytes was taken.
        qint64 m_heldBySocket = 0;
        bool m_writeScheduled = false;
    };

    explicit SharedSendBuffer(QObject *parent = nullptr);

    // Writes what every holder holds; what is held is otherwise written once the events queued
    // before it have run.
    void flush();

    [[nodiscard]] QByteArrayView bytes() const { return m_bytes; }
    // Holders whose bytes lie in the buffer.
    [[nodiscard]] int holderCount() const { return m_holders; }

private:
    void release();

    QByteArray m_bytes;
    // Where the newest text begins, so the next connection it goes to shares it.
    qsizetype m_newest = -1;
    int m_holders = 0;
    // Holders written to in this pass, written together once it ends.
    QList<Holder *> m_scheduled;
};

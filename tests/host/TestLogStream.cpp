#include "host/LogStream.h"

#include <QCoreApplication>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// The host's log on a pipe or a socket whose reader is slow or has stopped: writing never waits,
// what waits is kept up to the bound, and the lines past it are told of where they would have
// been.
class TestLogStream : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Pipe, Socket };

private slots:
    void unreadLinesWaitAndTheDroppedAreTold_data();
    void unreadLinesWaitAndTheDroppedAreTold();
    void endWritesWhatWaitsByItsDeadline();
    void linesOfAPassGoOutTogether();
};

namespace {

constexpr qsizetype Bound = 16 * 1024;
constexpr int Lines = 1000;

// 100 bytes with its newline.
QByteArray numberedLine(int n)
{
    return QByteArray::number(n).rightJustified(6, '0') + ' ' + QByteArray(92, 'x') + '\n';
}

QByteArray droppedNotice(qint64 lines)
{
    return "dropped " + QByteArray::number(lines) + '\n';
}

// A pipe or a socket of a few KiB.
struct Channel
{
    explicit Channel(TestLogStream::Kind kind)
    {
        int ends[2];
        if (kind == TestLogStream::Kind::Pipe) {
            isOpen = ::pipe(ends) == 0 && ::fcntl(ends[1], F_SETPIPE_SZ, 4096) != -1;
        } else {
            const int size = 4096;
            isOpen = ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0
                    && ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
        }
        readEnd = ends[0];
        writeEnd = ends[1];
    }
    ~Channel()
    {
        ::close(readEnd);
        ::close(writeEnd);
    }
    void closeWriteEnd() { ::close(std::exchange(writeEnd, -1)); }
    // What has come, without waiting.
    [[nodiscard]] QByteArray take() const
    {
        QByteArray taken;
        char chunk[65536];
        for (ssize_t n; (n = ::read(readEnd, chunk, sizeof chunk)) > 0;)
            taken.append(chunk, n);
        return taken;
    }

    bool isOpen = false;
    int readEnd = -1;
    int writeEnd = -1;
};

} // namespace

void TestLogStream::unreadLinesWaitAndTheDroppedAreTold_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("a pipe, as to a pager") << Kind::Pipe;
    QTest::newRow("a socket, as to the journal") << Kind::Socket;
}

void TestLogStream::unreadLinesWaitAndTheDroppedAreTold()
{
    QFETCH(Kind, kind);
    Channel channel(kind);
    QVERIFY(channel.isOpen && ::fcntl(channel.readEnd, F_SETFL, O_NONBLOCK) == 0);
    LogStream stream(channel.writeEnd, Bound);
    stream.setDroppedNotice(droppedNotice);
    // Far more than the channel and the bound hold together; a write that waited would hang.
    for (int n = 0; n < Lines; ++n) {
        stream.write(numberedLine(n));
        QVERIFY(stream.bytesToWrite() <= Bound);
    }

    // The reader takes a little: a line now would stand before the notice, so it is dropped too.
    QByteArray received = channel.take();
    QCoreApplication::processEvents();
    QVERIFY(stream.bytesToWrite() > 0);
    stream.write(numberedLine(Lines));
    // The reader reads again, and a line comes after the notice.
    QTRY_VERIFY((received += channel.take()).contains("dropped "));
    stream.write(numberedLine(Lines + 1));
    QTRY_VERIFY((received += channel.take()).endsWith(numberedLine(Lines + 1)));

    const QList<QByteArray> lines = received.chopped(1).split('\n');
    const qsizetype shown = lines.size() - 2;
    // The bound's worth: the lines wait for the loop to write them, none went out at once.
    QVERIFY2((shown + 1) * numberedLine(0).size() > Bound, qPrintable(QString::number(shown)));
    for (qsizetype n = 0; n < shown; ++n)
        QCOMPARE(lines.at(n) + '\n', numberedLine(int(n)));
    QCOMPARE(lines.at(shown) + '\n', droppedNotice(Lines + 1 - shown));
    QCOMPARE(lines.at(shown + 1) + '\n', numberedLine(Lines + 1));
}

// At the end what waits goes to a reader who reads, and a reader who does not holds the end up
// no longer than its deadline.
void TestLogStream::endWritesWhatWaitsByItsDeadline()
{
    Channel channel(Kind::Pipe);
    QVERIFY(channel.isOpen);
    auto stream = std::make_unique<LogStream>(channel.writeEnd, Bound);
    QByteArray sent;
    for (int n = 0; stream->bytesToWrite() < Bound / 2; ++n) {
        sent += numberedLine(n);
        stream->write(numberedLine(n));
    }
    stream->flush(QDeadlineTimer(20));
    QVERIFY(stream->bytesToWrite() > 0);

    QByteArray received;
    std::thread reader([&channel, &received] {
        char chunk[4096];
        for (ssize_t n; (n = ::read(channel.readEnd, chunk, sizeof chunk)) > 0;)
            received.append(chunk, n);
    });
    stream->flush(QDeadlineTimer(30000));
    const qint64 left = stream->bytesToWrite();
    // With the stream's own descriptor and ours closed, the reader sees the end.
    stream.reset();
    channel.closeWriteEnd();
    reader.join();
    QCOMPARE(left, 0);
    QCOMPARE(received, sent);
}

// A busy host writes many lines a pass: they wait for the loop and leave in one write, not in
// a system call each.
void TestLogStream::linesOfAPassGoOutTogether()
{
    Channel channel(Kind::Pipe);
    QVERIFY(channel.isOpen && ::fcntl(channel.readEnd, F_SETFL, O_NONBLOCK) == 0);
    LogStream stream(channel.writeEnd, Bound);
    const QByteArray lines = numberedLine(0) + numberedLine(1) + numberedLine(2);
    for (int n = 0; n < 3; ++n)
        stream.write(numberedLine(n));
    QCOMPARE(channel.take(), QByteArray());
    QByteArray received;
    QTRY_COMPARE(received += channel.take(), lines);
}

QTEST_GUILESS_MAIN(TestLogStream)
#include "TestLogStream.moc"

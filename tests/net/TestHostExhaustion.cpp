#include "CountingDisplay.h"
#include "LoadLine.h"
#include "ProcessProbe.h"
#include "app/AppState.h"
#include "net/session/HostSession.h"
#include "net/socket/SocketContext.h"
#include "net/socket/SocketControl.h"
#include "support/RecordingMessageBoxes.h"
#include "support/Sockets.h"

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The host under load that lasts: thousands of players coming and going, and a process that
// runs out of descriptors. Each test is a ctest test of its own (see tests/CMakeLists.txt).
class TestHostExhaustion : public QObject
{
    Q_OBJECT

private slots:
    void churnLeavesTheTableAsItWas();
    void descriptorLimitRefusesAndRecovers();
};

namespace {

// A player whose lines are read as they come and handed on one by one without their '~', so
// nothing piles up. It splits them as the load clients do.
class LinePlayer : public QTcpSocket
{
public:
    explicit LinePlayer(std::function<void(const QByteArray &)> onLine)
    {
        connect(this, &QTcpSocket::readyRead, this, [this, onLine = std::move(onLine)] {
            const QByteArray bytes = readAll();
            m_in.append(bytes.constData(), std::size_t(bytes.size()));
            takeWholeLines(m_in, [&onLine](std::string_view line) {
                line.remove_suffix(1);
                onLine(QByteArray(line.data(), qsizetype(line.size())));
            });
        });
    }

private:
    std::string m_in;
};

// Ends a connection with a reset rather than a normal close.
void resetConnection(QTcpSocket *socket)
{
    const linger abortive{1, 0};
    setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    socket->abort();
}

int openDescriptors()
{
    return openDescriptorsOf(int(getpid()));
}

} // namespace

// 40,000 players connect, send a line and leave, half of them by a reset, always 32 at a time,
// beside 4 steady players who keep sending to each other. Each churn player leaves once its
// line has reached a steady player, so every line has a known fate.
void TestHostExhaustion::churnLeavesTheTableAsItWas()
{
    constexpr int Cycles = 40000;
    constexpr int InFlight = 32;
    constexpr int Steady = 4;
    // Every steady player sends a line each time this many churn players have left.
    constexpr int SteadyEvery = 100;

    AppState state;
    RecordingMessageBoxes boxes;
    CountingDisplay display;
    SocketContext socketContext;
    HostSession host(state, boxes, display, socketContext);
    host.setListenPort(0);
    host.startListening();
    const auto port = quint16(host.socket(0).LocalPort());

    QHash<int, QTcpSocket *> churners;
    int started = 0;
    int left = 0;
    int steadySent = 0;
    std::vector<std::unique_ptr<LinePlayer>> steady;
    // What each steady player got: the next line number expected from each other steady
    // player, and how many churn lines.
    QList<QList<int>> nextFrom(Steady, QList<int>(Steady, 0));
    QList<int> churnLinesSeen(Steady, 0);
    int outOfOrder = 0;

    std::function<void()> startChurner;
    const auto leave = [&](int id) {
        QTcpSocket *churner = churners.take(id);
        if (!churner)
            return;
        if (id % 2)
            resetConnection(churner);
        else
            churner->disconnectFromHost();
        churner->deleteLater();
        ++left;
        if (left % SteadyEvery == 0) {
            for (int s = 0; s < Steady; ++s)
                send(steady[s].get(),
                     QStringLiteral("S%1 Rolled 1d6 for a %2~").arg(s).arg(steadySent).toLatin1());
            ++steadySent;
        }
        if (started < Cycles)
            startChurner();
    };
    startChurner = [&] {
        const int id = started++;
        auto *churner = new QTcpSocket(this);
        churners.insert(id, churner);
        connect(churner, &QTcpSocket::connected, churner, [churner, id] {
            send(churner, QStringLiteral("C%1 Rolled 1d6 for a 1~").arg(id).toLatin1());
        });
        // What the host relays to a churn player is read and dropped.
        connect(churner, &QTcpSocket::readyRead, churner, [churner] { churner->readAll(); });
        churner->connectToHost(QHostAddress::LocalHost, port);
    };

    for (int s = 0; s < Steady; ++s) {
        steady.push_back(std::make_unique<LinePlayer>([&, s](const QByteArray &line) {
            if (line.startsWith('C')) {
                ++churnLinesSeen[s];
                if (s == 0)
                    leave(line.mid(1, line.indexOf(' ') - 1).toInt());
                return;
            }
            const int from = line.at(1) - '0';
            const int number = line.mid(line.lastIndexOf(' ') + 1).toInt();
            if (from == s || number != nextFrom[s][from])
                ++outOfOrder;
            nextFrom[s][from] = number + 1;
        }));
        steady[s]->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(steady[s]->waitForConnected(Timeout));
    }
    QTRY_COMPARE_WITH_TIMEOUT(host.entries().size(), Steady, Timeout);
    const int descriptorsBefore = openDescriptors();
    const std::int64_t residentBefore = residentKiBOf(int(getpid()));

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < InFlight; ++i)
        startChurner();
    QTRY_COMPARE_WITH_TIMEOUT(left, Cycles, 300000);
    for (int s = 0; s < Steady; ++s)
        QTRY_COMPARE_WITH_TIMEOUT(churnLinesSeen[s], Cycles, Timeout);
    const qint64 elapsedMs = clock.elapsed();

    const auto slotsInUse = [&host] {
        return host.entries().size() - host.entries().filter(QStringLiteral("CLOSED")).size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(slotsInUse(), Steady, Timeout);
    for (int s = 0; s < Steady; ++s) {
        for (int from = 0; from < Steady; ++from)
            QTRY_COMPARE_WITH_TIMEOUT(nextFrom[s][from], from == s ? 0 : steadySent, Timeout);
    }
    QCOMPARE(outOfOrder, 0);
    // Closed slots are reused first, so the table never grows far past what was in use at once.
    // A player may arrive before the host has seen the one it replaces leave.
    QVERIFY2(state.SocketCount <= Steady + 4 * InFlight, qPrintable(host.connectionCountText()));
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptorsBefore, Timeout);
    QVERIFY(boxes.boxes.isEmpty());

    const std::int64_t grownKiB = residentKiBOf(int(getpid())) - residentBefore;
    qInfo("%d churn cycles in %lld ms; resident memory grew by %lld KiB; %d slots created", Cycles,
          static_cast<long long>(elapsedMs), static_cast<long long>(grownKiB),
          int(state.SocketCount));
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back on purpose, so only a plain build can tell;
    // under it, LeakSanitizer checks the same at exit.
    QVERIFY2(grownKiB < 10 * 1024, qPrintable(QString::number(grownKiB)));
#endif
}

// A host bench child process under a limit of 64 descriptors.
void TestHostExhaustion::descriptorLimitRefusesAndRecovers()
{
    constexpr int Attempts = 100;
    constexpr int Leaving = 40;
    constexpr int Later = 10;

    QProcess host;
    host.start(QStringLiteral("prlimit"),
               {QStringLiteral("--nofile=64"), QStringLiteral(ALEACAST_HOST_BENCH),
                QStringLiteral("0"), QStringLiteral("600")});
    QVERIFY(host.waitForStarted(Timeout));
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += host.readAllStandardOutput()).contains('\n'), Timeout);
    const QRegularExpressionMatch listening =
            QRegularExpression(QStringLiteral("listening on (\\d+)")).match(output);
    QVERIFY2(listening.hasMatch(), output.constData());
    const auto port = quint16(listening.captured(1).toUInt());
    const auto pid = int(host.processId());

    // A line from an attempt reaching the watcher shows the host took it in.
    QSet<int> seen;
    LinePlayer watcher([&seen](const QByteArray &line) {
        seen.insert(line.mid(1, line.indexOf(' ') - 1).toInt());
    });
    watcher.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(watcher.waitForConnected(Timeout));

    QList<QTcpSocket *> accepted;
    int refused = 0;
    // One attempt at a time: each must be taken in or refused, never left waiting.
    const auto attempt = [&](int id) {
        auto *player = new QTcpSocket(this);
        bool ended = false;
        connect(player, &QTcpSocket::disconnected, player, [&ended] { ended = true; });
        connect(player, &QTcpSocket::errorOccurred, player, [&ended] { ended = true; });
        player->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(player->waitForConnected(Timeout));
        send(player, QStringLiteral("P%1 Rolled 1d6 for a 1~").arg(id).toLatin1());
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(id) || ended, Timeout);
        // The flag lives only as long as this attempt.
        player->disconnect(player);
        if (seen.contains(id) && !ended) {
            accepted.append(player);
        } else {
            ++refused;
            player->deleteLater();
        }
    };
    for (int id = 0; id < Attempts && !QTest::currentTestFailed(); ++id)
        attempt(id);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(refused > 0 && accepted.size() > Leaving,
             qPrintable(
                     QStringLiteral("%1 accepted, %2 refused").arg(accepted.size()).arg(refused)));

    // A second with the host at its limit: a host that retries a failing accept in a loop
    // would use most of it.
    const double cpuBefore = cpuSecondsOf(pid);
    QTest::qWait(1000);
    const double cpuAtLimit = cpuSecondsOf(pid) - cpuBefore;
    QVERIFY2(cpuAtLimit < 0.2, qPrintable(QString::number(cpuAtLimit)));
    qInfo("at the limit: %d taken in, %d refused, %.2f s of CPU in 1 s", int(accepted.size()),
          refused, cpuAtLimit);

    const int descriptorsFull = openDescriptorsOf(pid);
    for (int i = 0; i < Leaving; ++i)
        accepted.takeLast()->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptorsOf(pid), descriptorsFull - Leaving, Timeout);
    for (int id = Attempts; id < Attempts + Later; ++id) {
        QElapsedTimer clock;
        clock.start();
        const qsizetype before = accepted.size();
        attempt(id);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(accepted.size(), before + 1);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    host.terminate();
    QVERIFY(host.waitForFinished(Timeout));
    const QByteArray errors = host.readAllStandardError();
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QVERIFY2(host.exitCode() == 0, errors.constData());
    QVERIFY2(!errors.contains("Errored"), errors.constData());
    qDeleteAll(accepted);
}

QTEST_GUILESS_MAIN(TestHostExhaustion)
#include "TestHostExhaustion.moc"

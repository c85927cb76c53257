#include "app/SignalHandling.h"
#include "ui/core/SystemServices.h"

#include <QByteArray>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <pthread.h>

// Signals are raised on this thread, which is the one that blocks them, so a signal that is not
// blocked after all ends the test at once, as it would end the program.
class TestSignalHandling : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void signalWaitsForTheEventLoop_data();
    void signalWaitsForTheEventLoop();
    void signalIgnoredFromTheStartStaysIgnored();
    void startedProgramGetsNoSignalBlocked();
};

namespace {

const std::initializer_list<int> EndingSignals = {SIGTERM, SIGINT, SIGHUP};

[[nodiscard]] bool isBlocked(int signalNumber)
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signalNumber) == 1;
}

} // namespace

void TestSignalHandling::init()
{
    // Whatever this test was started with (a background job ignores SIGINT).
    for (int signalNumber : EndingSignals)
        ::signal(signalNumber, SIG_DFL);
}

void TestSignalHandling::signalWaitsForTheEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// A signal that comes before anything reads them, as while the windows are being made, waits
// and is reported once the event loop reads; the next one is reported too.
void TestSignalHandling::signalWaitsForTheEventLoop()
{
    QFETCH(int, signalNumber);
    SignalHandling handling(EndingSignals);
    QSignalSpy received(&handling, &SignalHandling::received);
    QCOMPARE(::raise(signalNumber), 0);
    QCoreApplication::processEvents();
    QCOMPARE(received.size(), 0);

    handling.watch();
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toInt(), signalNumber);
    QCOMPARE(::raise(signalNumber), 0);
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received.at(1).at(0).toInt(), signalNumber);
}

// nohup starts a program with SIGHUP ignored, meaning it to outlive the terminal.
void TestSignalHandling::signalIgnoredFromTheStartStaysIgnored()
{
    ::signal(SIGHUP, SIG_IGN);
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &hangUp, nullptr);

    SignalHandling handling(EndingSignals);
    QSignalSpy received(&handling, &SignalHandling::received);
    handling.watch();
    QVERIFY(!isBlocked(SIGHUP));
    QVERIFY(isBlocked(SIGTERM));
    QCOMPARE(::raise(SIGHUP), 0);
    QCOMPARE(::raise(SIGTERM), 0);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toInt(), SIGTERM);
}

// A blocked mask outlives exec; the About box's System Info starts its program with none.
void TestSignalHandling::startedProgramGetsNoSignalBlocked()
{
    SignalHandling handling(EndingSignals);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString report = folder.filePath(QStringLiteral("status"));
    const QString program = folder.filePath(QStringLiteral("program"));
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // exec: the shell's own children would not show what it was given.
    script.write("#!/bin/sh\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status >" + report.toUtf8()
                 + '\n');
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));

    // As programs that write to sockets have it; the program started must not.
    ::signal(SIGPIPE, SIG_IGN);
    DesktopServices services;
    const bool started = services.startProgram(program);
    ::signal(SIGPIPE, SIG_DFL);
    QVERIFY(started);
    // The masks as the system shows them, the bit for signal n at 1 << (n - 1).
    const auto mask = [&report](const char *name) -> std::optional<quint64> {
        QFile status(report);
        if (!status.open(QIODevice::ReadOnly))
            return std::nullopt;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(name))
                return line.mid(qsizetype(qstrlen(name))).trimmed().toULongLong(nullptr, 16);
        }
        return std::nullopt;
    };
    QTRY_VERIFY(mask("SigIgn:").has_value());
    QCOMPARE(mask("SigBlk:").value_or(~quint64(0)), quint64(0));
    // The C library's own real-time signals, above 31, are its business.
    QCOMPARE(*mask("SigIgn:") & ((quint64(1) << 31) - 1), quint64(0));
    QVERIFY(!services.startProgram(folder.filePath(QStringLiteral("no such program"))));
}

QTEST_GUILESS_MAIN(TestSignalHandling)
#include "TestSignalHandling.moc"

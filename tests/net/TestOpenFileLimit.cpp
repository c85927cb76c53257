#include "net/socket/OpenFileLimit.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <sys/resource.h>

// What the process can open, and what its descriptor table already holds room for, read back
// from the kernel.
class TestOpenFileLimit : public QObject
{
    Q_OBJECT

private slots:
    void limitIsRaisedAndTheTableReserved();
};

namespace {

// The kernel's size of this process's descriptor table, 0 when it does not say.
rlim_t descriptorTableSize()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Read whole: the file reports no size, so Qt takes it to be at its end from the start.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("FDSize:"))
            return line.mid(7).trimmed().toULongLong();
    }
    return 0;
}

} // namespace

void TestOpenFileLimit::limitIsRaisedAndTheTableReserved()
{
    const rlim_t before = descriptorTableSize();
    if (before == 0)
        QSKIP("the kernel does not tell the size of the descriptor table");
    raiseOpenFileLimit();
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    QCOMPARE(limit.rlim_cur, limit.rlim_max);
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_cur, ReservedDescriptors);
    // A process starts with a table of 64; one started with more shows nothing here.
    if (before >= wanted)
        QSKIP("the descriptor table was this large from the start");
    QVERIFY(descriptorTableSize() >= wanted);
}

QTEST_GUILESS_MAIN(TestOpenFileLimit)
#include "TestOpenFileLimit.moc"

/*
 * Checks the About dialog: the texts and buttons it comes up with, how Escape closes it, and how
 * it finds and starts the system information tool from registry values. A test row first fills
 * m_services with keys, files and failures, then builds the dialog on it and calls StartSysInfo or
 * GetKeyValue directly. The outcome is read back from m_services (programs started, keys left
 * open) and m_boxes (messages shown). Both are replaced before every row, so nothing carries over.
 */
#include "support/MemoryServices.h"
#include "support/RecordingMessageBoxes.h"
#include "ui/frmAbout.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

class TestFrmAbout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void loadStepFillsTheTexts();
    void escapePressesOk();
    void systemInfo_data();
    void systemInfo();
    void systemInfoWithoutARegistry();
    void keyValues_data();
    void keyValues();

private:
    RecordingMessageBoxes m_boxes;
    MemoryServices m_services;
};

namespace {

const QString FirstKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString SecondKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString Unavailable = QStringLiteral("System Information Is Unavailable At This Time");

// Appends the zero byte that ends a stored registry string. QByteArray(text) stops before the
// literal's own zero, so C:\Win would be 6 bytes without it and is 7 with it.
QByteArray withTerminator(const char *text)
{
    return QByteArray(text) + '\0';
}

} // namespace

void TestFrmAbout::init()
{
    m_boxes = RecordingMessageBoxes();
    m_services = MemoryServices();
}

void TestFrmAbout::loadStepFillsTheTexts()
{
    frmAbout about(m_boxes, m_services, nullptr);
    QCOMPARE(about.windowTitle(), QStringLiteral("About Aleacast"));
    QCOMPARE(about.findChild<QLabel *>(QStringLiteral("lblTitle"))->text(),
             QStringLiteral("Aleacast"));
    QCOMPARE(about.findChild<QLabel *>(QStringLiteral("lblVersion"))->text(),
             QStringLiteral("Version 1.4.0"));
    QCOMPARE(about.findChild<QLabel *>(QStringLiteral("lblDescription"))->text(),
             QStringLiteral("A Network-Aware Dice Roller for use in dicing games played via the "
                            "internet!"));
    QVERIFY(about.findChild<QLabel *>(QStringLiteral("lblDisclaimer"))
                    ->text()
                    .endsWith(QStringLiteral("https://aleacast.org")));
    auto *ok = about.findChild<QPushButton *>(QStringLiteral("cmdOK"));
    QVERIFY(ok && ok->isDefault());
    QCOMPARE(about.findChild<QPushButton *>(QStringLiteral("cmdSysInfo"))->text(),
             QStringLiteral("&System Info..."));
    QCOMPARE(about.findChild<QLabel *>(QStringLiteral("picIcon"))->pixmap().size(), QSize(32, 32));
}

void TestFrmAbout::escapePressesOk()
{
    // Escape makes the dialog delete itself, so it lives on the heap, and a QPointer, which turns
    // null on deletion, watches it. QTRY_VERIFY keeps events running meanwhile, which a deferred
    // deletion needs.
    QPointer<frmAbout> about = new frmAbout(m_boxes, m_services, nullptr);
    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QTest::keyClick(about, Qt::Key_Escape);
    QTRY_VERIFY(!about);
}

void TestFrmAbout::systemInfo_data()
{
    QTest::addColumn<bool>("firstKey");
    QTest::addColumn<QByteArray>("firstValue");
    QTest::addColumn<bool>("secondKey");
    QTest::addColumn<bool>("toolInFolder");
    QTest::addColumn<bool>("denyFirst");
    QTest::addColumn<bool>("startFails");
    QTest::addColumn<QStringList>("started");

    const QStringList none;
    // No file is added for this path, yet the start is expected: a path from the first key is used
    // without looking whether the file exists.
    QTest::newRow("first key, started unchecked")
            << true << withTerminator("C:\\Tools\\msinfo.exe") << false << false << false << false
            << QStringList{"C:\\Tools\\msinfo.exe"};
    QTest::newRow("first key, start fails")
            << true << withTerminator("C:\\Gone.exe") << false << false << false << true << none;
    // The second key holds only a folder: C:\Shared plus \MSINFO32.EXE gives the path to start.
    // Here the file has to exist, as the next row shows.
    QTest::newRow("second key with the tool") << false << QByteArray() << true << true << false
                                              << false << QStringList{"C:\\Shared\\MSINFO32.EXE"};
    QTest::newRow("second key, tool missing")
            << false << QByteArray() << true << false << false << false << none;
    QTest::newRow("neither key") << false << QByteArray() << false << false << false << false
                                 << none;
    QTest::newRow("first key refuses the access mask")
            << true << withTerminator("C:\\Tools\\msinfo.exe") << false << false << true << false
            << none;
    // A first key that exists but holds no data still counts as found: the second key and its tool
    // are in place, yet nothing is started.
    QTest::newRow("first value without data")
            << true << QByteArray() << true << true << false << false << none;
}

void TestFrmAbout::systemInfo()
{
    QFETCH(bool, firstKey);
    QFETCH(QByteArray, firstValue);
    QFETCH(bool, secondKey);
    QFETCH(bool, toolInFolder);
    QFETCH(bool, denyFirst);
    QFETCH(bool, startFails);
    QFETCH(QStringList, started);

    if (firstKey)
        m_services.setValue(FirstKey, QStringLiteral("PATH"), SystemServices::REG_SZ, firstValue);
    if (denyFirst)
        m_services.denyKey(FirstKey);
    if (secondKey)
        m_services.setValue(SecondKey, QStringLiteral("MSINFO"), SystemServices::REG_SZ,
                            withTerminator("C:\\Shared"));
    if (toolInFolder)
        m_services.addFile(QStringLiteral("C:\\Shared\\MSINFO32.EXE"));
    m_services.setStartFails(startFails);

    frmAbout about(m_boxes, m_services, nullptr);
    about.StartSysInfo();
    QCOMPARE(m_services.started, started);
    // The two outcomes exclude each other: either a program was started and no box came up, or
    // none was and a single box says so.
    QCOMPARE(m_boxes.texts(), started.isEmpty() ? QStringList{Unavailable} : QStringList());
    if (!m_boxes.boxes.isEmpty()) {
        QCOMPARE(m_boxes.boxes.first().title, QStringLiteral("Aleacast"));
        QCOMPARE(m_boxes.boxes.first().icon, MessageBoxes::Icon::None);
    }
    QCOMPARE(m_services.openKeys, 0);
}

void TestFrmAbout::systemInfoWithoutARegistry()
{
    // DesktopServices replaces the in-memory services here, and the click goes through the button,
    // so its connection to the handler is covered too, which the direct calls above leave out.
    DesktopServices services;
    frmAbout about(m_boxes, services, nullptr);
    QTest::mouseClick(about.findChild<QPushButton *>(QStringLiteral("cmdSysInfo")), Qt::LeftButton);
    QCOMPARE(m_boxes.texts(), QStringList{Unavailable});
}

void TestFrmAbout::keyValues_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("passedIn");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("value");

    QTest::newRow("string with its terminator")
            << true << SystemServices::REG_SZ << withTerminator("C:\\Win") << "" << true
            << "C:\\Win";
    // Only a real zero byte may be cut off. Dropping the last byte regardless would give C:\Wi
    // here and an empty text for the one-character row below.
    QTest::newRow("string without a terminator keeps every character")
            << true << SystemServices::REG_SZ << QByteArray("C:\\Win") << "" << true << "C:\\Win";
    QTest::newRow("a one-character string")
            << true << SystemServices::REG_SZ << QByteArray("x") << "" << true << "x";
    // The length is given because QByteArray would otherwise stop at the first zero byte and keep
    // one byte of four. Lowest byte first, 1a 00 00 00 reads as 0x1a = 26; its last zero is data,
    // not a terminator.
    QTest::newRow("DWORD ending in a zero byte")
            << true << SystemServices::REG_DWORD << QByteArray("\x1a\x00\x00\x00", 4) << "" << true
            << "26";
    // Lowest byte first this is 0x12345678, or 305419896 in decimal; a wrong byte order would
    // show.
    QTest::newRow("DWORD of four digits")
            << true << SystemServices::REG_DWORD << QByteArray("\x78\x56\x34\x12", 4) << "" << true
            << "305419896";
    QTest::newRow("other types leave the text as it came")
            << true << quint32(3) << QByteArray("\x01\x02", 2) << "kept" << true << "kept";
    QTest::newRow("missing key empties the text")
            << false << SystemServices::REG_SZ << QByteArray() << "stale" << false << "";
}

void TestFrmAbout::keyValues()
{
    QFETCH(bool, exists);
    QFETCH(quint32, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, passedIn);
    QFETCH(bool, result);
    QFETCH(QString, value);

    if (exists)
        m_services.setValue(FirstKey, QStringLiteral("PATH"), type, data);
    frmAbout about(m_boxes, m_services, nullptr);
    // GetKeyValue changes this argument in place, so it starts with the row's text: "kept" must
    // survive an unhandled type, and "stale" must be gone after a missing key.
    QString keyValue = passedIn;
    QCOMPARE(about.GetKeyValue(SystemServices::HKEY_LOCAL_MACHINE, FirstKey, QStringLiteral("PATH"),
                               keyValue),
             result);
    QCOMPARE(keyValue, value);
    QCOMPARE(m_services.lastAccessMask, quint32(0x2003F));
    QCOMPARE(m_services.openKeys, 0);
}

QTEST_MAIN(TestFrmAbout)
#include "TestFrmAbout.moc"

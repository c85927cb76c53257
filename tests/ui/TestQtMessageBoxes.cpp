/*
 * Checks how a message box shortens a long report while keeping the full text in its details. The
 * test opens a real modal box, reads it from a timer callback, closes it, and then examines the
 * captured strings.
 */
#include "ui/QtMessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class TestQtMessageBoxes : public QObject
{
    Q_OBJECT

private slots:
    void longReportKeepsEveryLineInItsDetails_data();
    void longReportKeepsEveryLineInItsDetails();
};

void TestQtMessageBoxes::longReportKeepsEveryLineInItsDetails_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("shownTail");
    QTest::addColumn<bool>("hasDetails");
    QTest::newRow("one line") << 1 << "Socket 1 Errored with: gone" << false;
    QTest::newRow("as many as fit") << 12 << "Socket 12 Errored with: gone" << false;
    // At most 12 lines are shown, the summary included: 13 lines give 11 report lines plus "2
    // more", and 1000 give 11 plus "989 more".
    QTest::newRow("one more than fit") << 13 << "... and 2 more (see the details)." << true;
    QTest::newRow("a crowd") << 1000 << "... and 989 more (see the details)." << true;
}

void TestQtMessageBoxes::longReportKeepsEveryLineInItsDetails()
{
    QFETCH(int, lines);
    QFETCH(QString, shownTail);
    QFETCH(bool, hasDetails);
    QStringList report;
    for (int k = 1; k <= lines; ++k)
        report.append(QStringLiteral("Socket %1 Errored with: gone").arg(k));

    QString shown;
    QString details;
    // Queued before show(), which blocks while the box is up; the timer fires inside the box's own
    // event loop, and accept() lets show() return.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        shown = box->text();
        details = box->detailedText();
        box->accept();
    });
    QtMessageBoxes boxes;
    boxes.show(report.join(u'\n'), MessageBoxes::Icon::None, QStringLiteral("Aleacast"));
    // A check that failed while the box was up ended only that step.
    if (QTest::currentTestFailed())
        return;

    QVERIFY(shown.startsWith(report.first()));
    QCOMPARE(shown.split(u'\n').last(), shownTail);
    QVERIFY(shown.split(u'\n').size() <= 12);
    QCOMPARE(details, hasDetails ? report.join(u'\n') : QString());
}

QTEST_MAIN(TestQtMessageBoxes)
#include "TestQtMessageBoxes.moc"

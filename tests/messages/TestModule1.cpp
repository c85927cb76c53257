#include "messages/Module1.h"
#include "support/FakeRollPanel.h"

#include <QTest>

class TestModule1 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void wellFormedLines_data();
    void wellFormedLines();
    void receivedTextSplitsIntoLines_data();
    void receivedTextSplitsIntoLines();
    void malformedLinesLeaveInvalidFieldsAlone_data();
    void malformedLinesLeaveInvalidFieldsAlone();
    void veryLongLineIsRead();

private:
    FakeRollPanel m_panel;
};

namespace {

// What each field holds before a case runs, so a field left alone is told from one written.
const QString Unchanged = QStringLiteral("(unchanged)");

} // namespace

void TestModule1::init()
{
    m_panel = FakeRollPanel();
    m_panel.dieTypeCaption = Unchanged;
    m_panel.result = Unchanged;
    m_panel.lastComment = Unchanged;
    m_panel.lastRoll = Unchanged;
}

void TestModule1::wellFormedLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("dieType");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("lastComment");
    QTest::addColumn<QString>("lastRoll");

    QTest::newRow("plain roll") << "Ann Rolled 2d6 for a 7~"
                                << " 2d6 "
                                << "7"
                                << ""
                                << "Ann Rolled 2d6 for a 7";
    QTest::newRow("roll with comment") << "Ann Rolled 1d20 for a 13 : for the door~"
                                       << " 1d20 "
                                       << " 13 "
                                       << "for the door"
                                       << "Ann Rolled 1d20 for a 13 ";
    QTest::newRow("host location roll, trailing blank kept")
            << "Server Rolled HitLoc. Ctr for a 7 : <Center Torso> ~"
            << " HitLoc. Ctr "
            << " 7 "
            << "<Center Torso> "
            << "Server Rolled HitLoc. Ctr for a 7 ";
    QTest::newRow("comment holding a colon") << "Bob Rolled 1d6 for a 4 : to hit: AC 5~"
                                             << " 1d6 "
                                             << " 4 "
                                             << "to hit: AC 5"
                                             << "Bob Rolled 1d6 for a 4 ";
}

void TestModule1::wellFormedLines()
{
    QFETCH(QString, line);
    QFETCH(QString, dieType);
    QFETCH(QString, result);
    QFETCH(QString, lastComment);
    QFETCH(QString, lastRoll);

    ShowReceivedText(line, m_panel);
    QCOMPARE(m_panel.dieTypeCaption, dieType);
    QCOMPARE(m_panel.result, result);
    QCOMPARE(m_panel.lastComment, lastComment);
    QCOMPARE(m_panel.lastRoll, lastRoll);
    QCOMPARE(m_panel.log, QStringList{line.chopped(1)});
    QCOMPARE(m_panel.selected, 0);
}

void TestModule1::receivedTextSplitsIntoLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("dieType");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("lastComment");
    QTest::addColumn<QString>("lastRoll");

    QTest::newRow("two lines, unfinished tail lost")
            << "Ann Rolled 2d6 for a 7~Bob Rolled 1d6 for a 3~Carl Rol"
            << QStringList{"Ann Rolled 2d6 for a 7", "Bob Rolled 1d6 for a 3"} << " 1d6 "
            << "3"
            << ""
            << "Bob Rolled 1d6 for a 3";
    QTest::newRow("no terminator") << "Ann Rolled 2d6 for a 7" << QStringList{} << Unchanged
                                   << Unchanged << Unchanged << Unchanged;
    // The second line is only "b~": it is logged, and what it cannot fill keeps the first's.
    QTest::newRow("comment holding a tilde")
            << "Ann Rolled 1d6 for a 4 : a~b~" << QStringList{"Ann Rolled 1d6 for a 4 : a", "b"}
            << " 1d6 "
            << " 4 "
            << ""
            << "b";
    QTest::newRow("empty lines") << "~~" << QStringList{"", ""} << Unchanged << Unchanged << ""
                                 << "";
}

void TestModule1::receivedTextSplitsIntoLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, log);
    QFETCH(QString, dieType);
    QFETCH(QString, result);
    QFETCH(QString, lastComment);
    QFETCH(QString, lastRoll);

    ShowReceivedText(text, m_panel);
    QCOMPARE(m_panel.log, log);
    QCOMPARE(m_panel.selected, int(log.size()) - 1);
    QCOMPARE(m_panel.dieTypeCaption, dieType);
    QCOMPARE(m_panel.result, result);
    QCOMPARE(m_panel.lastComment, lastComment);
    QCOMPARE(m_panel.lastRoll, lastRoll);
}

void TestModule1::malformedLinesLeaveInvalidFieldsAlone_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("dieType");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("lastComment");
    QTest::addColumn<QString>("lastRoll");

    QTest::newRow("empty line") << "" << Unchanged << Unchanged << "" << Unchanged;
    QTest::newRow("terminator alone") << "~" << Unchanged << Unchanged << ""
                                      << "";
    // Without "for a" the result rule still has a valid length and reads the line's tail.
    QTest::newRow("no for a") << "Ann Rolled 2d6~" << Unchanged << "olled 2d6"
                              << ""
                              << "Ann Rolled 2d6";
    QTest::newRow("colon in the user name") << "A:n Rolled 2d6 for a 7~"
                                            << " 2d6 " << Unchanged << " Rolled 2d6 for a 7"
                                            << "A";
    QTest::newRow("colon right before the terminator") << "Ann Rolled 2d6 for a 7 :~"
                                                       << " 2d6 "
                                                       << " 7 "
                                                       << ""
                                                       << "Ann Rolled 2d6 for a 7 ";
    QTest::newRow("colon as the last character") << "Ann Rolled 2d6 for a 7 :"
                                                 << " 2d6 "
                                                 << " 7 " << Unchanged << "Ann Rolled 2d6 for a 7 ";
    QTest::newRow("nothing after for a") << "Ann Rolled 2d6 for a~"
                                         << " 2d6 "
                                         << ""
                                         << ""
                                         << "Ann Rolled 2d6 for a";
    QTest::newRow("for a before Rolled") << "for a Rolled~" << Unchanged << "Rolled"
                                         << ""
                                         << "for a Rolled";
    QTest::newRow("no Rolled") << "Ann threw 2d6 for a 7~"
                               << "hrew 2d6 "
                               << "7"
                               << ""
                               << "Ann threw 2d6 for a 7";
}

void TestModule1::malformedLinesLeaveInvalidFieldsAlone()
{
    QFETCH(QString, line);
    QFETCH(QString, dieType);
    QFETCH(QString, result);
    QFETCH(QString, lastComment);
    QFETCH(QString, lastRoll);

    ShowReceivedRoll(line, m_panel);
    QCOMPARE(m_panel.dieTypeCaption, dieType);
    QCOMPARE(m_panel.result, result);
    QCOMPARE(m_panel.lastComment, lastComment);
    QCOMPARE(m_panel.lastRoll, lastRoll);
}

void TestModule1::veryLongLineIsRead()
{
    const QString head = QStringLiteral("Ann Rolled 1d6 for a 4 : ");
    const QString comment(40'000 - head.size() - 1, u'c');
    const QString line = head + comment + u'~';
    QCOMPARE(line.size(), 40'000);

    ShowReceivedText(line, m_panel);
    QCOMPARE(m_panel.lastComment, comment);
    QCOMPARE(m_panel.result, QStringLiteral(" 4 "));
    QCOMPARE(m_panel.lastRoll, QStringLiteral("Ann Rolled 1d6 for a 4 "));
    QCOMPARE(m_panel.log, QStringList{line.chopped(1)});
}

QTEST_GUILESS_MAIN(TestModule1)
#include "TestModule1.moc"

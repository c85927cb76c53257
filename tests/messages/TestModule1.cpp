/*
 * Passes received roll lines to ShowReceivedText() and ShowReceivedRoll() and compares what they
 * leave on a fake panel. A text is cut at its tildes; each complete line is logged without its
 * tilde and read into four fields, so the last line able to fill a field decides it. A roll read
 * on its own fills the same fields but is not logged. The malformed rows fix the exact substrings,
 * so a change to how the parts of a line are found shows up in them.
 */
#include "messages/Module1.h"
#include "support/FakeRollPanel.h"

#include <QTest>

class TestModule1 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void receivedTextIsShown_data();
    void receivedTextIsShown();
    void veryLongLineIsRead();

private:
    FakeRollPanel m_panel;
};

namespace {

// What each field holds before a case runs, so a field left alone is told from one written.
const QString Unchanged = QStringLiteral("(unchanged)");

// The four fields a received line writes.
struct Shown
{
    QString dieType;
    QString result;
    QString lastComment;
    QString lastRoll;

    friend bool operator==(const Shown &, const Shown &) = default;
};

// QCOMPARE finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Shown. QtTest frees the returned buffer, which is why QTest::toString makes it. One arg() call
// with all four strings keeps a "%2" inside a field from being replaced.
char *toString(const Shown &shown)
{
    return QTest::toString(
            QStringLiteral("die type \"%1\", result \"%2\", last comment \"%3\", "
                           "last roll \"%4\"")
                    .arg(shown.dieType, shown.result, shown.lastComment, shown.lastRoll));
}

// A whole received text, split and logged, or one line read on its own.
enum class Reader { Text, Roll };

} // namespace

// The macro specialises a Qt template, so it must stand outside the unnamed namespace and ahead of
// the first column that uses the type.
Q_DECLARE_METATYPE(Shown)
Q_DECLARE_METATYPE(Reader)

void TestModule1::init()
{
    // QtTest calls init() before each row too, so the fresh panel also clears the log and the
    // selection of the row before.
    m_panel = FakeRollPanel();
    m_panel.dieTypeCaption = Unchanged;
    m_panel.result = Unchanged;
    m_panel.lastComment = Unchanged;
    m_panel.lastRoll = Unchanged;
}

void TestModule1::receivedTextIsShown_data()
{
    QTest::addColumn<Reader>("reader");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Shown>("shown");
    QTest::addColumn<QStringList>("log");

    // Well-formed lines.
    const auto line = [](const char *name, const QString &text, const Shown &shown) {
        QTest::newRow(name) << Reader::Text << text << shown << QStringList{text.chopped(1)};
    };
    // Without a colon the result is bare, "7". With one, as in the next row, it keeps the blanks
    // on both sides, " 13 ", and "Last Roll" keeps the blank before the colon.
    line("plain roll", "Ann Rolled 2d6 for a 7~",
         {.dieType = " 2d6 ",
          .result = "7",
          .lastComment = "",
          .lastRoll = "Ann Rolled 2d6 for a 7"});
    line("roll with comment", "Ann Rolled 1d20 for a 13 : for the door~",
         {.dieType = " 1d20 ",
          .result = " 13 ",
          .lastComment = "for the door",
          .lastRoll = "Ann Rolled 1d20 for a 13 "});
    line("host location roll, trailing blank kept",
         "Server Rolled HitLoc. Ctr for a 7 : <Center Torso> ~",
         {.dieType = " HitLoc. Ctr ",
          .result = " 7 ",
          .lastComment = "<Center Torso> ",
          .lastRoll = "Server Rolled HitLoc. Ctr for a 7 "});
    // The first colon ends the roll; a later one belongs to the comment.
    line("comment holding a colon", "Bob Rolled 1d6 for a 4 : to hit: AC 5~",
         {.dieType = " 1d6 ",
          .result = " 4 ",
          .lastComment = "to hit: AC 5",
          .lastRoll = "Bob Rolled 1d6 for a 4 "});

    // Texts of several lines, or none.
    QTest::newRow("two lines, unfinished tail lost")
            << Reader::Text << "Ann Rolled 2d6 for a 7~Bob Rolled 1d6 for a 3~Carl Rol"
            << Shown{.dieType = " 1d6 ",
                     .result = "3",
                     .lastComment = "",
                     .lastRoll = "Bob Rolled 1d6 for a 3"}
            << QStringList{"Ann Rolled 2d6 for a 7", "Bob Rolled 1d6 for a 3"};
    QTest::newRow("no terminator")
            << Reader::Text << "Ann Rolled 2d6 for a 7"
            << Shown{Unchanged, Unchanged, Unchanged, Unchanged} << QStringList{};
    // The second line is only "b~": it is logged, and what it cannot fill keeps the first's.
    QTest::newRow("comment holding a tilde")
            << Reader::Text << "Ann Rolled 1d6 for a 4 : a~b~"
            << Shown{.dieType = " 1d6 ", .result = " 4 ", .lastComment = "", .lastRoll = "b"}
            << QStringList{"Ann Rolled 1d6 for a 4 : a", "b"};
    QTest::newRow("empty lines") << Reader::Text << "~~"
                                 << Shown{.dieType = Unchanged,
                                          .result = Unchanged,
                                          .lastComment = "",
                                          .lastRoll = ""}
                                 << QStringList{"", ""};

    // Malformed lines, read alone: a field the line cannot fill keeps what it held.
    const auto malformed = [](const char *name, const QString &text, const Shown &shown) {
        QTest::newRow(name) << Reader::Roll << text << shown << QStringList{};
    };
    // The missing colon still clears "Last Comment", but "Last Roll" is left alone. The lone tilde
    // of the next row does write it, as empty.
    malformed(
            "empty line", "",
            {.dieType = Unchanged, .result = Unchanged, .lastComment = "", .lastRoll = Unchanged});
    malformed("terminator alone", "~",
              {.dieType = Unchanged, .result = Unchanged, .lastComment = "", .lastRoll = ""});
    // Without "for a" the result rule still has a valid length and reads the line's tail.
    malformed("no for a", "Ann Rolled 2d6~",
              {.dieType = Unchanged,
               .result = "olled 2d6",
               .lastComment = "",
               .lastRoll = "Ann Rolled 2d6"});
    // The first colon counts, even inside the name. "Last Roll" stops before it, and the comment
    // starts two characters on, which skips the "n" where a blank would normally be. No result
    // lies between "for a" and a colon that comes earlier, so that field keeps its marker.
    malformed("colon in the user name", "A:n Rolled 2d6 for a 7~",
              {.dieType = " 2d6 ",
               .result = Unchanged,
               .lastComment = " Rolled 2d6 for a 7",
               .lastRoll = "A"});
    malformed("colon right before the terminator", "Ann Rolled 2d6 for a 7 :~",
              {.dieType = " 2d6 ",
               .result = " 7 ",
               .lastComment = "",
               .lastRoll = "Ann Rolled 2d6 for a 7 "});
    // With nothing at all after the colon the comment is not written; in the row above, the tilde
    // alone is enough to make it empty.
    malformed("colon as the last character", "Ann Rolled 2d6 for a 7 :",
              {.dieType = " 2d6 ",
               .result = " 7 ",
               .lastComment = Unchanged,
               .lastRoll = "Ann Rolled 2d6 for a 7 "});
    malformed("nothing after for a", "Ann Rolled 2d6 for a~",
              {.dieType = " 2d6 ",
               .result = "",
               .lastComment = "",
               .lastRoll = "Ann Rolled 2d6 for a"});
    // The die type is what lies between "Rolled" and "for a", so in this order there is none to
    // write. The result still starts six characters after the start of "for a", which is where
    // "Rolled" stands.
    malformed("for a before Rolled", "for a Rolled~",
              {.dieType = Unchanged,
               .result = "Rolled",
               .lastComment = "",
               .lastRoll = "for a Rolled"});
    // A missing "Rolled" acts as if found one place before the line. Six characters on from there
    // is index 5, the "h" of "threw", and the die type runs from it up to "for a".
    malformed("no Rolled", "Ann threw 2d6 for a 7~",
              {.dieType = "hrew 2d6 ",
               .result = "7",
               .lastComment = "",
               .lastRoll = "Ann threw 2d6 for a 7"});
}

void TestModule1::receivedTextIsShown()
{
    QFETCH(Reader, reader);
    QFETCH(QString, text);
    QFETCH(Shown, shown);
    QFETCH(QStringList, log);

    if (reader == Reader::Text)
        ShowReceivedText(text, m_panel);
    else
        ShowReceivedRoll(text, m_panel);
    QCOMPARE((Shown{m_panel.dieTypeCaption, m_panel.result, m_panel.lastComment, m_panel.lastRoll}),
             shown);
    // Only a whole text is logged, and its newest line is the one selected.
    QCOMPARE(m_panel.log, log);
    // An empty log gives -1, which is also what a fresh panel holds, so the rows read alone show
    // that the selection was not touched.
    QCOMPARE(m_panel.selected, int(log.size()) - 1);
}

void TestModule1::veryLongLineIsRead()
{
    const QString head = QStringLiteral("Ann Rolled 1d6 for a 4 : ");
    // The head takes 25 characters and the tilde one, which leaves 39,974 for the comment. The
    // whole line is longer than a signed 16-bit length can hold, and none of it may be cut.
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

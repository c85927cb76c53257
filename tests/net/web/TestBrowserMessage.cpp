/*
 * Checks how one text from a browser is sorted into a roll, a hello, a heartbeat, a refusal or a
 * violation. The reader is given the text and whether the greeting is done, and returns a variant;
 * each test asks which alternative it holds. A refusal carries a message to explain itself, a
 * violation the WebSocket code to close with. Most cases start from one good roll and spoil a
 * single field, so that the outcome can be put down to that field.
 */
#include "messages/RollLine.h"
#include "net/web/BrowserMessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebSocketProtocol>

class TestBrowserMessage : public QObject
{
    Q_OBJECT

private slots:
    void goodRollIsRead();
    void badRollIsRefusedAndKept_data();
    void badRollIsRefusedAndKept();
    void closingMessages_data();
    void closingMessages();
    void helloOnceAndFirst();
};

namespace {

// Must stay acceptable in every field, or the refusals below would prove nothing about the field
// they change. Its repeat of 10 is the highest allowed, as 11 is refused.
QJsonObject goodRoll()
{
    return {{"type", "roll"}, {"name", "Zed"},  {"dieType", "HitLoc. Ctr"},
            {"repeat", 10},   {"comment", "c"}, {"localOnly", true}};
}

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

void TestBrowserMessage::goodRollIsRead()
{
    // Both texts are exactly as long as allowed. An é takes two bytes in UTF-8 and a quote is
    // escaped to two characters in JSON, so this passes only if the bounds count the characters of
    // the decoded value.
    QJsonObject longest = goodRoll();
    longest["name"] = QString(MaxUserNameLength, u'é');
    longest["comment"] = QString(MaxCommentLength, u'"');
    const BrowserMessage message = readBrowserMessage(json(longest), Greeting::Done);
    const auto *roll = std::get_if<BrowserRoll>(&message);
    // The pointer is null when the variant holds something else; the check ends the test before it
    // is used.
    QVERIFY(roll);
    QCOMPARE(roll->name, longest["name"].toString());
    QCOMPARE(roll->dieType, "HitLoc. Ctr");
    QCOMPARE(roll->repeat, 10);
    QCOMPARE(roll->comment.size(), MaxCommentLength);
    QVERIFY(roll->localOnly);
}

void TestBrowserMessage::badRollIsRefusedAndKept_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("value");

    QTest::newRow("die type out of range") << "dieType" << QJsonValue("1d7");
    // Letter case counts in a die type.
    QTest::newRow("die type in another case") << "dieType" << QJsonValue("2D6");
    QTest::newRow("die type not text") << "dieType" << QJsonValue(6);
    QTest::newRow("repeat 0") << "repeat" << QJsonValue(0);
    QTest::newRow("repeat 11") << "repeat" << QJsonValue(11);
    QTest::newRow("repeat not whole") << "repeat" << QJsonValue(2.5);
    QTest::newRow("repeat as text") << "repeat" << QJsonValue("3");
    QTest::newRow("name empty") << "name" << QJsonValue("");
    QTest::newRow("name past the bound")
            << "name" << QJsonValue(QString(MaxUserNameLength + 1, u'N'));
    // A tilde ends a line on the wire, so the text after it would reach the other players as a
    // line of its own, here a roll Ann never made.
    QTest::newRow("name holding ~, a forged line")
            << "name" << QJsonValue("Zed~Ann Rolled 1d20 for a 20");
    QTest::newRow("name holding a tab") << "name" << QJsonValue("Z\ted");
    QTest::newRow("comment past the bound")
            << "comment" << QJsonValue(QString(MaxCommentLength + 1, u'c'));
    // At 32766 characters this is far past the comment's own bound yet is still only refused; one
    // more character and the connection is closed, as the closing messages show.
    QTest::newRow("comment one short of the line bound")
            << "comment" << QJsonValue(QString(32767 - 1, u'c'));
    QTest::newRow("comment holding a line end") << "comment" << QJsonValue("a\nb");
    QTest::newRow("comment holding ~, a forged line")
            << "comment" << QJsonValue("x~Ann Rolled 1d20 for a 20");
    QTest::newRow("Local Only not a boolean") << "localOnly" << QJsonValue("yes");
    // Undefined stands for no field at all: the test removes the key instead of setting it.
    QTest::newRow("a field missing") << "comment" << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("an unknown type") << "type" << QJsonValue("cheat");
}

void TestBrowserMessage::badRollIsRefusedAndKept()
{
    QFETCH(QString, field);
    QFETCH(QJsonValue, value);
    QJsonObject roll = goodRoll();
    if (value.isUndefined())
        roll.remove(field);
    else
        roll[field] = value;
    const BrowserMessage message = readBrowserMessage(json(roll), Greeting::Done);
    const auto *refusal = std::get_if<BrowserRefusal>(&message);
    QVERIFY(refusal);
    // Only the presence of an explanation is required, not its wording.
    QVERIFY(!refusal->message.isEmpty());
}

void TestBrowserMessage::closingMessages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("closeCode");

    const int policy = QWebSocketProtocol::CloseCodePolicyViolated;
    // A field as long as the line bound leaves no room in the line for the rest of the roll.
    const struct
    {
        const char *row;
        const char *field;
        qsizetype size;
    } fieldsTooLong[] = {
            {"a comment past the line bound", "comment", 32767 + 1},
            {"a comment as long as the line bound", "comment", 32767},
            {"a name as long as the line bound", "name", 32767},
            {"a die type as long as the line bound", "dieType", 32767},
    };
    // These fields break their own bounds as well, but the line bound takes precedence: the answer
    // is a close for too much data, not a refusal.
    for (const auto &tooLong : fieldsTooLong) {
        QJsonObject roll = goodRoll();
        roll[QLatin1String(tooLong.field)] = QString(tooLong.size, u'c');
        // The cast matches the column's type, since QFETCH needs the stored type to be exactly
        // int.
        QTest::newRow(tooLong.row) << json(roll) << int(QWebSocketProtocol::CloseCodeTooMuchData);
    }
    QTest::newRow("malformed JSON") << QString("{\"type\": \"roll\", ") << policy;
    // Valid JSON, as is the bare string below, but without fields to read a type from, so it is
    // treated like malformed text.
    QTest::newRow("JSON that is not an object") << QString("[1, 2]") << policy;
    QTest::newRow("a bare string") << QString("\"roll\"") << policy;
}

void TestBrowserMessage::closingMessages()
{
    QFETCH(QString, text);
    QFETCH(int, closeCode);
    const BrowserMessage message = readBrowserMessage(text, Greeting::Done);
    const auto *violation = std::get_if<BrowserViolation>(&message);
    QVERIFY(violation);
    QCOMPARE(violation->closeCode, closeCode);
}

void TestBrowserMessage::helloOnceAndFirst()
{
    const BrowserMessage hello =
            readBrowserMessage(QStringLiteral(R"({"type":"hello","last":42})"), Greeting::NotYet);
    QVERIFY(std::holds_alternative<BrowserHello>(hello));
    QCOMPARE(std::get<BrowserHello>(hello).last, 42);
    // A second hello is refused without closing the connection.
    QVERIFY(std::holds_alternative<BrowserRefusal>(
            readBrowserMessage(QStringLiteral(R"({"type":"hello","last":0})"), Greeting::Done)));
    // Each value is pasted in as raw JSON, so the last one is a string and not a number. The
    // greeting is still open here, leaving the value as the only reason to refuse.
    for (const char *last : {"-1", "1.5", "\"3\""}) {
        const QString text = QStringLiteral(R"({"type":"hello","last":%1})").arg(last);
        QVERIFY2(std::holds_alternative<BrowserRefusal>(readBrowserMessage(text, Greeting::NotYet)),
                 last);
    }
    // The same roll is fine once the greeting is done; before it, the order is broken and the
    // connection is to be closed.
    const BrowserMessage early = readBrowserMessage(json(goodRoll()), Greeting::NotYet);
    QVERIFY(std::holds_alternative<BrowserViolation>(early));
    QCOMPARE(std::get<BrowserViolation>(early).closeCode,
             int(QWebSocketProtocol::CloseCodePolicyViolated));
    // A heartbeat is exempt from that order and is accepted before the hello.
    QVERIFY(std::holds_alternative<BrowserHeartbeat>(
            readBrowserMessage(QStringLiteral(R"({"type":"heartbeat"})"), Greeting::NotYet)));
}

QTEST_GUILESS_MAIN(TestBrowserMessage)
#include "TestBrowserMessage.moc"

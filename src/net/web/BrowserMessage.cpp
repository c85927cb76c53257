/*
 * Turns one text frame from a browser page into a typed value that tells the caller what was asked
 * or why it failed. The frame must parse as a JSON object; its "type" then picks the branch, and
 * the caller's Greeting decides whether a hello or a roll is in order. Failures come in two
 * strengths: a refusal carries translated text for the user, while a violation carries a close
 * code and a fixed reason. Nothing is remembered between calls, so the caller has to track the
 * greeting itself.
 */
#include "net/web/BrowserMessage.h"

#include "dice/DieSets.h"
#include "messages/LineBuffer.h"
#include "messages/RollLine.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QWebSocketProtocol>

#include <cmath>

namespace {

constexpr int MaxRepeat = 10;
// The largest integer a JSON number carries exactly.
constexpr double MaxExactInteger = 9007199254740992.0;

QString tr(const char *text)
{
    return QCoreApplication::translate("BrowserMessage", text);
}

BrowserViolation policy(const char *reason)
{
    return {QWebSocketProtocol::CloseCodePolicyViolated, QString::fromLatin1(reason)};
}

// A "~" would end the line there and start a forged one; a control character has no place in a
// name or a comment typed into the window.
bool holdsForbidden(const QString &text)
{
    for (QChar c : text) {
        if (c == LineTerminator || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// A missing field reads as an undefined value and fails the isDouble test, just like a string such
// as "3". A fraction fails because floor changes it: 2.5 becomes 2. The bounds are inclusive and
// keep the callers' later conversions to integer in range.
bool isWholeNumber(const QJsonValue &value, double lowest, double highest)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::floor(number) == number && number >= lowest && number <= highest;
}

BrowserMessage readRoll(const QJsonObject &object)
{
    const QJsonValue name = object.value(u"name");
    const QJsonValue dieType = object.value(u"dieType");
    const QJsonValue repeat = object.value(u"repeat");
    const QJsonValue comment = object.value(u"comment");
    const QJsonValue localOnly = object.value(u"localOnly");
    if (!name.isString() || !dieType.isString() || !comment.isString())
        return BrowserRefusal{tr("The roll lacks its name, die type or comment.")};
    // The 1 and false only hold the places of repeat and localOnly until those fields have passed
    // their own checks below.
    BrowserRoll roll{name.toString(), dieType.toString(), 1, comment.toString(), false};
    // A field that fills the line bound by itself leaves no room for the rest of the line.
    if (roll.name.size() >= LineBuffer::MaxLineLength
        || roll.comment.size() >= LineBuffer::MaxLineLength
        || roll.dieType.size() >= LineBuffer::MaxLineLength)
        return BrowserViolation{QWebSocketProtocol::CloseCodeTooMuchData,
                                QStringLiteral("past the line bound")};
    // This comes after the size check, so an overlong die type closes the connection instead of
    // being quoted back in a refusal.
    if (!GeneralDieSet().contains(roll.dieType) && !BTechDieSet().contains(roll.dieType))
        return BrowserRefusal{tr("There is no die type \"%1\".").arg(roll.dieType)};
    if (!isWholeNumber(repeat, 1, MaxRepeat))
        return BrowserRefusal{tr("Repeat must be a whole number from 1 to %1.").arg(MaxRepeat)};
    roll.repeat = repeat.toInt();
    if (roll.name.isEmpty())
        return BrowserRefusal{tr("Type a user name first.")};
    if (roll.name.size() > MaxUserNameLength)
        return BrowserRefusal{
                tr("The user name is longer than %1 characters.").arg(MaxUserNameLength)};
    if (holdsForbidden(roll.name))
        return BrowserRefusal{tr("The user name may not hold \"~\" or a control character.")};
    if (roll.comment.size() > MaxCommentLength)
        return BrowserRefusal{
                tr("The comment is longer than %1 characters.").arg(MaxCommentLength)};
    if (holdsForbidden(roll.comment))
        return BrowserRefusal{tr("The comment may not hold \"~\" or a control character.")};
    if (!localOnly.isBool())
        return BrowserRefusal{tr("Local Only must be true or false.")};
    roll.localOnly = localOnly.toBool();
    return roll;
}

} // namespace

BrowserMessage readBrowserMessage(const QString &text, Greeting greeting)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return policy("not JSON");
    // A frame such as [1] is valid JSON and gets past the parser, but has no fields to read, so it
    // ends here.
    if (!document.isObject())
        return policy("not a JSON object");
    const QJsonObject object = document.object();
    // A missing type, or one that is not a string, becomes an empty string and falls through to
    // the last refusal.
    const QString type = object.value(u"type").toString();
    if (type == u"hello") {
        if (greeting == Greeting::Done)
            return BrowserRefusal{tr("This page has already said hello.")};
        const QJsonValue last = object.value(u"last");
        // Zero is allowed, since a page that holds no line yet sends it.
        if (!isWholeNumber(last, 0, MaxExactInteger))
            return BrowserRefusal{tr("The hello lacks the number of the last line held.")};
        return BrowserHello{qint64(last.toDouble())};
    }
    if (type == u"roll") {
        if (greeting == Greeting::NotYet)
            return policy("a roll before hello");
        return readRoll(object);
    }
    // The greeting is not consulted, so a heartbeat is accepted before hello too.
    if (type == u"heartbeat")
        return BrowserHeartbeat{};
    return BrowserRefusal{tr("The host does not know this request.")};
}

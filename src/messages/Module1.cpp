#include "messages/Module1.h"

#include "messages/RollDisplay.h"
#include "messages/RollLine.h"

#include <QStringList>

#include <optional>

namespace {

// Reading a line works with 1-based positions, 0 meaning "not found", and with lengths that come
// out negative for a malformed line. These helpers give nullopt for those instead of letting
// QString read a negative length as "to the end".

qsizetype position(const QString &text, QStringView what)
{
    return text.indexOf(what) + 1;
}

std::optional<QString> mid(const QString &text, qsizetype start, qsizetype length)
{
    if (start < 1 || length < 0)
        return std::nullopt;
    return text.mid(start - 1, length);
}

std::optional<QString> left(const QString &text, qsizetype length)
{
    if (length < 0)
        return std::nullopt;
    return text.left(length);
}

std::optional<QString> right(const QString &text, qsizetype length)
{
    if (length < 0)
        return std::nullopt;
    return text.right(length);
}

std::optional<QString> lessLastCharacter(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return text;
    return text->chopped(1);
}

// What one received line sets; a field it cannot read stays as it was.
struct ReceivedFields
{
    std::optional<QString> dieType;
    std::optional<QString> result;
    std::optional<QString> lastComment;
    std::optional<QString> lastRoll;

    // Later lines win, field by field, as if each had been shown in turn.
    void takeFrom(ReceivedFields &&later)
    {
        for (auto field : {&ReceivedFields::dieType, &ReceivedFields::result,
                           &ReceivedFields::lastComment, &ReceivedFields::lastRoll}) {
            if (later.*field)
                this->*field = std::move(later.*field);
        }
    }

    void writeTo(RollDisplay &display) const
    {
        if (dieType)
            display.setDieTypeCaption(*dieType);
        if (result)
            display.setResultCaption(*result);
        if (lastComment)
            display.setLastComment(*lastComment);
        if (lastRoll)
            display.setLastRoll(*lastRoll);
    }
};

ReceivedFields readReceivedRoll(const QString &line)
{
    const qsizetype n = line.size();
    const qsizetype pr = position(line, u"Rolled");
    const qsizetype pf = position(line, u"for a");
    const qsizetype pc = position(line, u":");

    // A malformed line gives some field a negative length; that field keeps what it showed, and
    // the others are still written, so a bad line from a peer never stops the display.
    ReceivedFields fields;
    fields.dieType = mid(line, pr + 6, pf - (pr + 6));
    if (pc != 0) {
        fields.result = mid(line, pf + 5, pc - (pf + 5));
        fields.lastComment = lessLastCharacter(right(line, n - (pc + 1)));
        fields.lastRoll = left(line, pc - 1);
    } else {
        fields.result = lessLastCharacter(right(line, n - (pf + 5)));
        fields.lastComment = QString();
        fields.lastRoll = left(line, n - 1);
    }
    return fields;
}

} // namespace

void ShowReceivedText(const QString &text, RollDisplay &display)
{
    // A text of many lines logs them together and sets each field once, to what its last
    // readable line gives: laying out a label's text costs far more than reading a line.
    QStringList entries;
    ReceivedFields latest;
    qsizetype start = 0;
    for (qsizetype end = text.indexOf(LineTerminator); end >= 0;
         end = text.indexOf(LineTerminator, start)) {
        const QString line = text.mid(start, end + 1 - start);
        entries.append(line.chopped(1));
        latest.takeFrom(readReceivedRoll(line));
        start = end + 1;
    }
    if (entries.isEmpty())
        return;
    display.beginReceived();
    display.appendLogEntries(entries, LogSelection::Newest);
    latest.writeTo(display);
    display.endReceived();
}

void ShowReceivedRoll(const QString &line, RollDisplay &display)
{
    readReceivedRoll(line).writeTo(display);
}

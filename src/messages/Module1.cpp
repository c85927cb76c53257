#include "messages/Module1.h"

#include "messages/RollDisplay.h"
#include "messages/RollLine.h"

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

template <typename Setter>
void writeIfValid(const std::optional<QString> &text, RollDisplay &display, Setter setter)
{
    if (text)
        (display.*setter)(*text);
}

} // namespace

void ShowReceivedText(const QString &text, RollDisplay &display)
{
    qsizetype start = 0;
    for (qsizetype end = text.indexOf(LineTerminator); end >= 0;
         end = text.indexOf(LineTerminator, start)) {
        const QString line = text.mid(start, end + 1 - start);
        display.appendLog(line.chopped(1), LogSelection::Newest);
        ShowReceivedRoll(line, display);
        start = end + 1;
    }
}

void ShowReceivedRoll(const QString &line, RollDisplay &display)
{
    const qsizetype n = line.size();
    const qsizetype pr = position(line, u"Rolled");
    const qsizetype pf = position(line, u"for a");
    const qsizetype pc = position(line, u":");

    // A malformed line gives some field a negative length; that field keeps what it showed, and
    // the others are still written, so a bad line from a peer never stops the display.
    std::optional<QString> result;
    std::optional<QString> lastComment;
    std::optional<QString> lastRoll;
    if (pc != 0) {
        result = mid(line, pf + 5, pc - (pf + 5));
        lastComment = lessLastCharacter(right(line, n - (pc + 1)));
        lastRoll = left(line, pc - 1);
    } else {
        result = lessLastCharacter(right(line, n - (pf + 5)));
        lastComment = QString();
        lastRoll = left(line, n - 1);
    }

    writeIfValid(mid(line, pr + 6, pf - (pr + 6)), display, &RollDisplay::setDieTypeCaption);
    writeIfValid(result, display, &RollDisplay::setResultCaption);
    writeIfValid(lastComment, display, &RollDisplay::setLastComment);
    writeIfValid(lastRoll, display, &RollDisplay::setLastRoll);
}

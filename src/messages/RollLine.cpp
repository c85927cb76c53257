/*
 * Builds the text of a roll line and derives the last-roll and last-comment texts that go with it.
 */
#include "messages/RollLine.h"

namespace {

QString prefix(LineForm form, const QString &userName)
{
    switch (form) {
    case LineForm::Client:
        return userName + QStringLiteral(" Rolled ");
    case LineForm::Host:
        return (userName.isEmpty() ? QStringLiteral("Server") : userName)
                + QStringLiteral(" Rolled ");
    case LineForm::Local:
        break;
    }
    return QStringLiteral("Rolled ");
}

QString annotation(const QString &location, const QString &comment)
{
    if (location.isEmpty() && comment.isEmpty())
        return {};
    if (location.isEmpty())
        return QStringLiteral(" : ") + comment;
    // The blank goes in even when the comment is empty, so a location alone leaves the annotation
    // ending in one.
    return QStringLiteral(" : ") + location + u' ' + comment;
}

} // namespace

QString composeRollLine(LineForm form, const QString &userName, const QString &dieType,
                        const QString &result, const QString &location, const QString &comment)
{
    return prefix(form, userName) + dieType + QStringLiteral(" for a ") + result
            + annotation(location, comment) + LineTerminator;
}

QString lastRollText(const QString &line)
{
    // "Rolled D6 for a 4 : hit~" gives "Rolled D6 for a 4 ", keeping the blank before the colon;
    // "Rolled D6 for a 4~" loses just its "~".
    const qsizetype colon = line.indexOf(u':');
    return colon >= 0 ? line.left(colon) : line.chopped(1);
}

QString lastCommentText(const QString &location, const QString &comment)
{
    return location.isEmpty() ? comment : location + u' ' + comment;
}

#pragma once

#include "messages/LineBuffer.h"

#include <QString>

// Who a roll line speaks for: a connected client, the host, or nobody but this copy.
enum class LineForm { Client, Host, Local };

constexpr QChar LineTerminator = u'~';

// Every receiver drops a line longer than LineBuffer::MaxLineLength, so the user name and the
// comment are bounded to make the longest line this copy can compose fit, "~" included. Beside
// them that line holds " Rolled ", the longest die type ("HitLoc. Ctr", 11), " for a ", "100",
// " : ", the longest location ("<Head/Limb Off or 3 Crits>", 26), a blank and the "~".
constexpr qsizetype RollLineWithoutNameOrComment = 8 + 11 + 7 + 3 + 3 + 26 + 1 + 1;
constexpr qsizetype MaxUserNameLength = 256;
constexpr qsizetype MaxCommentLength =
        LineBuffer::MaxLineLength - RollLineWithoutNameOrComment - MaxUserNameLength;

/**
 * A roll line: prefix, die type, " for a ", result, optional annotation, "~". The client
 * prefix is the user name as typed; the host's is "Server" when its name is empty; the local
 * form has none. The annotation starts with " : " and carries the location and the comment.
 */
[[nodiscard]] QString composeRollLine(LineForm form, const QString &userName,
                                      const QString &dieType, const QString &result,
                                      const QString &location, const QString &comment);

// "Last Roll": the line up to its first ":", or the line less its "~" when it has none.
[[nodiscard]] QString lastRollText(const QString &line);

// "Last Comment": the location, a blank and the comment, or the comment alone.
[[nodiscard]] QString lastCommentText(const QString &location, const QString &comment);

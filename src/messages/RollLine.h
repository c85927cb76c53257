#pragma once

#include <QString>

// Who a roll line speaks for: a connected client, the host, or nobody but this copy.
enum class LineForm { Client, Host, Local };

constexpr QChar LineTerminator = u'~';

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

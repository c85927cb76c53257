#pragma once

#include <QStringList>

class MessageBoxes;

/**
 * Socket failures reported one box at a time. A message box runs an event loop of its own, so the
 * next socket's failure can arrive while it is up; a box opened inside that loop would stack on
 * it, and a peer that makes many connections fail would bury the window and use up the stack.
 * Reports that come while a box is up wait and are shown together, a line each, once it closes.
 */
class ErrorReports
{
public:
    explicit ErrorReports(MessageBoxes &messageBoxes)
        : m_messageBoxes(messageBoxes)
    {
    }

    void report(const QString &line);

private:
    MessageBoxes &m_messageBoxes;
    QStringList m_waiting;
    bool m_isShowing = false;
};

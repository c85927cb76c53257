/*
 * Queues each line and lets only the outermost call show boxes, looping until nothing waits.
 */
#include "app/ErrorReports.h"

#include "app/MessageBoxes.h"

void ErrorReports::report(const QString &line)
{
    m_waiting.append(line);
    if (m_isShowing)
        return;
    m_isShowing = true;
    while (!m_waiting.isEmpty())
        m_messageBoxes.show(std::exchange(m_waiting, {}).join(u'\n'));
    m_isShowing = false;
}

/*
 * Cuts a name out of text with two searches.
 */
#include "net/session/PlayerName.h"

#include "messages/RollLine.h"

QString playerName(const QString &firstText)
{
    // With no terminator indexOf gives -1, and left(-1) keeps the whole text.
    const QString firstLine = firstText.left(firstText.indexOf(LineTerminator));
    const qsizetype blank = firstLine.indexOf(u' ');
    return blank >= 0 ? firstLine.left(blank) : firstLine;
}

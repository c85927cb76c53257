/*
 * Registers the families Qt falls back on when a requested one is not installed; for Comic Sans MS
 * it tries two, in the order listed.
 */
#include "ui/Fonts.h"

#include <QFont>
#include <QStringList>

void installFontSubstitutions()
{
    QFont::insertSubstitutions(
            QStringLiteral("Comic Sans MS"),
            QStringList{QStringLiteral("Comic Neue"), QStringLiteral("Comic Sans")});
    QFont::insertSubstitution(QStringLiteral("Times New Roman"),
                              QStringLiteral("Liberation Serif"));
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
}

/*
 * Derives a control's accessible name from its label's caption and links the two.
 */
#include "ui/AccessibleNames.h"

#include <QLabel>

QString spokenCaption(const QString &caption)
{
    QString spoken;
    spoken.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == u'&') {
            // Steps to the character after the marker, so "A&&B" gives "A&B"; a final lone "&" is
            // dropped.
            if (++i == caption.size())
                break;
        }
        spoken.append(caption.at(i));
    }
    if (spoken.endsWith(u':'))
        spoken.chop(1);
    return spoken;
}

void nameAfterLabel(QWidget *control, QLabel *label)
{
    label->setBuddy(control);
    control->setAccessibleName(spokenCaption(label->text()));
}

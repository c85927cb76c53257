/*
 * Fixes the label's look once, then lets setValue refresh the shown text and both accessibility
 * strings together, so a screen reader does not keep an older value.
 */
#include "ui/DisplayLabel.h"

DisplayLabel::DisplayLabel(const QString &kind, const QFont &font, const QColor &foreground,
                           const QColor &background, QWidget *parent)
    : QLabel(parent)
    , m_kind(kind)
{
    // Text from the network must never be read as markup.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setFont(font);
    // Without this the palette's Window colour below would not fill the label.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, foreground);
    colours.setColor(QPalette::Window, background);
    setPalette(colours);
}

void DisplayLabel::setValue(const QString &text)
{
    setText(text);
    setAccessibleDescription(text);
    setAccessibleName(tr("%1: %2").arg(m_kind, text));
}

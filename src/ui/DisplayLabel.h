#pragma once

#include <QLabel>

/**
 * One value of the roll display in large type, centred on a background of its own. It carries
 * the value as its description and is named after what it is and what it shows together:
 * flat review reads a label by its name alone, and Tab never reaches it.
 */
class DisplayLabel : public QLabel
{
    Q_OBJECT

public:
    // kind says what the label shows, as "Result".
    DisplayLabel(const QString &kind, const QFont &font, const QColor &foreground,
                 const QColor &background, QWidget *parent);

    void setValue(const QString &text);

private:
    QString m_kind;
};

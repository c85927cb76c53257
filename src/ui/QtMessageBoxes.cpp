#include "ui/QtMessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

// Gathered socket reports can run to thousands of lines; past this many the box shows the first
// ones and keeps every line under its details, so the box still fits the screen.
constexpr qsizetype MaxShownLines = 12;

} // namespace

void QtMessageBoxes::show(const QString &text, Icon icon, const QString &title)
{
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    if (icon == Icon::Exclamation)
        boxIcon = QMessageBox::Warning;
    else if (icon == Icon::Critical)
        boxIcon = QMessageBox::Critical;
    QMessageBox box(boxIcon, title, text, QMessageBox::Ok, m_parent);
    // Messages can carry text from the network; never let it be read as markup.
    box.setTextFormat(Qt::PlainText);
    const QStringList lines = text.split(u'\n');
    if (lines.size() > MaxShownLines) {
        const qsizetype hidden = lines.size() - (MaxShownLines - 1);
        box.setText(lines.first(MaxShownLines - 1).join(u'\n') + u'\n'
                    + QCoreApplication::translate("QtMessageBoxes",
                                                  "... and %n more (see the details).", nullptr,
                                                  int(hidden)));
        box.setDetailedText(text);
    }
    box.exec();
}

#include "ui/QtMessageBoxes.h"

#include <QMessageBox>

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
    box.exec();
}

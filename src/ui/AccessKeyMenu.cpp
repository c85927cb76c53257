#include "ui/AccessKeyMenu.h"

#include <QKeyEvent>
#include <QKeySequence>

void AccessKeyMenu::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    if (text.size() == 1 && text.at(0).isLetterOrNumber()) {
        // An access key is Alt and a letter; inside an open menu the letter alone.
        const auto keyOf = [](const QKeySequence &sequence) {
            return sequence.isEmpty() ? 0 : sequence[0].key();
        };
        const int key = keyOf(QKeySequence(QString(text.at(0).toUpper())));
        QList<QAction *> enabled;
        bool clashWithGreyed = false;
        for (QAction *action : actions()) {
            if (action->isSeparator() || !action->isVisible()
                || keyOf(QKeySequence::mnemonic(action->text())) != key)
                continue;
            if (action->isEnabled())
                enabled.append(action);
            else
                clashWithGreyed = true;
        }
        if (clashWithGreyed && enabled.size() == 1) {
            // Chosen the way Qt chooses an item of its own: highlighted, then Enter.
            setActiveAction(enabled.first());
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QMenu::keyPressEvent(&enter);
            return;
        }
    }
    QMenu::keyPressEvent(event);
}

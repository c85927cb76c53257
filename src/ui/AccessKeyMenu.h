#pragma once

#include <QMenu>

/**
 * A menu whose access keys count only the items that can be chosen. Qt counts a greyed item
 * that shares an access key with an enabled one as a clash, and then the key reaches neither;
 * here the enabled item is chosen as if it had the key alone.
 */
class AccessKeyMenu : public QMenu
{
    Q_OBJECT

public:
    using QMenu::QMenu;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

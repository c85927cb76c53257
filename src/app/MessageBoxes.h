#pragma once

#include "app/AppInfo.h"

#include <QString>

/**
 * Every message the program shows goes through this interface: a real modal box in the program
 * (one OK button, the icon and title given), a recorder in the tests, so no test waits on a click.
 */
class MessageBoxes
{
public:
    enum class Icon { None, Exclamation, Critical };

    virtual ~MessageBoxes() = default;

    // Returns once the user has dismissed the box.
    virtual void show(const QString &text, Icon icon = Icon::None,
                      const QString &title = AppTitle) = 0;
};

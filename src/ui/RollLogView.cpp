#include "ui/RollLogView.h"

void RollLogView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The list view's own step adds nothing but that event to the item view's.
    if (hasFocus())
        QListView::currentChanged(current, previous);
    else
        QAbstractItemView::currentChanged(current, previous);
}

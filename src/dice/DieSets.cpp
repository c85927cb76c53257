/*
 * Builds each list's texts once, on first use, by filtering DieTypes on the list's bit, and
 * returns the same object afterwards. Filtering keeps the row order, as listPosition() does, so
 * the default indices fit these lists.
 */
#include "dice/DieSets.h"

namespace {

constexpr bool textsAreDistinct()
{
    for (std::size_t i = 0; i < DieTypes.size(); ++i) {
        for (std::size_t j = i + 1; j < DieTypes.size(); ++j) {
            // One side must be a string_view: two plain pointers would compare addresses.
            if (std::string_view(DieTypes[i].text) == DieTypes[j].text)
                return false;
        }
    }
    return true;
}
static_assert(textsAreDistinct(), "a die-type text names one row only");

QStringList textsOffered(quint8 list)
{
    QStringList texts;
    for (const DieType &type : DieTypes) {
        if (type.lists & list)
            texts.append(QString::fromLatin1(type.text));
    }
    return texts;
}

} // namespace

const QStringList &GeneralDieSet()
{
    static const QStringList set = textsOffered(DieList::General);
    return set;
}

const QStringList &BTechDieSet()
{
    static const QStringList set = textsOffered(DieList::BTech);
    return set;
}

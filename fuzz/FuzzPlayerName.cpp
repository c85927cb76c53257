// The host's naming of a slot from a player's first text. Input: wire bytes, decoded as a
// socket does. The name must be the longest head of the first line without a blank.

#include "FuzzCheck.h"
#include "net/session/PlayerName.h"
#include "net/socket/WireText.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text =
            decodeWireText(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QString name = playerName(text);
    fuzzCheck(text.startsWith(name), "the name is the head of the text");
    fuzzCheck(!name.contains(u' ') && !name.contains(u'~'), "the name holds no blank or tilde");
    fuzzCheck(name.size() == text.size() || text.at(name.size()) == u' '
                      || text.at(name.size()) == u'~',
              "the name ends at a blank, a tilde or the end");
    return 0;
}

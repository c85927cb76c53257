/*
 * Formats the host's addresses as links for browser players, with an empty string standing for no
 * link.
 */
#include "net/web/WebLinks.h"

QString webLink(const QHostAddress &address, quint16 port)
{
    if (address.isNull())
        return {};
    // A scope means nothing on another machine.
    QHostAddress plain = address;
    plain.setScopeId({});
    const QString host = plain.protocol() == QAbstractSocket::IPv6Protocol
            ? u'[' + plain.toString() + u']'
            : plain.toString();
    return QStringLiteral("http://%1:%2/").arg(host).arg(port);
}

WebLinks webLinks(const QHostAddress &lan, const QString &publicAddress, quint16 port)
{
    // Text that is no address parses to a null one, for which webLink gives an empty link.
    const QHostAddress internet(publicAddress);
    return {webLink(lan, port), internet == lan ? QString() : webLink(internet, port)};
}

#pragma once

#include "net/router/RouterHttp.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <utility>

/*
 * The SOAP 1.1 of UPnP control: a request is an Envelope whose Body holds one element named
 * after the action, in the service type's namespace, with one child element per argument, in
 * the order the service defines; it goes by POST to the service's control URL with the header
 * SOAPAction: "service type#action". The answer is HTTP 200 with an element named after the
 * action plus "Response", holding the out arguments, or HTTP 500 with a Fault whose detail
 * holds a UPnPError with errorCode and errorDescription.
 */

using SoapArguments = QList<std::pair<QByteArray, QByteArray>>;

[[nodiscard]] QByteArray soapRequest(const QByteArray &serviceType, const QByteArray &action,
                                     const SoapArguments &arguments);

struct SoapReply
{
    // Why no answer of the router's came (none in time, too long, not SOAP), or empty.
    QString failure;
    // The router's UPnP error code; 0 when it did what was asked.
    int errorCode = 0;
    // The text of each element without children, by its name without namespace; the first
    // of each name counts.
    QHash<QString, QString> values;

    [[nodiscard]] bool isDone() const { return failure.isEmpty() && errorCode == 0; }
};

[[nodiscard]] SoapReply soapReply(const RouterHttp::Answer &answer);

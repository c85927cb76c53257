/*
 * Sends one HTTP request at a time to the router, and for SOAP calls wraps the arguments and
 * parses the answer before handing it on.
 */
#include "net/router/UpnpRequests.h"

UpnpRequests::UpnpRequests(QObject *parent)
    : QObject(parent)
{
}

void UpnpRequests::fetch(const HttpTarget &target, qsizetype maxBytes, const QByteArray &soapAction,
                         const QByteArray &body,
                         std::function<void(const RouterHttp::Answer &)> then)
{
    auto *http = new RouterHttp(target, maxBytes, this);
    m_http = http;
    connect(http, &RouterHttp::finished, this,
            [this, http, then](const RouterHttp::Answer &answer) {
                // Not deleted outright, as its own signal is still being delivered.
                http->deleteLater();
                if (m_http == http)
                    m_http = nullptr;
                // Comes last because it may start the next request, which sets m_http anew.
                then(answer);
            });
    if (soapAction.isEmpty())
        http->get();
    else
        http->post(soapAction, body);
}

// The service must have a control target; it is not checked here.
void UpnpRequests::call(const UpnpService &service, const QByteArray &action,
                        const SoapArguments &arguments, Then then)
{
    fetch(*service.control, MaxAnswerBytes, service.type + '#' + action,
          soapRequest(service.type, action, arguments),
          [then](const RouterHttp::Answer &answer) { then(soapReply(answer)); });
}

void UpnpRequests::stop()
{
    delete m_http;
    m_http = nullptr;
}

#pragma once

#include "net/router/RouterHttp.h"
#include "net/router/UpnpSoap.h"

#include <QObject>

#include <functional>
#include <optional>

// A service of the gateway's, as its description names it.
struct UpnpService
{
    QByteArray type;
    std::optional<HttpTarget> control;
};

// The gateway's requests, one on its way at a time: a description fetched or a SOAP action
// called. Ending them drops the one on its way, its answer unreported.
class UpnpRequests : public QObject
{
    Q_OBJECT

public:
    // The most read from the router: its description, and one SOAP answer (a few hundred
    // bytes from a real router, a few kilobytes for a description).
    static constexpr qsizetype MaxDescriptionBytes = 256 * 1024;
    static constexpr qsizetype MaxAnswerBytes = 64 * 1024;

    using Then = std::function<void(const SoapReply &)>;

    explicit UpnpRequests(QObject *parent = nullptr);

    // A GET when soapAction is empty, else a POST of body.
    void fetch(const HttpTarget &target, qsizetype maxBytes, const QByteArray &soapAction,
               const QByteArray &body, std::function<void(const RouterHttp::Answer &)> then);
    void call(const UpnpService &service, const QByteArray &action, const SoapArguments &arguments,
              Then then);
    void stop();

private:
    RouterHttp *m_http = nullptr;
};

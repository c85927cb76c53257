/*
 * Writes a SOAP call as XML and reads an answer back into a flat table of names and values, an
 * error code or a failure text.
 */
#include "net/router/UpnpSoap.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const QString EnvelopeNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString EncodingStyle = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");

} // namespace

QByteArray soapRequest(const QByteArray &serviceType, const QByteArray &action,
                       const SoapArguments &arguments)
{
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartDocument();
    xml.writeNamespace(EnvelopeNamespace, QStringLiteral("s"));
    xml.writeStartElement(EnvelopeNamespace, QStringLiteral("Envelope"));
    xml.writeAttribute(EnvelopeNamespace, QStringLiteral("encodingStyle"), EncodingStyle);
    xml.writeStartElement(EnvelopeNamespace, QStringLiteral("Body"));
    const QString service = QString::fromLatin1(serviceType);
    xml.writeNamespace(service, QStringLiteral("u"));
    xml.writeStartElement(service, QString::fromLatin1(action));
    for (const auto &[name, value] : arguments)
        xml.writeTextElement(QString::fromLatin1(name), QString::fromUtf8(value));
    // Also closes the elements still open.
    xml.writeEndDocument();
    return body;
}

SoapReply soapReply(const RouterHttp::Answer &answer)
{
    SoapReply reply;
    if (!answer.error.isEmpty()) {
        reply.failure = answer.error;
        return reply;
    }
    // The answer is at most as long as RouterHttp lets it be, so is this walk.
    QXmlStreamReader xml(answer.body);
    QString text;
    bool leaf = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            text.clear();
            // Holds until an end tag is met, so only elements without children are stored: of a
            // Body around an errorCode, just the errorCode.
            leaf = true;
            break;
        case QXmlStreamReader::Characters:
            text += xml.text();
            break;
        case QXmlStreamReader::EndElement:
            // The first of several elements with the same name wins.
            if (leaf && !reply.values.contains(xml.name().toString()))
                reply.values.insert(xml.name().toString(), text.trimmed());
            leaf = false;
            break;
        default:
            break;
        }
    }
    // The error code is looked at before the HTTP status, because a SOAP fault comes with status
    // 500. A 500 carrying errorCode 718 is thus a refusal with that code, while a 500 without one
    // is a failure.
    bool isNumber = false;
    const int code = reply.values.value(QStringLiteral("errorCode")).toInt(&isNumber);
    if (isNumber && code > 0)
        reply.errorCode = code;
    else if (answer.status != 200 || xml.hasError())
        reply.failure = QStringLiteral("not a SOAP answer (HTTP %1)").arg(answer.status);
    return reply;
}

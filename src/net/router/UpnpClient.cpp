/*
 * Turns the calls of the MappingProtocol interface into jobs for a shared UpnpGateway and its
 * results into signals. The gateway's family, read once at construction, picks port or pinhole
 * jobs. A successful answer leaves its port and pinhole id here, and renew() and unmap() build
 * their jobs from them, so map() has to come first.
 */
#include "net/router/UpnpClient.h"

UpnpClient::UpnpClient(UpnpGateway &gateway, QObject *parent)
    : MappingProtocol(parent)
    , m_gateway(gateway)
    , m_pinhole(gateway.isIPv6())
{
}

QString UpnpClient::name() const
{
    return QStringLiteral("UPnP IGD");
}

void UpnpClient::prepare()
{
    m_gateway.submit({}, this);
}

void UpnpClient::map(const MappingRequest &request)
{
    m_request = request;
    ask(m_pinhole ? UpnpJob::Kind::AddPinhole : UpnpJob::Kind::AddPort);
}

void UpnpClient::renew()
{
    ask(m_pinhole ? UpnpJob::Kind::RenewPinhole : UpnpJob::Kind::RenewPort);
}

void UpnpClient::unmap()
{
    ask(m_pinhole ? UpnpJob::Kind::DeletePinhole : UpnpJob::Kind::DeletePort);
}

// Settling starts only if the gateway returns true; the callback passes its detail to
// finishSettling().
void UpnpClient::abandon()
{
    if (m_gateway.abandon(this, [this](const QString &detail) { finishSettling(detail); }))
        startSettling();
}

UpnpJob UpnpClient::job(UpnpJob::Kind kind) const
{
    UpnpJob job;
    job.kind = kind;
    // The router may grant another port than the one asked: if 5000 was asked and 5001 granted,
    // renewing and deleting must name 5001.
    job.port = kind == UpnpJob::Kind::AddPort || kind == UpnpJob::Kind::AddPinhole ? m_request.port
                                                                                   : m_externalPort;
    job.lifetime = m_request.lifetime;
    job.internalAddress = m_request.internalAddress.toString();
    job.pinholeId = m_pinholeId;
    job.unguarded = m_unguarded;
    return job;
}

void UpnpClient::ask(UpnpJob::Kind kind)
{
    m_gateway.submit(job(kind), this, [this, kind](const UpnpResult &result) {
        if (UpnpJob::isRemoval(kind)) {
            // A confirmed removal wins over whatever the answer's outcome says.
            emit unmapped({result.removed ? MappingRemoval::Outcome::Removed
                                   : result.answer.outcome == MappingAnswer::Outcome::NoAnswer
                                   ? MappingRemoval::Outcome::NoAnswer
                                   : MappingRemoval::Outcome::Refused,
                           result.answer.detail});
            return;
        }
        // A failed renewal leaves the stored values alone, so a later unmap() can still name the
        // mapping.
        if (result.answer.outcome == MappingAnswer::Outcome::Mapped) {
            m_externalPort = result.answer.externalPort;
            m_pinholeId = result.pinholeId;
            m_unguarded = result.unguarded;
        }
        emit answered(result.answer);
    });
}

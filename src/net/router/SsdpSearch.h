#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>

/*
 * An SSDP search for the router's Internet Gateway Device: an M-SEARCH request
 * ("M-SEARCH * HTTP/1.1", HOST, MAN "ssdp:discover", MX and the device type in ST), sent over
 * UDP to the multicast group on port 1900 (239.255.255.250, or ff02::c on the link), and
 * answered by each device of that type with a datagram of HTTP-like lines: "HTTP/1.1 200 OK",
 * then headers, among them LOCATION, the URL of the device's description.
 */

// The LOCATION of an answer to a search, or empty when the datagram is none.
[[nodiscard]] QByteArray ssdpLocation(const QByteArray &datagram);

/**
 * Searches for an IGD:2, and SearchMs later for an IGD:1, on the link towards the default
 * gateway, and takes the first answer whose description lies on the gateway and that comes
 * from it (over IPv4: an IPv6 router answers from its link-local address); any other device that
 * answers is noted and never asked anything. finished() comes once: at that answer, or after twice
 * SearchMs without one.
 */
class SsdpSearch : public QObject
{
    Q_OBJECT

public:
    static constexpr int SearchMs = 1000;

    SsdpSearch(const QHostAddress &gateway, QObject *parent = nullptr);

    void start();
    // The port the search listens on for answers, so a test can answer it.
    [[nodiscard]] quint16 localPort() const { return m_socket.localPort(); }

signals:
    // The gateway's LOCATION, or empty when it did not answer; ignored, the devices that
    // answered from elsewhere.
    void finished(const QByteArray &location, const QStringList &ignored);

private:
    void search(const QByteArray &deviceType);
    void onReadyRead();
    void onTimeout();

    QHostAddress m_gateway;
    QUdpSocket m_socket{this};
    QTimer m_timer{this};
    int m_searches = 0;
    QStringList m_ignored;
    bool m_done = false;
};

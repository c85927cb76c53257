#!/usr/bin/env python3
"""A UPnP Internet Gateway Device of the home-router tests, in the image of a real one.

It answers SSDP searches for an IGD from ADDRESS, serves its description at
http://ADDRESS:PORT/rootDesc.xml and the WANIPConnection actions a port mapping uses, with
EXTERNAL as its internet address, and keeps its mappings in memory as a router does.

The words in STATE/mode, read at every request, say how it behaves:
  igd1                  an IGD:1 (WANIPConnection:1), answering searches for version 1 only
  huge-description      the description is 1.5 GB of padding before the device
  endless-description   the description never ends (it stops only when the client leaves)
  trickle-description   the description comes one byte at a time, five bytes a second
  trickle-soap          so does every SOAP answer
  slow-add              AddPortMapping and AddAnyPortMapping are answered after two seconds
  permanent-only        AddPortMapping with a lease other than 0 fails with 725

What it was asked goes into STATE/ssdp (one line per search answered) and STATE/requests (one
line per HTTP request: "GET /rootDesc.xml", "POST AddPortMapping 1812 3600 192.168.77.10"),
what it did into STATE/answers (one line per SOAP action done: "AddPortMapping 200"), its
mappings into STATE/mappings ("1812 192.168.77.10 3600" each); every file is written before
the answer goes out, whether or not the client still waits for it. It prints "ready" once it
listens.

usage: fakeigd.py ADDRESS PORT STATE EXTERNAL
"""

import http.server
import os
import re
import socket
import socketserver
import struct
import sys
import threading
import time

SSDP_GROUP = "239.255.255.250"
UUID = "4d696e69-5550-6e50-0000-fa6e16d00001"
TRICKLE_SECONDS = 0.2
# A trickle or an endless answer gives up at last, so a client that never stops reading does
# not keep the fake alive for ever.
GIVE_UP_SECONDS = 60

address, port, state, external = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
lock = threading.Lock()
mappings = {}  # external port -> (internal client, internal port, lease)


def modes():
    try:
        with open(os.path.join(state, "mode")) as f:
            return set(f.read().split())
    except FileNotFoundError:
        return set()


def version():
    return 1 if "igd1" in modes() else 2


def record(name, line):
    with lock, open(os.path.join(state, name), "a") as f:
        f.write(line + "\n")


def save_mappings():
    lines = "".join(f"{p} {c} {l}\n" for p, (c, _, l) in sorted(mappings.items()))
    with open(os.path.join(state, "mappings"), "w") as f:
        f.write(lines)


def description():
    v = version()
    return f"""<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:{v}</deviceType>
<friendlyName>fake gateway</friendlyName>
<UDN>uuid:{UUID}</UDN>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:{v}</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>
<SCPDURL>/WANCfg.xml</SCPDURL>
</service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:{v}</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:{v}</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>
<SCPDURL>/WANIPCn.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
""".encode()


def soap_answer(action, values):
    service = f"urn:schemas-upnp-org:service:WANIPConnection:{version()}"
    inner = "".join(f"<{k}>{v}</{k}>" for k, v in values)
    return (
        '<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"'
        ' s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
        f'<u:{action}Response xmlns:u="{service}">{inner}</u:{action}Response>'
        "</s:Body></s:Envelope>\r\n"
    ).encode()


def soap_fault(code, text):
    return (
        '<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"'
        ' s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault>'
        "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
        '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0">'
        f"<errorCode>{code}</errorCode><errorDescription>{text}</errorDescription>"
        "</UPnPError></detail></s:Fault></s:Body></s:Envelope>\r\n"
    ).encode()


def arguments(body):
    return dict(re.findall(rb"<(\w+)>([^<]*)</\1>", body))


def perform(action, args, client):
    """The SOAP action's answer as (HTTP status, body)."""
    text = {k.decode(): v.decode() for k, v in args.items()}
    if action == "GetStatusInfo":
        return 200, soap_answer(action, [("NewConnectionStatus", "Connected"),
                                         ("NewLastConnectionError", "ERROR_NONE"),
                                         ("NewUptime", "1000")])
    if action == "GetExternalIPAddress":
        return 200, soap_answer(action, [("NewExternalIPAddress", external)])
    if action in ("AddPortMapping", "AddAnyPortMapping"):
        wanted = int(text.get("NewExternalPort", "0"))
        lease = int(text.get("NewLeaseDuration", "0"))
        internal = text.get("NewInternalClient", "")
        if "slow-add" in modes():
            time.sleep(2)
        if action == "AddPortMapping" and lease != 0 and "permanent-only" in modes():
            return 500, soap_fault(725, "OnlyPermanentLeasesSupported")
        with lock:
            granted = wanted
            while granted in mappings and mappings[granted][0] != internal:
                if action == "AddPortMapping":
                    return 500, soap_fault(718, "ConflictInMappingEntry")
                granted += 1
            mappings[granted] = (internal, int(text.get("NewInternalPort", "0")), lease)
            save_mappings()
        if action == "AddAnyPortMapping":
            return 200, soap_answer(action, [("NewReservedPort", str(granted))])
        return 200, soap_answer(action, [])
    if action == "GetSpecificPortMappingEntry":
        with lock:
            entry = mappings.get(int(text.get("NewExternalPort", "0")))
        if not entry:
            return 500, soap_fault(714, "NoSuchEntryInArray")
        return 200, soap_answer(action, [("NewInternalPort", str(entry[1])),
                                         ("NewInternalClient", entry[0]), ("NewEnabled", "1"),
                                         ("NewPortMappingDescription", "Aleacast"),
                                         ("NewLeaseDuration", str(entry[2]))])
    if action == "DeletePortMapping":
        with lock:
            entry = mappings.get(int(text.get("NewExternalPort", "0")))
            if not entry or entry[0] != client:
                return 500, soap_fault(714, "NoSuchEntryInArray")
            del mappings[int(text["NewExternalPort"])]
            save_mappings()
        return 200, soap_answer(action, [])
    return 500, soap_fault(401, "Invalid Action")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, trickle=False, length=None):
        self.send_response(status)
        self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        self.send_header("Connection", "close")
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()
        if trickle:
            started = time.monotonic()
            for i in range(len(body)):
                if time.monotonic() - started > GIVE_UP_SECONDS:
                    return
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(TRICKLE_SECONDS)
        else:
            self.wfile.write(body)

    def padding(self, total):
        """Writes total bytes of an XML comment, or without end if total is None."""
        chunk = b"<!--" + b"x" * 65536 + b"-->"
        started = time.monotonic()
        sent = 0
        while total is None or sent < total:
            if time.monotonic() - started > GIVE_UP_SECONDS:
                return
            part = chunk if total is None else chunk[: total - sent]
            self.wfile.write(part)
            sent += len(part)
            # At most some 60 MB a second: a client that keeps it all fills its memory slowly
            # enough to be stopped.
            time.sleep(0.001)

    def do_GET(self):
        record("requests", f"GET {self.path}")
        mode = modes()
        body = description()
        try:
            if "endless-description" in mode:
                self.answer(200, b"")
                self.padding(None)
            elif "huge-description" in mode:
                pad = 1_500_000_000
                self.answer(200, b"", length=pad + len(body))
                self.padding(pad)
                self.wfile.write(body)
            else:
                self.answer(200, body, trickle="trickle-description" in mode, length=len(body))
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_POST(self):
        length = min(int(self.headers.get("Content-Length", "0")), 65536)
        body = self.rfile.read(length)
        action = self.headers.get("SOAPAction", "").strip('"').rpartition("#")[2]
        args = arguments(body)
        shown = [args.get(k, b"").decode() for k in (b"NewExternalPort", b"NewLeaseDuration",
                                                       b"NewInternalClient") if k in args]
        record("requests", " ".join(["POST", action] + shown))
        status, answer = perform(action, args, self.client_address[0])
        record("answers", f"{action} {status}")
        try:
            self.answer(status, answer, trickle="trickle-soap" in modes(), length=len(answer))
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def ssdp():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", 1900))
    group = struct.pack("4s4s", socket.inet_aton(SSDP_GROUP), socket.inet_aton(address))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, group)
    return sock


def answer_searches(sock):
    while True:
        data, sender = sock.recvfrom(4096)
        if not data.startswith(b"M-SEARCH"):
            continue
        found = re.search(rb"(?im)^ST:\s*(\S+)", data)
        st = found.group(1).decode() if found else ""
        v = version()
        types = {f"urn:schemas-upnp-org:device:InternetGatewayDevice:{n}" for n in range(1, v + 1)}
        if st not in types | {"ssdp:all", "upnp:rootdevice"}:
            continue
        record("ssdp", f"answered {st} from {sender[0]}")
        sock.sendto((
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nEXT:\r\n"
            f"LOCATION: http://{address}:{port}/rootDesc.xml\r\nSERVER: Linux UPnP/1.1 fake/1\r\n"
            f"ST: {st}\r\nUSN: uuid:{UUID}::{st}\r\n\r\n").encode(), sender)


def main():
    for name in ("requests", "ssdp", "answers", "mappings"):
        open(os.path.join(state, name), "w").close()
    server = Server((address, port), Handler)
    searches = ssdp()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready", flush=True)
    answer_searches(searches)


main()

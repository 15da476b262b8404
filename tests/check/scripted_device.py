#!/usr/bin/env python3
"""A scripted UPnP device for the tests of "korvane check".

A binary light (one SwitchPower service) with an SSDP responder, alive
rounds every second, and an HTTP server for its description, service
description, SOAP control and GENA eventing, all on 127.0.0.1.  Run it only
inside a private network namespace.  --fault NAME makes it break one rule
(see FAULTS); without one it follows every rule the checker knows.  It
prints "ready URL" once it serves.
"""
import argparse
import http.server
import random
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse
import uuid
import xml.etree.ElementTree as ET

FAULTS = {
    "none": "no fault",
    "udn-no-uuid": "the UDN lacks the uuid: prefix",
    "no-model-name": "the description has no modelName",
    "unknown-datatype": "a state variable has the dataType integer",
    "dangling-related": "an argument's relatedStateVariable names nothing",
    "wrong-namespace": "GetStatusResponse is in a namespace other than the service type",
    "accepts-invalid-args": "actions accept missing and extra arguments",
    "no-initial-event": "no initial event after SUBSCRIBE",
    "seq-starts-at-1": "the initial event has SEQ 1",
    "subscribe-no-sid": "SUBSCRIBE is answered 200 without SID",
    "st-differs": "M-SEARCH answers for the device type carry another ST",
    "server-no-upnp": "SERVER lacks UPnP/1.0",
    "no-connection-close": "the server closes after answering without CONNECTION: close",
    "content-length-wrong": "the description's CONTENT-LENGTH is larger than its body",
}

GROUP = "239.255.255.250"
SERVICE = "urn:schemas-upnp-org:service:SwitchPower:1"
DEVICE = "urn:schemas-upnp-org:device:BinaryLight:1"
SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
CONTROL_NS = "urn:schemas-upnp-org:control-1-0"


class Light:
    def __init__(self, fault):
        self.fault = fault
        uid = "6b6f7276-616e-4368-6563-6b4465766963"
        self.udn = uid if fault == "udn-no-uuid" else "uuid:" + uid
        self.server = ("Linux/6.1 Scripted/1.0" if fault == "server-no-upnp"
                       else "Linux/6.1 UPnP/1.0 Scripted/1.0")
        self.lock = threading.Lock()
        # Events go out one at a time, in SEQ order, as a device must send
        # them (each after the answer to the one before).
        self.send_lock = threading.Lock()
        self.target = "0"
        self.status = "0"
        self.subs = {}  # sid -> {"callback": url, "seq": n}
        self.port = 0

    def location(self):
        return "http://127.0.0.1:%d/description.xml" % self.port

    def description(self):
        model = "" if self.fault == "no-model-name" else "<modelName>Scripted Light</modelName>"
        return ('<?xml version="1.0"?>\n'
                '<root xmlns="urn:schemas-upnp-org:device-1-0">'
                '<specVersion><major>1</major><minor>0</minor></specVersion>'
                '<device><deviceType>%s</deviceType><friendlyName>Scripted Light</friendlyName>'
                '<manufacturer>Korvane tests</manufacturer>%s<UDN>%s</UDN>'
                '<serviceList><service><serviceType>%s</serviceType>'
                '<serviceId>urn:upnp-org:serviceId:SwitchPower</serviceId>'
                '<SCPDURL>/SwitchPower.xml</SCPDURL><controlURL>/control</controlURL>'
                '<eventSubURL>/event</eventSubURL></service></serviceList></device></root>\n'
                % (DEVICE, model, self.udn, SERVICE))

    def scpd(self):
        target_type = "integer" if self.fault == "unknown-datatype" else "boolean"
        related = "NoSuchVariable" if self.fault == "dangling-related" else "Target"
        return ('<?xml version="1.0"?>\n'
                '<scpd xmlns="urn:schemas-upnp-org:service-1-0">'
                '<specVersion><major>1</major><minor>0</minor></specVersion><actionList>'
                '<action><name>SetTarget</name><argumentList><argument><name>newTargetValue</name>'
                '<direction>in</direction><relatedStateVariable>%s</relatedStateVariable>'
                '</argument></argumentList></action>'
                '<action><name>GetTarget</name><argumentList><argument><name>RetTargetValue</name>'
                '<direction>out</direction><relatedStateVariable>Target</relatedStateVariable>'
                '</argument></argumentList></action>'
                '<action><name>GetStatus</name><argumentList><argument><name>ResultStatus</name>'
                '<direction>out</direction><relatedStateVariable>Status</relatedStateVariable>'
                '</argument></argumentList></action></actionList><serviceStateTable>'
                '<stateVariable sendEvents="no"><name>Target</name><dataType>%s</dataType>'
                '<defaultValue>0</defaultValue></stateVariable>'
                '<stateVariable sendEvents="yes"><name>Status</name><dataType>boolean</dataType>'
                '<defaultValue>0</defaultValue></stateVariable>'
                '</serviceStateTable></scpd>\n' % (related, target_type))

    # --- GENA -------------------------------------------------------------
    def notify(self, sid, callback, seq):
        body = ('<?xml version="1.0"?>\n<e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0">'
                '<e:property><Status>%s</Status></e:property></e:propertyset>\n' % self.status)
        url = urllib.parse.urlsplit(callback)
        try:
            with socket.create_connection((url.hostname, url.port or 80), timeout=10) as s:
                head = ("NOTIFY %s HTTP/1.1\r\nHOST: %s\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
                        "NT: upnp:event\r\nNTS: upnp:propchange\r\nSID: %s\r\nSEQ: %d\r\n"
                        "CONTENT-LENGTH: %d\r\nCONNECTION: close\r\n\r\n"
                        % (url.path or "/", url.netloc, sid, seq, len(body.encode())))
                s.sendall(head.encode() + body.encode())
                s.recv(1024)
        except OSError:
            pass

    def send_initial(self, sid, callback, seq):
        with self.send_lock:
            self.notify(sid, callback, seq)

    def send_event(self):
        with self.send_lock:
            with self.lock:
                targets = []
                for sid, sub in self.subs.items():
                    sub["seq"] += 1
                    targets.append((sid, sub["callback"], sub["seq"]))
            for t in targets:
                self.notify(*t)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    light = None

    def log_message(self, fmt, *args):
        pass

    def version_string(self):
        return self.light.server

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        length = len(body)
        if self.light.fault == "content-length-wrong" and self.path == "/description.xml":
            length += 10
        self.send_header("CONTENT-LENGTH", str(length))
        if self.light.fault != "no-connection-close":
            self.send_header("CONNECTION", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_GET(self):
        light = self.light
        docs = {"/description.xml": light.description(), "/SwitchPower.xml": light.scpd()}
        if self.path not in docs:
            self.answer(404)
            return
        self.answer(200, docs[self.path].encode(), [("CONTENT-TYPE", 'text/xml; charset="utf-8"')])

    def soap(self, status, inner):
        body = ('<?xml version="1.0"?>\n<s:Envelope xmlns:s="%s" '
                's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>%s</s:Body>'
                '</s:Envelope>\n' % (SOAP_ENV, inner))
        self.answer(status, body.encode(), [("CONTENT-TYPE", 'text/xml; charset="utf-8"'),
                                            ("EXT", "")])

    def fault(self, code, text):
        self.soap(500, '<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>'
                       '<detail><UPnPError xmlns="%s"><errorCode>%d</errorCode>'
                       '<errorDescription>%s</errorDescription></UPnPError></detail></s:Fault>'
                  % (CONTROL_NS, code, text))

    def do_POST(self):
        light = self.light
        body = self.rfile.read(int(self.headers.get("CONTENT-LENGTH", "0")))
        if self.path != "/control":
            self.answer(404)
            return
        try:
            call = ET.fromstring(body).find("{%s}Body" % SOAP_ENV)[0]
        except (ET.ParseError, TypeError, IndexError):
            self.fault(401, "Invalid Action")
            return
        ns, name = call.tag[1:].split("}", 1)
        args = {c.tag.split("}")[-1]: (c.text or "") for c in call}
        lax = light.fault == "accepts-invalid-args"
        if ns == CONTROL_NS and name == "QueryStateVariable":
            var = args.get("varName")
            if var not in ("Target", "Status"):
                self.fault(404, "Invalid Var")
                return
            value = light.target if var == "Target" else light.status
            self.soap(200, '<u:QueryStateVariableResponse xmlns:u="%s"><return>%s</return>'
                           '</u:QueryStateVariableResponse>' % (CONTROL_NS, value))
            return
        expected = {"SetTarget": ["newTargetValue"], "GetTarget": [], "GetStatus": []}
        if ns != SERVICE or name not in expected:
            self.fault(401, "Invalid Action")
            return
        if sorted(args) != expected[name] and not lax:
            self.fault(402, "Invalid Args")
            return
        response_ns = "urn:schemas-upnp-org:service:Wrong:1" if (
            light.fault == "wrong-namespace" and name == "GetStatus") else SERVICE
        if name == "SetTarget":
            value = args.get("newTargetValue", "0")
            if value not in ("0", "1", "true", "false", "yes", "no"):
                self.fault(402, "Invalid Args")
                return
            value = "1" if value in ("1", "true", "yes") else "0"
            changed = value != light.status
            light.target = light.status = value
            self.soap(200, '<u:SetTargetResponse xmlns:u="%s"/>' % response_ns)
            if changed:
                threading.Thread(target=light.send_event, daemon=True).start()
            return
        out = {"GetTarget": ("RetTargetValue", light.target),
               "GetStatus": ("ResultStatus", light.status)}[name]
        self.soap(200, '<u:%sResponse xmlns:u="%s"><%s>%s</%s></u:%sResponse>'
                  % (name, response_ns, out[0], out[1], out[0], name))

    def do_SUBSCRIBE(self):
        light = self.light
        if self.path != "/event":
            self.answer(404)
            return
        sid = self.headers.get("SID")
        nt = self.headers.get("NT")
        callback = self.headers.get("CALLBACK")
        if sid is not None and (nt is not None or callback is not None):
            self.answer(400)
            return
        if sid is not None:
            with light.lock:
                known = sid in light.subs
            if not known:
                self.answer(412)
                return
            self.answer(200, headers=[("SID", sid), ("TIMEOUT", "Second-300")])
            return
        if nt != "upnp:event" or not callback or not callback.startswith("<http://") \
                or not callback.endswith(">"):
            self.answer(412)
            return
        new_sid = "uuid:" + str(uuid.uuid4())
        first = 1 if light.fault == "seq-starts-at-1" else 0
        with light.lock:
            light.subs[new_sid] = {"callback": callback[1:-1], "seq": first}
        headers = [("TIMEOUT", "Second-300")]
        if light.fault != "subscribe-no-sid":
            headers.insert(0, ("SID", new_sid))
        self.answer(200, headers=headers)
        if light.fault != "no-initial-event":
            threading.Thread(target=light.send_initial, args=(new_sid, callback[1:-1], first),
                             daemon=True).start()

    def do_UNSUBSCRIBE(self):
        light = self.light
        sid = self.headers.get("SID")
        with light.lock:
            known = light.subs.pop(sid, None) is not None
        self.answer(200 if known else 412)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def targets(light):
    return [("upnp:rootdevice", light.udn + "::upnp:rootdevice"), (light.udn, light.udn),
            (DEVICE, light.udn + "::" + DEVICE), (SERVICE, light.udn + "::" + SERVICE)]


def ssdp_loop(light):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind(("", 1900))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton(GROUP) + socket.inet_aton("127.0.0.1"))
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    out.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    out.bind(("127.0.0.1", 0))

    def reply(dest, st, usn):
        sent_st = st
        if light.fault == "st-differs" and st == DEVICE:
            sent_st = "urn:schemas-upnp-org:device:Other:1"
        msg = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: %s\r\n"
               "SERVER: %s\r\nST: %s\r\nUSN: %s\r\n\r\n" % (light.location(), light.server,
                                                            sent_st, usn))
        out.sendto(msg.encode(), dest)

    def answer(dest, st, mx):
        time.sleep(random.uniform(0, min(mx, 1) * 0.3))
        for nt, usn in targets(light):
            if st == "ssdp:all" or st == nt:
                reply(dest, nt, usn)

    while True:
        data, dest = sock.recvfrom(4096)
        text = data.decode(errors="replace")
        if not text.startswith("M-SEARCH"):
            continue
        headers = {}
        for line in text.split("\r\n")[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().upper()] = v.strip()
        if headers.get("MAN") != '"ssdp:discover"':
            continue
        try:
            mx = int(headers.get("MX", ""))
        except ValueError:
            continue
        threading.Thread(target=answer, args=(dest, headers.get("ST", ""), mx),
                         daemon=True).start()


def alive_loop(light):
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    out.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    out.bind(("127.0.0.1", 0))
    while True:
        for nt, usn in targets(light):
            msg = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                   "CACHE-CONTROL: max-age=1800\r\nLOCATION: %s\r\nNT: %s\r\nNTS: ssdp:alive\r\n"
                   "SERVER: %s\r\nUSN: %s\r\n\r\n" % (light.location(), nt, light.server, usn))
            out.sendto(msg.encode(), (GROUP, 1900))
        time.sleep(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--fault", default="none", choices=sorted(FAULTS))
    parser.add_argument("--list", action="store_true", help="list the faults")
    args = parser.parse_args()
    if args.list:
        for name, text in FAULTS.items():
            print("%s\t%s" % (name, text))
        return
    light = Light(args.fault)
    Handler.light = light
    server = Server(("127.0.0.1", 0), Handler)
    light.port = server.server_address[1]
    threading.Thread(target=ssdp_loop, args=(light,), daemon=True).start()
    threading.Thread(target=alive_loop, args=(light,), daemon=True).start()
    print("ready " + light.location(), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

"""A GUPnP 1.6 control point that exercises a BinaryLight device end to end.

Run with /usr/bin/python3 inside the test's network namespace.  It talks to
its driver through standard input and output, one line each way:

  it prints "ready" once it listens, and the driver then starts the device;
  it finds the light through its announcements and through a search, reads
  the description and the SwitchPower SCPD, calls SetTarget and GetStatus,
  queries Status (QueryStateVariable over plain HTTP: GUPnP has no call for
  it), subscribes to Status and receives the initial and later events in
  order, stays subscribed past the granted time-out (so the subscription
  must be renewed), unsubscribes, prints "unsubscribed" and waits for a line
  on standard input; then it prints "unregister" and waits for the device's
  byebye.

Every check prints one "ok ..." line, or "FAIL ..." and the script exits 1.
Exit 0 after "byebye"; 2 when something does not happen within the bound.
"""
import argparse
import select
import sys
import time
import urllib.request
import warnings

warnings.simplefilter("ignore")

import gi  # noqa: E402

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

DEVICE = "urn:schemas-upnp-org:device:BinaryLight:1"
SERVICE = "urn:schemas-upnp-org:service:SwitchPower:1"
# GSSDP message kinds reported by "message-received".
SEARCH_RESPONSE = 1
ANNOUNCEMENT = 2

BOUND = 30  # seconds allowed for anything awaited


def say(*words):
    print(*words, flush=True)


def fail(what):
    say("FAIL", what)
    sys.exit(1)


def check(condition, what):
    if not condition:
        fail(what)
    say("ok", what)


class Peer:
    def __init__(self, interface):
        self.context = GUPnP.Context.new(interface, 0)
        self.context.connect("message-received", self.on_message)
        self.control_point = GUPnP.ControlPoint.new(self.context, DEVICE)
        self.control_point.connect("device-proxy-available", self.on_device)
        self.control_point.connect("device-proxy-unavailable", self.on_device_gone)
        self.main = GLib.MainContext.default()
        self.announced = False
        self.answered = False
        self.device = None
        self.gone = False
        self.events = []
        self.go = False
        # Keeps the main loop waking up while waiting.
        GLib.timeout_add(50, lambda: True)

    def read_go(self):
        """True once the driver has written its line on standard input."""
        if not self.go:
            ready, _, _ = select.select([sys.stdin], [], [], 0)
            if ready:
                sys.stdin.readline()
                self.go = True
        return self.go

    def on_message(self, _context, _host, _port, kind, headers):
        usn = headers.get_one("USN") or ""
        if DEVICE not in usn:
            return
        if kind == ANNOUNCEMENT and headers.get_one("NTS") == "ssdp:alive":
            self.announced = True
        elif kind == SEARCH_RESPONSE:
            self.answered = True

    def on_device(self, _cp, proxy):
        self.device = proxy

    def on_device_gone(self, _cp, _proxy):
        self.gone = True

    def on_status(self, _proxy, variable, value, *_user):
        self.events.append((variable, bool(value)))

    def wait(self, condition, what, seconds=BOUND):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                say("timeout", what)
                sys.exit(2)
            self.main.iteration(True)

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.main.iteration(True)


def call(proxy, name, names=(), values=(), out=(), types=()):
    action = GUPnP.ServiceProxyAction.new_from_list(name, list(names), list(values))
    proxy.call_action(action, None)
    ok, results = action.get_result_list(list(out), list(types))
    return ok, results


def query_state_variable(control_url, name):
    body = ('<?xml version="1.0"?>'
            '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:QueryStateVariable xmlns:u="urn:schemas-upnp-org:control-1-0">'
            '<u:varName>%s</u:varName></u:QueryStateVariable></s:Body></s:Envelope>' % name)
    request = urllib.request.Request(control_url, data=body.encode(), method="POST", headers={
        "Content-Type": 'text/xml; charset="utf-8"',
        "SOAPACTION": '"urn:schemas-upnp-org:control-1-0#QueryStateVariable"'})
    with urllib.request.urlopen(request, timeout=BOUND) as response:
        text = response.read().decode()
    start = text.find("<return>")
    end = text.find("</return>")
    return text[start + 8:end] if 0 <= start < end else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", default="lo")
    parser.add_argument("--stay", type=float, default=0,
                        help="seconds to stay subscribed before the last event")
    args = parser.parse_args()

    peer = Peer(args.interface)
    peer.control_point.set_active(True)
    peer.pump(0.3)  # the first search goes out before the device exists
    say("ready")

    peer.wait(lambda: peer.announced and peer.device is not None, "announcement")
    check(True, "found through an announcement")
    peer.control_point.rescan()
    peer.wait(lambda: peer.answered, "search response")
    check(True, "found through a search")

    device = peer.device
    check(device.get_device_type() == DEVICE, "description: device type")
    say("udn", device.get_udn())
    check(device.get_friendly_name() == "Interop Light", "description: friendly name")
    service = device.get_service(SERVICE)
    check(service is not None, "description: SwitchPower service")

    state = {}

    def introspected(proxy, result, *_user):
        try:
            state["scpd"] = proxy.introspect_finish(result)
        except GLib.Error as error:
            state["scpd"] = error

    service.introspect_async(None, introspected)
    peer.wait(lambda: "scpd" in state, "SCPD")
    scpd = state["scpd"]
    check(isinstance(scpd, GUPnP.ServiceIntrospection), "SCPD read")
    check(sorted(scpd.list_action_names()) == ["GetStatus", "GetTarget", "SetTarget"],
          "SCPD actions")
    check(scpd.get_state_variable("Status") is not None, "SCPD Status variable")

    ok, _ = call(service, "SetTarget", ["newTargetValue"],
                 [GObject.Value(GObject.TYPE_BOOLEAN, True)])
    check(ok, "SetTarget true")
    ok, values = call(service, "GetStatus", out=["ResultStatus"], types=[GObject.TYPE_BOOLEAN])
    check(ok and values[0] is True, "GetStatus true")
    check(query_state_variable(service.get_control_url(), "Status") == "1",
          "QueryStateVariable Status 1")

    service.add_notify("Status", GObject.TYPE_BOOLEAN, peer.on_status, None)
    service.set_subscribed(True)
    # GUPnP answers an initial event that reaches it before it has read the
    # SUBSCRIBE answer with 200 but never reports it (a race inside GUPnP,
    # seen on a loaded machine).  While none has come, subscribe again from
    # scratch: each new subscription brings its own initial event.
    deadline = time.monotonic() + BOUND
    while not peer.events:
        if time.monotonic() > deadline:
            say("timeout", "initial event")
            sys.exit(2)
        retry_at = min(time.monotonic() + 2, deadline)
        while not peer.events and time.monotonic() < retry_at:
            peer.main.iteration(True)
        if not peer.events:
            say("resubscribing")
            service.set_subscribed(False)
            service.set_subscribed(True)
    check(peer.events[0] == ("Status", True), "initial event Status true")
    expected = [True]
    for value in (False, True, False):
        ok, _ = call(service, "SetTarget", ["newTargetValue"],
                     [GObject.Value(GObject.TYPE_BOOLEAN, value)])
        check(ok, "SetTarget %s" % value)
        expected.append(value)
    peer.wait(lambda: len(peer.events) >= len(expected), "events")
    check([v for _, v in peer.events] == expected, "events in order %s" % expected)

    if args.stay > 0:
        # Past the granted time-out: only a renewed subscription still gets
        # the next event.
        peer.pump(args.stay)
        check(service.get_subscribed(), "still subscribed")
        ok, _ = call(service, "SetTarget", ["newTargetValue"],
                     [GObject.Value(GObject.TYPE_BOOLEAN, True)])
        expected.append(True)
        peer.wait(lambda: len(peer.events) >= len(expected), "event after renewal")
        check([v for _, v in peer.events] == expected, "event after renewal")

    service.set_subscribed(False)
    say("unsubscribed")
    # The UNSUBSCRIBE goes out from the main loop, so the loop keeps running
    # until the driver, having seen the device drop the subscription, says
    # "go" (however long the UNSUBSCRIBE takes on a loaded machine).
    peer.wait(peer.read_go, "go from the driver")

    say("unregister")
    peer.wait(lambda: peer.gone, "byebye")
    say("byebye")
    return 0


if __name__ == "__main__":
    sys.exit(main())

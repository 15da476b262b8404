"""A GUPnP 1.6 control point that drives the device guide's thermometer.

Run with /usr/bin/python3 inside the test's network namespace.  It talks to
its driver through standard input and output, one line each way:

  it prints "ready" once it listens, and the driver then starts the device;
  it finds the thermometer through its announcements and through a search,
  reads its description and its SCPD, calls GetTemperature and
  GetAlarmThreshold, queries CurrentTemperature (QueryStateVariable over
  plain HTTP: GUPnP has no call for it), has SetAlarmThreshold refused for a
  missing and for an out-of-range argument, subscribes to CurrentTemperature
  and Alarm, receives the initial event and the sampler's events, switches
  the alarm on and off through the threshold and receives both Alarm
  events, unsubscribes, prints "unsubscribed" and waits for a line on
  standard input; then it prints "unregister" and waits for the byebye.

Every check prints one "ok ..." line, or "FAIL ..." and the script exits 1.
Exit 0 after "byebye"; 2 when something does not happen within the bound.
"""
import argparse
import sys
import time
import urllib.request
import warnings

warnings.simplefilter("ignore")

import gi  # noqa: E402

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

DEVICE = "urn:example-com:device:Thermometer:1"
SERVICE = "urn:example-com:service:TemperatureSensor:1"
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
        self.temperatures = []
        self.alarms = []
        # Keeps the main loop waking up while waiting.
        GLib.timeout_add(50, lambda: True)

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

    def on_temperature(self, _proxy, _variable, value, *_user):
        self.temperatures.append(int(value))

    def on_alarm(self, _proxy, _variable, value, *_user):
        self.alarms.append(bool(value))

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
    """(True, results), or (False, UPnP error code) for a refused action."""
    action = GUPnP.ServiceProxyAction.new_from_list(name, list(names), list(values))
    try:
        proxy.call_action(action, None)
        ok, results = action.get_result_list(list(out), list(types))
    except GLib.Error as error:
        return False, error.code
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


def in_range(value):
    return isinstance(value, int) and 1800 <= value <= 2400


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", default="lo")
    parser.add_argument("--udn", required=True)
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
    check(device.get_udn() == args.udn, "description: UDN")
    check(device.get_friendly_name() == "Guide Thermometer", "description: friendly name")
    service = device.get_service(SERVICE)
    check(service is not None, "description: TemperatureSensor service")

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
    check(sorted(scpd.list_action_names()) ==
          ["GetAlarmThreshold", "GetTemperature", "SetAlarmThreshold"], "SCPD actions")
    check(scpd.get_state_variable("CurrentTemperature") is not None,
          "SCPD CurrentTemperature variable")

    ok, values = call(service, "GetTemperature", out=["Temperature"], types=[GObject.TYPE_INT])
    check(ok and in_range(values[0]), "GetTemperature %s" % (values,))
    ok, values = call(service, "GetAlarmThreshold", out=["Threshold"], types=[GObject.TYPE_INT])
    check(ok and values[0] == 12500, "GetAlarmThreshold 12500")
    queried = query_state_variable(service.get_control_url(), "CurrentTemperature")
    check(queried is not None and in_range(int(queried)),
          "QueryStateVariable CurrentTemperature %s" % queried)

    ok, code = call(service, "SetAlarmThreshold")
    check(not ok and code == 402, "SetAlarmThreshold without argument refused with 402")
    ok, code = call(service, "SetAlarmThreshold", ["NewThreshold"],
                    [GObject.Value(GObject.TYPE_INT, 99999)])
    check(not ok and code == 601, "SetAlarmThreshold 99999 refused with 601")

    service.add_notify("CurrentTemperature", GObject.TYPE_INT, peer.on_temperature, None)
    service.add_notify("Alarm", GObject.TYPE_BOOLEAN, peer.on_alarm, None)
    service.set_subscribed(True)
    # GUPnP answers an initial event that reaches it before it has read the
    # SUBSCRIBE answer with 200 but never reports it (a race inside GUPnP,
    # seen on a loaded machine).  While none has come, subscribe again from
    # scratch: each new subscription brings its own initial event.
    deadline = time.monotonic() + BOUND
    while not peer.alarms:
        if time.monotonic() > deadline:
            say("timeout", "initial event")
            sys.exit(2)
        retry_at = min(time.monotonic() + 2, deadline)
        while not peer.alarms and time.monotonic() < retry_at:
            peer.main.iteration(True)
        if not peer.alarms:
            say("resubscribing")
            service.set_subscribed(False)
            service.set_subscribed(True)
    check(peer.alarms == [False] and len(peer.temperatures) >= 1 and
          in_range(peer.temperatures[0]), "initial event: CurrentTemperature and Alarm off")

    # The sampler's own events, with no action involved.
    heard = len(peer.temperatures)
    peer.wait(lambda: len(peer.temperatures) >= heard + 2, "sampler events")
    later = peer.temperatures[heard:]
    check(all(in_range(t) for t in later), "sampler events in range")
    check(all(t % 25 == 0 for t in later) and later[0] != later[1],
          "sampler readings change in steps of 0.25 degrees")

    ok, _ = call(service, "SetAlarmThreshold", ["NewThreshold"],
                 [GObject.Value(GObject.TYPE_INT, 0)])
    check(ok, "SetAlarmThreshold 0")
    peer.wait(lambda: len(peer.alarms) >= 2, "Alarm on event")
    check(peer.alarms == [False, True], "Alarm on event")
    ok, _ = call(service, "SetAlarmThreshold", ["NewThreshold"],
                 [GObject.Value(GObject.TYPE_INT, 12500)])
    check(ok, "SetAlarmThreshold 12500")
    peer.wait(lambda: len(peer.alarms) >= 3, "Alarm off event")
    check(peer.alarms == [False, True, False], "Alarm off event")

    service.set_subscribed(False)
    peer.pump(0.5)
    say("unsubscribed")
    sys.stdin.readline()

    say("unregister")
    peer.wait(lambda: peer.gone, "byebye")
    say("byebye")
    return 0


if __name__ == "__main__":
    sys.exit(main())

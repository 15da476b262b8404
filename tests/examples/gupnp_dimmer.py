"""A GUPnP 1.6 control point that exercises the sample dimmable light.

Run with /usr/bin/python3 inside the test's network namespace.  It prints
"ready" once it listens (the driver then starts the light), and then:

  finds the DimmableLight:1 through a search, reads its description and both
  service descriptions, subscribes to SwitchPower Status and Dimming
  LoadLevelStatus (initial events: off, 0), sets the level target to 50
  while the light is off (no level change), switches it on and sees the
  level fade up to 50 in events that only rise, reads both levels back,
  gets the faults of wrong level targets (601 above 100, 600 beyond a ui1,
  402 for a text that is no number and for a missing argument), switches
  it off and sees the level fade down to 0, queries LoadLevelStatus,
  unsubscribes.

Every check prints one "ok ..." line, or "FAIL ..." and the script exits 1;
exit 2 when something does not happen within the bound, 0 at the end.
"""
import sys
import time
import urllib.request
import warnings

warnings.simplefilter("ignore")

import gi  # noqa: E402

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

DEVICE = "urn:schemas-upnp-org:device:DimmableLight:1"
POWER = "urn:schemas-upnp-org:service:SwitchPower:1"
DIMMING = "urn:schemas-upnp-org:service:Dimming:1"
BOUND = 30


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
    def __init__(self):
        self.context = GUPnP.Context.new("lo", 0)
        self.control_point = GUPnP.ControlPoint.new(self.context, DEVICE)
        self.control_point.connect("device-proxy-available", self.on_device)
        self.main = GLib.MainContext.default()
        self.device = None
        self.status = []
        self.levels = []
        GLib.timeout_add(50, lambda: True)

    def on_device(self, _cp, proxy):
        self.device = proxy

    def on_status(self, _proxy, _variable, value, *_user):
        self.status.append(bool(value))

    def on_level(self, _proxy, _variable, value, *_user):
        self.levels.append(int(value))

    def wait(self, condition, what):
        deadline = time.monotonic() + BOUND
        while not condition():
            if time.monotonic() > deadline:
                say("timeout", what, "status", self.status, "levels", self.levels)
                sys.exit(2)
            self.main.iteration(True)

    def wait_initial(self, subscriptions):
        """Waits for the initial event of each (service, events) pair.

        GUPnP answers an initial event that reaches it before it has read
        the SUBSCRIBE answer with 200 but never reports it (a race inside
        GUPnP, seen on a loaded machine).  While one has not come, that
        service is subscribed again from scratch: each new subscription
        brings its own initial event."""
        deadline = time.monotonic() + BOUND
        while not all(events for _, events in subscriptions):
            if time.monotonic() > deadline:
                say("timeout", "initial events", "status", self.status, "levels", self.levels)
                sys.exit(2)
            retry_at = min(time.monotonic() + 2, deadline)
            while (not all(events for _, events in subscriptions)
                   and time.monotonic() < retry_at):
                self.main.iteration(True)
            for service, events in subscriptions:
                if not events:
                    say("resubscribing", service.get_id())
                    service.set_subscribed(False)
                    service.set_subscribed(True)

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.main.iteration(True)

    def introspect(self, service):
        state = {}

        def done(proxy, result, *_user):
            try:
                state["scpd"] = proxy.introspect_finish(result)
            except GLib.Error as error:
                state["scpd"] = error

        service.introspect_async(None, done)
        self.wait(lambda: "scpd" in state, "SCPD of " + service.get_id())
        return state["scpd"]


def call(proxy, name, names=(), values=(), out=(), types=()):
    """(fault code or 0, out values)."""
    action = GUPnP.ServiceProxyAction.new_from_list(name, list(names), list(values))
    try:
        proxy.call_action(action, None)
        ok, results = action.get_result_list(list(out), list(types))
    except GLib.Error as error:
        return error.code, None
    return (0 if ok else -1), results


def level_value(text):
    return GObject.Value(GObject.TYPE_STRING, text)


def query(control_url, name):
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
    start, end = text.find("<return>"), text.find("</return>")
    return text[start + 8:end] if 0 <= start < end else None


def main():
    peer = Peer()
    peer.control_point.set_active(True)
    peer.pump(0.3)
    say("ready")
    peer.wait(lambda: peer.device is not None, "the light")
    device = peer.device
    check(device.get_device_type() == DEVICE, "description: device type")
    check(device.get_friendly_name() == "Korvane Dimmable Light", "description: friendly name")
    say("udn", device.get_udn())
    power = device.get_service(POWER)
    dimming = device.get_service(DIMMING)
    check(power is not None and dimming is not None, "description: both services")

    scpd = peer.introspect(dimming)
    check(isinstance(scpd, GUPnP.ServiceIntrospection), "Dimming SCPD read")
    check(sorted(scpd.list_action_names()) ==
          ["GetLoadLevelStatus", "GetLoadLevelTarget", "SetLoadLevelTarget"], "Dimming actions")
    check(isinstance(peer.introspect(power), GUPnP.ServiceIntrospection), "SwitchPower SCPD read")

    power.add_notify("Status", GObject.TYPE_BOOLEAN, peer.on_status, None)
    dimming.add_notify("LoadLevelStatus", GObject.TYPE_UINT, peer.on_level, None)
    power.set_subscribed(True)
    dimming.set_subscribed(True)
    peer.wait_initial([(power, peer.status), (dimming, peer.levels)])
    check(peer.status == [False] and peer.levels == [0], "initial events: off, level 0")

    code, _ = call(dimming, "SetLoadLevelTarget", ["newLoadlevelTarget"], [level_value("50")])
    check(code == 0, "SetLoadLevelTarget 50")
    code, values = call(dimming, "GetLoadLevelStatus", out=["retLoadlevelStatus"],
                        types=[GObject.TYPE_UINT])
    check(code == 0 and values[0] == 0, "off: the level stays 0")

    code, _ = call(power, "SetTarget", ["newTargetValue"], [GObject.Value(GObject.TYPE_BOOLEAN, True)])
    check(code == 0, "SetTarget on")
    peer.wait(lambda: peer.status[-1:] == [True], "Status event on")
    peer.wait(lambda: peer.levels[-1:] == [50], "the level up to 50")
    check(peer.levels == sorted(peer.levels) and len(peer.levels) > 2,
          "the level rose in steps %s" % peer.levels)
    code, values = call(dimming, "GetLoadLevelStatus", out=["retLoadlevelStatus"],
                        types=[GObject.TYPE_UINT])
    check(code == 0 and values[0] == 50, "GetLoadLevelStatus 50")
    code, values = call(dimming, "GetLoadLevelTarget", out=["retLoadlevelTarget"],
                        types=[GObject.TYPE_UINT])
    check(code == 0 and values[0] == 50, "GetLoadLevelTarget 50")

    for text, fault in (("150", 601), ("101", 601), ("300", 600), ("-1", 600),
                        ("abc", 402), ("5.5", 402)):
        code, _ = call(dimming, "SetLoadLevelTarget", ["newLoadlevelTarget"], [level_value(text)])
        check(code == fault, "SetLoadLevelTarget %s: fault %d (got %d)" % (text, fault, code))
    code, _ = call(dimming, "SetLoadLevelTarget")
    check(code == 402, "SetLoadLevelTarget without its argument: fault 402 (got %d)" % code)
    code, values = call(dimming, "GetLoadLevelTarget", out=["retLoadlevelTarget"],
                        types=[GObject.TYPE_UINT])
    check(code == 0 and values[0] == 50, "refused targets changed nothing")

    rising = len(peer.levels)
    code, _ = call(power, "SetTarget", ["newTargetValue"], [GObject.Value(GObject.TYPE_BOOLEAN, False)])
    check(code == 0, "SetTarget off")
    peer.wait(lambda: peer.status[-1:] == [False], "Status event off")
    peer.wait(lambda: peer.levels[-1:] == [0], "the level down to 0")
    falling = peer.levels[rising - 1:]
    check(falling == sorted(falling, reverse=True), "the level fell in steps %s" % falling)
    check(query(dimming.get_control_url(), "LoadLevelStatus") == "0", "QueryStateVariable 0")

    power.set_subscribed(False)
    dimming.set_subscribed(False)
    peer.pump(0.3)
    say("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())

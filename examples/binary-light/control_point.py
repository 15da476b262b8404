"""A GUPnP 1.6 control point for the sample BinaryLight device.

Run with /usr/bin/python3 (the interpreter that has python3-gi) on a network
where the light runs; scripts/run-demo.sh runs both in a private network
namespace.  It prints "control-point: ready" once it listens, then:

  1. finds the light through its announcements and through a search,
  2. reads the description (friendly name, UDN, service) and the SwitchPower
     service description (actions and state variables),
  3. subscribes to Status and prints every event it receives,
  4. switches the light on and off (SetTarget, then GetStatus each time),
  5. waits for the matching events, unsubscribes and exits 0.

Exit 1 when a check fails, 2 when something does not happen within --timeout
seconds (each step has its own bound).
"""
import argparse
import sys
import time
import warnings

warnings.simplefilter("ignore")

import gi  # noqa: E402

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

DEVICE = "urn:schemas-upnp-org:device:BinaryLight:1"
SERVICE = "urn:schemas-upnp-org:service:SwitchPower:1"
SEARCH_RESPONSE = 1  # GSSDP message kinds of "message-received"
ANNOUNCEMENT = 2


def say(*words):
    print("control-point:", *words, flush=True)


class ControlPoint:
    def __init__(self, interface, bound):
        self.bound = bound
        self.context = GUPnP.Context.new(interface, 0)
        self.context.connect("message-received", self.on_message)
        self.browser = GUPnP.ControlPoint.new(self.context, DEVICE)
        self.browser.connect("device-proxy-available", self.on_device)
        self.main = GLib.MainContext.default()
        self.announced = False
        self.answered = False
        self.device = None
        self.events = []
        GLib.timeout_add(50, lambda: True)  # wakes the loop while waiting

    def on_message(self, _context, host, port, kind, headers):
        usn = headers.get_one("USN") or ""
        if DEVICE not in usn:
            return
        if kind == ANNOUNCEMENT and headers.get_one("NTS") == "ssdp:alive":
            if not self.announced:
                say("announcement from %s:%d: %s at %s" % (host, port, usn,
                                                            headers.get_one("LOCATION")))
            self.announced = True
        elif kind == SEARCH_RESPONSE:
            if not self.answered:
                say("search response from %s:%d: %s at %s" % (host, port, usn,
                                                               headers.get_one("LOCATION")))
            self.answered = True

    def on_device(self, _browser, proxy):
        self.device = proxy

    def on_event(self, _proxy, variable, value, *_user):
        say("event %s = %s" % (variable, "on" if value else "off"))
        self.events.append(bool(value))

    def wait(self, condition, what):
        deadline = time.monotonic() + self.bound
        while not condition():
            if time.monotonic() > deadline:
                say("no %s within %d s" % (what, self.bound))
                sys.exit(2)
            self.main.iteration(True)


def call(proxy, name, names=(), values=(), out=(), types=()):
    action = GUPnP.ServiceProxyAction.new_from_list(name, list(names), list(values))
    proxy.call_action(action, None)
    return action.get_result_list(list(out), list(types))


def switch(cp, service, on):
    ok, _ = call(service, "SetTarget", ["newTargetValue"],
                 [GObject.Value(GObject.TYPE_BOOLEAN, on)])
    if not ok:
        say("SetTarget failed")
        sys.exit(1)
    ok, values = call(service, "GetStatus", out=["ResultStatus"], types=[GObject.TYPE_BOOLEAN])
    say("SetTarget(%s) done; GetStatus says the light is %s" % (
        "on" if on else "off", "on" if values[0] else "off"))
    if not ok or values[0] != on:
        sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--interface", default="lo")
    parser.add_argument("--timeout", type=int, default=30)
    args = parser.parse_args()

    cp = ControlPoint(args.interface, args.timeout)
    cp.browser.set_active(True)
    deadline = time.monotonic() + 0.3
    while time.monotonic() < deadline:
        cp.main.iteration(True)
    say("ready")

    cp.wait(lambda: cp.announced and cp.device is not None, "announcement")
    cp.browser.rescan()  # a new M-SEARCH: the light must answer it
    cp.wait(lambda: cp.answered, "search response")

    device = cp.device
    say("description: %s (%s), %s, model %s" % (device.get_friendly_name(),
                                                device.get_device_type(), device.get_udn(),
                                                device.get_model_name()))
    service = device.get_service(SERVICE)
    if service is None:
        say("the light has no SwitchPower service")
        return 1
    say("service %s: control %s, events %s" % (service.get_id(), service.get_control_url(),
                                               service.get_event_subscription_url()))
    scpd = {}
    service.introspect_async(None, lambda proxy, result, *_: scpd.update(
        result=proxy.introspect_finish(result)))
    cp.wait(lambda: "result" in scpd, "service description")
    introspection = scpd["result"]
    say("actions: %s" % ", ".join(sorted(introspection.list_action_names())))
    say("state variables: %s" % ", ".join(sorted(introspection.list_state_variable_names())))

    service.add_notify("Status", GObject.TYPE_BOOLEAN, cp.on_event, None)
    service.set_subscribed(True)
    cp.wait(lambda: len(cp.events) >= 1, "initial event")

    switch(cp, service, True)
    switch(cp, service, False)
    cp.wait(lambda: len(cp.events) >= 3, "Status events")
    if cp.events[-2:] != [True, False]:
        say("events out of order: %s" % cp.events)
        return 1

    service.set_subscribed(False)
    deadline = time.monotonic() + 0.3
    while time.monotonic() < deadline:
        cp.main.iteration(True)
    say("done: found, described, switched on and off, %d events" % len(cp.events))
    return 0


if __name__ == "__main__":
    sys.exit(main())

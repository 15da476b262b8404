"""What the GUPnP 1.6 control point scripts of the tests share.

Each script runs with /usr/bin/python3 inside its test's network namespace
and imports this module from tests/common (it puts that directory on its
path first).  say, fail and check print the script's lines for its driver
("ok ...", "FAIL ..." and exit 1); Peer is a control point for one device
type that notes whether the device was announced and answered a search;
call and query_state_variable are the two ways of talking to a service.
Anything awaited that does not happen within BOUND seconds prints
"timeout ..." and exits 2.
"""
import sys
import time
import urllib.request
import warnings

warnings.simplefilter("ignore")

import gi  # noqa: E402

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GUPnP  # noqa: E402

BOUND = 30  # seconds allowed for anything awaited
# GSSDP message kinds reported by "message-received".
SEARCH_RESPONSE = 1
ANNOUNCEMENT = 2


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
    """A control point for device_type on interface."""

    def __init__(self, device_type, interface="lo"):
        self.device_type = device_type
        self.context = GUPnP.Context.new(interface, 0)
        self.context.connect("message-received", self.on_message)
        self.control_point = GUPnP.ControlPoint.new(self.context, device_type)
        self.control_point.connect("device-proxy-available", self.on_device)
        self.control_point.connect("device-proxy-unavailable", self.on_device_gone)
        self.main = GLib.MainContext.default()
        self.announced = False
        self.answered = False
        self.device = None
        self.gone = False
        # Keeps the main loop waking up while waiting.
        GLib.timeout_add(50, lambda: True)

    def on_message(self, _context, _host, _port, kind, headers):
        usn = headers.get_one("USN") or ""
        if self.device_type not in usn:
            return
        if kind == ANNOUNCEMENT and headers.get_one("NTS") == "ssdp:alive":
            self.announced = True
        elif kind == SEARCH_RESPONSE:
            self.answered = True

    def on_device(self, _cp, proxy):
        self.device = proxy

    def on_device_gone(self, _cp, _proxy):
        self.gone = True

    def timeout_detail(self):
        """What a timeout line shows besides what was awaited."""
        return ()

    def time_out(self, what):
        say("timeout", what, *self.timeout_detail())
        sys.exit(2)

    def wait(self, condition, what, seconds=BOUND):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                self.time_out(what)
            self.main.iteration(True)

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.main.iteration(True)

    def start(self):
        """Starts searching and says "ready" (the driver then starts the
        device): the first search goes out before the device exists."""
        self.control_point.set_active(True)
        self.pump(0.3)
        say("ready")

    def discover(self):
        """Waits for the device's announcement and for its answer to a new
        search."""
        self.wait(lambda: self.announced and self.device is not None, "announcement")
        check(True, "found through an announcement")
        self.control_point.rescan()
        self.wait(lambda: self.answered, "search response")
        check(True, "found through a search")

    def introspect(self, service):
        """The service's SCPD (a GUPnP.ServiceIntrospection), or the error."""
        state = {}

        def done(proxy, result, *_user):
            try:
                state["scpd"] = proxy.introspect_finish(result)
            except GLib.Error as error:
                state["scpd"] = error

        service.introspect_async(None, done)
        self.wait(lambda: "scpd" in state, "SCPD of " + service.get_id())
        return state["scpd"]

    def wait_initial(self, subscriptions):
        """Waits for the initial event of each (service, events) pair, the
        events list filled by the service's notify callback.

        GUPnP answers an initial event that reaches it before it has read
        the SUBSCRIBE answer with 200 but never reports it (a race inside
        GUPnP, seen on a loaded machine).  While one has not come, that
        service is subscribed again from scratch: each new subscription
        brings its own initial event."""
        deadline = time.monotonic() + BOUND
        while not all(events for _, events in subscriptions):
            if time.monotonic() > deadline:
                self.time_out("initial events")
            retry_at = min(time.monotonic() + 2, deadline)
            while (not all(events for _, events in subscriptions)
                   and time.monotonic() < retry_at):
                self.main.iteration(True)
            for service, events in subscriptions:
                if not events:
                    say("resubscribing", service.get_id())
                    service.set_subscribed(False)
                    service.set_subscribed(True)


def call(proxy, name, names=(), values=(), out=(), types=()):
    """(0, out values) for an answered action; (the UPnP error code, None)
    for a refused one; (-1, values) when the answer lacks an output."""
    action = GUPnP.ServiceProxyAction.new_from_list(name, list(names), list(values))
    try:
        proxy.call_action(action, None)
        ok, results = action.get_result_list(list(out), list(types))
    except GLib.Error as error:
        return error.code, None
    return (0 if ok else -1), results


def query_state_variable(control_url, name):
    """The value the device gives for variable name (QueryStateVariable
    over plain HTTP: GUPnP has no call for it), or None."""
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

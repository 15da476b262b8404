"""A GUPnP 1.6 control point that reads a text through an action output and
through events, and prints what it received byte for byte.

Run with /usr/bin/python3 inside the test's network namespace, with the
service type to look for.  It prints "ready" once it listens; then, for the
first service proxy of that type: subscribes to the state variable "Label"
and waits for the initial event (subscribing again while none comes: GUPnP
loses an initial event that overtakes its SUBSCRIBE answer), calls "Emit"
(the device then sends two more events), waits for them, calls "GetLabel",
and prints one line per text received:

  event HEX      for each event of Label, in the order received
  output HEX     for the GetLabel output argument Label

HEX is the UTF-8 encoding of the text in lower-case hexadecimal.  "done"
ends the output; "FAIL ..." or "timeout ..." with exit status 1 or 2 when
something does not happen within the bound.
"""
import sys
import time
import warnings

warnings.simplefilter("ignore")

import gi  # noqa: E402

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

BOUND = 30  # seconds allowed for anything awaited


def say(*words):
    print(*words, flush=True)


def hexed(text):
    return (text or "").encode("utf-8").hex()


def main():
    service_type = sys.argv[1]
    context = GUPnP.Context.new("lo", 0)
    control_point = GUPnP.ControlPoint.new(context, service_type)
    found = []
    events = []
    control_point.connect("service-proxy-available", lambda _cp, proxy: found.append(proxy))
    main_context = GLib.MainContext.default()
    GLib.timeout_add(50, lambda: True)

    def wait(condition, what):
        deadline = time.monotonic() + BOUND
        while not condition():
            if time.monotonic() > deadline:
                say("timeout", what)
                sys.exit(2)
            main_context.iteration(True)

    control_point.set_active(True)
    say("ready")
    wait(lambda: found, "service proxy")
    service = found[0]
    service.add_notify("Label", GObject.TYPE_STRING,
                       lambda _proxy, _name, value, *_user: events.append(value), None)
    service.set_subscribed(True)
    deadline = time.monotonic() + BOUND
    while not events:
        if time.monotonic() > deadline:
            say("timeout", "initial event")
            sys.exit(2)
        retry_at = min(time.monotonic() + 2, deadline)
        while not events and time.monotonic() < retry_at:
            main_context.iteration(True)
        if not events:
            service.set_subscribed(False)
            service.set_subscribed(True)

    def call(name, out=(), types=()):
        action = GUPnP.ServiceProxyAction.new_from_list(name, [], [])
        service.call_action(action, None)
        return action.get_result_list(list(out), list(types))

    ok, _ = call("Emit")
    if not ok:
        say("FAIL", "Emit")
        sys.exit(1)
    wait(lambda: len(events) >= 3, "events after Emit")
    for value in events:
        say("event", hexed(value))
    ok, values = call("GetLabel", ["Label"], [GObject.TYPE_STRING])
    if not ok:
        say("FAIL", "GetLabel")
        sys.exit(1)
    say("output", hexed(values[0]))
    service.set_subscribed(False)
    say("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())

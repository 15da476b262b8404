"""A GUPnP control point that finds the SwitchPower service on lo and calls
its actions.  Run with /usr/bin/python3 inside the test's network namespace.

Prints one line per result:
  found <udn>
  SetTarget ok
  GetStatus <ok> <value>
  SetTarget fault <code> <message>
  Blink fault <code> <message>
and exits 0, or prints "timeout" and exits 2 when the service does not show
up in time.
"""
import sys
import warnings

warnings.simplefilter("ignore")

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

SERVICE = "urn:schemas-upnp-org:service:SwitchPower:1"


def call(proxy, name, names, values):
    action = GUPnP.ServiceProxyAction.new_from_list(name, names, values)
    proxy.call_action(action, None)
    return action


def run(proxy):
    print("found", proxy.get_udn(), flush=True)
    call(proxy, "SetTarget", ["newTargetValue"], [GObject.Value(GObject.TYPE_BOOLEAN, True)])
    print("SetTarget ok", flush=True)
    action = call(proxy, "GetStatus", [], [])
    ok, values = action.get_result_list(["ResultStatus"], [GObject.TYPE_BOOLEAN])
    print("GetStatus", ok, values[0], flush=True)
    for name, value in (("SetTarget", "7"), ("Blink", None)):
        try:
            if value is None:
                action = call(proxy, name, [], [])
            else:
                action = call(proxy, name, ["newTargetValue"],
                              [GObject.Value(GObject.TYPE_STRING, value)])
            # Some versions report the fault when the result is read.
            action.get_result_list([], [])
            print(name, "no fault", flush=True)
        except GLib.Error as error:
            print(name, "fault", error.code, error.message, flush=True)


def main():
    context = GUPnP.Context.new("lo", 0)
    control_point = GUPnP.ControlPoint.new(context, SERVICE)
    loop = GLib.MainLoop()
    state = {"done": False}

    def on_service(_cp, proxy):
        if state["done"]:
            return
        state["done"] = True
        try:
            run(proxy)
        finally:
            loop.quit()

    def on_timeout():
        print("timeout", flush=True)
        loop.quit()
        return False

    control_point.connect("service-proxy-available", on_service)
    control_point.set_active(True)
    GLib.timeout_add_seconds(int(sys.argv[1]) if len(sys.argv) > 1 else 30, on_timeout)
    loop.run()
    return 0 if state["done"] else 2


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# A GUPnP control point as the subscriber: finds the SwitchPower service on
# lo, subscribes to it and prints every Status value it is told, one line
# "Status=<value>" each; ends once the latest values are the ones given as
# arguments (exit 0), or after a bounded time (exit 2).  Prints "gupnp
# bindings missing" and exits 3 when GUPnP cannot be loaded.
#
# GUPnP answers an initial event that reaches it before it has read the
# SUBSCRIBE answer with 200 but never reports it (a race inside the peer,
# seen on a loaded machine).  So while no event has arrived, the
# subscription is renewed from scratch every few seconds; each new one
# brings a new initial event.
import sys
import warnings

warnings.simplefilter("ignore")
try:
    import gi
    gi.require_version("GUPnP", "1.6")
    gi.require_version("GSSDP", "1.6")
    from gi.repository import GLib, GObject, GUPnP
except Exception as e:  # noqa: BLE001
    print("gupnp bindings missing: %s" % e, flush=True)
    sys.exit(3)

expected = sys.argv[1:]
seen = []
loop = GLib.MainLoop()
proxies = []
result = {"code": 2}


def on_status(proxy, variable, value):
    seen.append(value)
    print("Status=%s" % value, flush=True)
    if seen[-len(expected):] == expected:
        result["code"] = 0
        loop.quit()


def resubscribe_while_silent():
    if seen or not proxies:
        return False
    print("RESUBSCRIBING", flush=True)
    proxies[0].set_subscribed(False)
    proxies[0].set_subscribed(True)
    return True


def on_subscription_lost(proxy, error):
    print("subscription-lost %s" % error, flush=True)


def on_service(cp, proxy):
    if proxies:
        return
    proxies.append(proxy)
    proxy.add_notify("Status", GObject.TYPE_STRING, on_status)
    proxy.connect("subscription-lost", on_subscription_lost)
    proxy.set_subscribed(True)
    print("SUBSCRIBING", flush=True)
    GLib.timeout_add_seconds(2, resubscribe_while_silent)


ctx = GUPnP.Context.new("lo", 0)
cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:service:SwitchPower:1")
cp.connect("service-proxy-available", on_service)
cp.set_active(True)
GLib.timeout_add_seconds(30, loop.quit)
loop.run()
sys.exit(result["code"])

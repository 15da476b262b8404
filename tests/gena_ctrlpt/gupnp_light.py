"""A GUPnP 1.6 BinaryLight that publishes SwitchPower events on command.

Run with /usr/bin/python3 inside the test's network namespace.  It serves on
"lo", prints "ready <event subscription URL>" once the device is available,
and then reads commands from standard input, one per line:

  notify 0|1   sends Status to every subscriber, then prints "notified N"
  quit         ends the script

It prints "gupnp bindings missing" and exits 3 when GUPnP cannot be loaded,
and ends by itself after a bounded time (exit 2).  GUPnP cannot answer its
query-variable signal from Python, so it sends no initial event: the events
seen by a subscriber are the notified ones.
"""
import os
import sys
import tempfile
import warnings

warnings.simplefilter("ignore")

try:
    import gi

    gi.require_version("GUPnP", "1.6")
    from gi.repository import GLib, GObject, GUPnP
except (ImportError, ValueError):
    print("gupnp bindings missing", flush=True)
    sys.exit(3)

SERVICE = "urn:schemas-upnp-org:service:SwitchPower:1"
BOUND = 120  # seconds the script stays at most

DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>
<friendlyName>GUPnP light</friendlyName><manufacturer>test</manufacturer>
<modelName>light</modelName><UDN>uuid:gupnp-light-events</UDN>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:SwitchPower:1</serviceType>
<serviceId>urn:upnp-org:serviceId:SwitchPower</serviceId><SCPDURL>/SwitchPower.xml</SCPDURL>
<controlURL>/SwitchPower/Control</controlURL><eventSubURL>/SwitchPower/Event</eventSubURL>
</service></serviceList></device></root>
"""

SCPD = """<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<actionList><action><name>SetTarget</name><argumentList><argument>
<name>newTargetValue</name><direction>in</direction>
<relatedStateVariable>Target</relatedStateVariable></argument></argumentList></action>
</actionList>
<serviceStateTable>
<stateVariable sendEvents="no"><name>Target</name><dataType>boolean</dataType></stateVariable>
<stateVariable sendEvents="yes"><name>Status</name><dataType>boolean</dataType></stateVariable>
</serviceStateTable></scpd>
"""


def main():
    directory = tempfile.mkdtemp()
    with open(os.path.join(directory, "desc.xml"), "w") as f:
        f.write(DESCRIPTION)
    with open(os.path.join(directory, "SwitchPower.xml"), "w") as f:
        f.write(SCPD)
    context = GUPnP.Context.new("lo", 0)
    device = GUPnP.RootDevice.new(context, "desc.xml", directory)
    service = device.get_service(SERVICE)
    device.set_available(True)
    loop = GLib.MainLoop()

    def on_line(_source, _condition):
        line = sys.stdin.readline()
        words = line.split()
        if not line or words == ["quit"]:
            loop.quit()
            return False
        if len(words) == 2 and words[0] == "notify":
            service.notify_value("Status", GObject.Value(GObject.TYPE_BOOLEAN, words[1] == "1"))
            print("notified", words[1], flush=True)
        return True

    def give_up():
        print("timeout", flush=True)
        sys.exit(2)

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
    GLib.timeout_add_seconds(BOUND, give_up)
    print("ready", service.get_event_subscription_url(), flush=True)
    loop.run()


if __name__ == "__main__":
    main()

"""A GUPnP 1.6 light for the SOAP control point tests.

Serves a BinaryLight with a SwitchPower service on lo, from a description
and a service description it writes into the directory given as its only
argument.  Prints "ready <control URL>" once the device is up, answers
SetTarget, GetTarget and GetStatus (SetTarget with a value other than 0 or 1
fails with 402 "Invalid Args", Explode with 501 "Action Failed"), and Echo,
whose output Result is its input Text (it prints "received HEX", the UTF-8
of the Text it read in lower-case hexadecimal, before answering), and ends
when its standard input closes.
"""
import os
import sys
import warnings

warnings.simplefilter("ignore", DeprecationWarning)

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

SERVICE = "urn:schemas-upnp-org:service:SwitchPower:1"

DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>
<friendlyName>GUPnP test light</friendlyName>
<manufacturer>Korvane tests</manufacturer>
<modelName>Light</modelName>
<UDN>uuid:korvane-gupnp-light-1</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:SwitchPower:1</serviceType>
<serviceId>urn:upnp-org:serviceId:SwitchPower</serviceId>
<SCPDURL>/SwitchPower1.xml</SCPDURL>
<controlURL>/control/power</controlURL>
<eventSubURL>/event/power</eventSubURL>
</service></serviceList>
</device>
</root>
"""

SCPD = """<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<actionList>
<action><name>SetTarget</name><argumentList><argument><name>newTargetValue</name>
<direction>in</direction><relatedStateVariable>Target</relatedStateVariable></argument>
</argumentList></action>
<action><name>GetTarget</name><argumentList><argument><name>RetTargetValue</name>
<direction>out</direction><relatedStateVariable>Target</relatedStateVariable></argument>
</argumentList></action>
<action><name>GetStatus</name><argumentList><argument><name>ResultStatus</name>
<direction>out</direction><relatedStateVariable>Status</relatedStateVariable></argument>
</argumentList></action>
<action><name>Echo</name><argumentList><argument><name>Text</name>
<direction>in</direction><relatedStateVariable>A_ARG_TYPE_Text</relatedStateVariable></argument>
<argument><name>Result</name><direction>out</direction>
<relatedStateVariable>A_ARG_TYPE_Text</relatedStateVariable></argument>
</argumentList></action>
</actionList>
<serviceStateTable>
<stateVariable sendEvents="no"><name>Target</name><dataType>boolean</dataType>
<defaultValue>0</defaultValue></stateVariable>
<stateVariable sendEvents="yes"><name>Status</name><dataType>boolean</dataType>
<defaultValue>0</defaultValue></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_Text</name><dataType>string</dataType>
</stateVariable>
</serviceStateTable>
</scpd>
"""


def main():
    directory = sys.argv[1]
    with open(os.path.join(directory, "light.xml"), "w") as f:
        f.write(DESCRIPTION)
    with open(os.path.join(directory, "SwitchPower1.xml"), "w") as f:
        f.write(SCPD)

    state = {"on": False}
    context = GUPnP.Context.new("lo", 0)
    device = GUPnP.RootDevice.new(context, "light.xml", directory)
    service = device.get_service(SERVICE)

    def on_action(svc, action):
        name = action.get_name()
        if name == "SetTarget":
            value = action.get_value("newTargetValue", GObject.TYPE_STRING)
            if value not in ("0", "1"):
                action.return_error(402, "Invalid Args")
                return
            state["on"] = value == "1"
            action.return_success()
        elif name in ("GetTarget", "GetStatus"):
            out = "RetTargetValue" if name == "GetTarget" else "ResultStatus"
            action.set_value(out, GObject.Value(GObject.TYPE_BOOLEAN, state["on"]))
            action.return_success()
        elif name == "Echo":
            text = action.get_value("Text", GObject.TYPE_STRING) or ""
            print("received", text.encode("utf-8").hex(), flush=True)
            action.set_value("Result", GObject.Value(GObject.TYPE_STRING, text))
            action.return_success()
        else:
            action.return_error(501, "Action Failed")

    for name in ("SetTarget", "GetTarget", "GetStatus", "Explode", "Echo"):
        service.connect("action-invoked::" + name, on_action)
    device.set_available(True)

    loop = GLib.MainLoop()

    def on_input(channel, condition):
        loop.quit()
        return False

    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
    port = context.get_port()
    print("ready http://127.0.0.1:%d/control/power" % port, flush=True)
    loop.run()


if __name__ == "__main__":
    main()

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
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))

from gupnp_peer import Peer, call, check, query_state_variable, say  # noqa: E402
from gi.repository import GObject, GUPnP  # noqa: E402

DEVICE = "urn:example-com:device:Thermometer:1"
SERVICE = "urn:example-com:service:TemperatureSensor:1"


class ThermometerPeer(Peer):
    def __init__(self, interface):
        super().__init__(DEVICE, interface)
        self.temperatures = []
        self.alarms = []

    def on_temperature(self, _proxy, _variable, value, *_user):
        self.temperatures.append(int(value))

    def on_alarm(self, _proxy, _variable, value, *_user):
        self.alarms.append(bool(value))


def in_range(value):
    return isinstance(value, int) and 1800 <= value <= 2400


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", default="lo")
    parser.add_argument("--udn", required=True)
    args = parser.parse_args()

    peer = ThermometerPeer(args.interface)
    peer.start()
    peer.discover()

    device = peer.device
    check(device.get_device_type() == DEVICE, "description: device type")
    check(device.get_udn() == args.udn, "description: UDN")
    check(device.get_friendly_name() == "Guide Thermometer", "description: friendly name")
    service = device.get_service(SERVICE)
    check(service is not None, "description: TemperatureSensor service")

    scpd = peer.introspect(service)
    check(isinstance(scpd, GUPnP.ServiceIntrospection), "SCPD read")
    check(sorted(scpd.list_action_names()) ==
          ["GetAlarmThreshold", "GetTemperature", "SetAlarmThreshold"], "SCPD actions")
    check(scpd.get_state_variable("CurrentTemperature") is not None,
          "SCPD CurrentTemperature variable")

    code, values = call(service, "GetTemperature", out=["Temperature"], types=[GObject.TYPE_INT])
    check(code == 0 and in_range(values[0]), "GetTemperature %s" % (values,))
    code, values = call(service, "GetAlarmThreshold", out=["Threshold"], types=[GObject.TYPE_INT])
    check(code == 0 and values[0] == 12500, "GetAlarmThreshold 12500")
    queried = query_state_variable(service.get_control_url(), "CurrentTemperature")
    check(queried is not None and in_range(int(queried)),
          "QueryStateVariable CurrentTemperature %s" % queried)

    code, _ = call(service, "SetAlarmThreshold")
    check(code == 402, "SetAlarmThreshold without argument refused with 402")
    code, _ = call(service, "SetAlarmThreshold", ["NewThreshold"],
                   [GObject.Value(GObject.TYPE_INT, 99999)])
    check(code == 601, "SetAlarmThreshold 99999 refused with 601")

    service.add_notify("CurrentTemperature", GObject.TYPE_INT, peer.on_temperature, None)
    service.add_notify("Alarm", GObject.TYPE_BOOLEAN, peer.on_alarm, None)
    service.set_subscribed(True)
    peer.wait_initial([(service, peer.alarms)])
    check(peer.alarms == [False] and len(peer.temperatures) >= 1 and
          in_range(peer.temperatures[0]), "initial event: CurrentTemperature and Alarm off")

    # The sampler's own events, with no action involved.
    heard = len(peer.temperatures)
    peer.wait(lambda: len(peer.temperatures) >= heard + 2, "sampler events")
    later = peer.temperatures[heard:]
    check(all(in_range(t) for t in later), "sampler events in range")
    check(all(t % 25 == 0 for t in later) and later[0] != later[1],
          "sampler readings change in steps of 0.25 degrees")

    code, _ = call(service, "SetAlarmThreshold", ["NewThreshold"],
                   [GObject.Value(GObject.TYPE_INT, 0)])
    check(code == 0, "SetAlarmThreshold 0")
    peer.wait(lambda: len(peer.alarms) >= 2, "Alarm on event")
    check(peer.alarms == [False, True], "Alarm on event")
    code, _ = call(service, "SetAlarmThreshold", ["NewThreshold"],
                   [GObject.Value(GObject.TYPE_INT, 12500)])
    check(code == 0, "SetAlarmThreshold 12500")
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

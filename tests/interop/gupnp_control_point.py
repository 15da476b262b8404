"""A GUPnP 1.6 control point that exercises a BinaryLight device end to end.

Run with /usr/bin/python3 inside the test's network namespace.  It talks to
its driver through standard input and output, one line each way:

  it prints "ready" once it listens, and the driver then starts the device;
  it finds the light through its announcements and through a search, reads
  the description and the SwitchPower SCPD, calls SetTarget and GetStatus,
  queries Status (QueryStateVariable over plain HTTP: GUPnP has no call for
  it), subscribes to Status and receives the initial and later events in
  order, stays subscribed past the granted time-out (so the subscription
  must be renewed), unsubscribes, prints "unsubscribed" and waits for a line
  on standard input; then it prints "unregister" and waits for the device's
  byebye.

Every check prints one "ok ..." line, or "FAIL ..." and the script exits 1.
Exit 0 after "byebye"; 2 when something does not happen within the bound.
"""
import argparse
import os
import select
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))

from gupnp_peer import Peer, call, check, query_state_variable, say  # noqa: E402
from gi.repository import GObject, GUPnP  # noqa: E402

DEVICE = "urn:schemas-upnp-org:device:BinaryLight:1"
SERVICE = "urn:schemas-upnp-org:service:SwitchPower:1"


class LightPeer(Peer):
    def __init__(self, interface):
        super().__init__(DEVICE, interface)
        self.events = []
        self.go = False

    def read_go(self):
        """True once the driver has written its line on standard input."""
        if not self.go:
            ready, _, _ = select.select([sys.stdin], [], [], 0)
            if ready:
                sys.stdin.readline()
                self.go = True
        return self.go

    def on_status(self, _proxy, variable, value, *_user):
        self.events.append((variable, bool(value)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", default="lo")
    parser.add_argument("--stay", type=float, default=0,
                        help="seconds to stay subscribed before the last event")
    args = parser.parse_args()

    peer = LightPeer(args.interface)
    peer.start()
    peer.discover()

    device = peer.device
    check(device.get_device_type() == DEVICE, "description: device type")
    say("udn", device.get_udn())
    check(device.get_friendly_name() == "Interop Light", "description: friendly name")
    service = device.get_service(SERVICE)
    check(service is not None, "description: SwitchPower service")

    scpd = peer.introspect(service)
    check(isinstance(scpd, GUPnP.ServiceIntrospection), "SCPD read")
    check(sorted(scpd.list_action_names()) == ["GetStatus", "GetTarget", "SetTarget"],
          "SCPD actions")
    check(scpd.get_state_variable("Status") is not None, "SCPD Status variable")

    code, _ = call(service, "SetTarget", ["newTargetValue"],
                   [GObject.Value(GObject.TYPE_BOOLEAN, True)])
    check(code == 0, "SetTarget true")
    code, values = call(service, "GetStatus", out=["ResultStatus"], types=[GObject.TYPE_BOOLEAN])
    check(code == 0 and values[0] is True, "GetStatus true")
    check(query_state_variable(service.get_control_url(), "Status") == "1",
          "QueryStateVariable Status 1")

    service.add_notify("Status", GObject.TYPE_BOOLEAN, peer.on_status, None)
    service.set_subscribed(True)
    peer.wait_initial([(service, peer.events)])
    check(peer.events[0] == ("Status", True), "initial event Status true")
    expected = [True]
    for value in (False, True, False):
        code, _ = call(service, "SetTarget", ["newTargetValue"],
                       [GObject.Value(GObject.TYPE_BOOLEAN, value)])
        check(code == 0, "SetTarget %s" % value)
        expected.append(value)
    peer.wait(lambda: len(peer.events) >= len(expected), "events")
    check([v for _, v in peer.events] == expected, "events in order %s" % expected)

    if args.stay > 0:
        # Past the granted time-out: only a renewed subscription still gets
        # the next event.
        peer.pump(args.stay)
        check(service.get_subscribed(), "still subscribed")
        call(service, "SetTarget", ["newTargetValue"], [GObject.Value(GObject.TYPE_BOOLEAN, True)])
        expected.append(True)
        peer.wait(lambda: len(peer.events) >= len(expected), "event after renewal")
        check([v for _, v in peer.events] == expected, "event after renewal")

    service.set_subscribed(False)
    say("unsubscribed")
    # The UNSUBSCRIBE goes out from the main loop, so the loop keeps running
    # until the driver, having seen the device drop the subscription, says
    # "go" (however long the UNSUBSCRIBE takes on a loaded machine).
    peer.wait(peer.read_go, "go from the driver")

    say("unregister")
    peer.wait(lambda: peer.gone, "byebye")
    say("byebye")
    return 0


if __name__ == "__main__":
    sys.exit(main())

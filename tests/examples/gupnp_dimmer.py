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
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))

from gupnp_peer import Peer, call, check, query_state_variable, say  # noqa: E402
from gi.repository import GObject, GUPnP  # noqa: E402

DEVICE = "urn:schemas-upnp-org:device:DimmableLight:1"
POWER = "urn:schemas-upnp-org:service:SwitchPower:1"
DIMMING = "urn:schemas-upnp-org:service:Dimming:1"


class DimmerPeer(Peer):
    def __init__(self):
        super().__init__(DEVICE)
        self.status = []
        self.levels = []

    def on_status(self, _proxy, _variable, value, *_user):
        self.status.append(bool(value))

    def on_level(self, _proxy, _variable, value, *_user):
        self.levels.append(int(value))

    def timeout_detail(self):
        return ("status", self.status, "levels", self.levels)


def level_value(text):
    return GObject.Value(GObject.TYPE_STRING, text)


def main():
    peer = DimmerPeer()
    peer.start()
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
    check(query_state_variable(dimming.get_control_url(), "LoadLevelStatus") == "0", "QueryStateVariable 0")

    power.set_subscribed(False)
    dimming.set_subscribed(False)
    peer.pump(0.3)
    say("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())

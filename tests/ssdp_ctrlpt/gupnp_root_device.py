#!/usr/bin/python3
"""A GUPnP 1.6 root device on loopback, for the control point discovery tests.

  gupnp_root_device.py DIR

DIR holds description.xml.  The device becomes available and prints
"ready LOCATION" once it announces itself; a line "stop" on standard input
makes it unavailable (it says byebye), and it prints "stopped" and exits.
It ends by itself after 120 seconds.  Exit status 2 when the GObject
bindings of GUPnP 1.6 are missing.
"""
import os
import sys
import time
import warnings

warnings.simplefilter("ignore")
try:
    import gi
    gi.require_version("GUPnP", "1.6")
    from gi.repository import GLib, GUPnP
except (ImportError, ValueError) as e:
    print("gupnp bindings missing: %s" % e, file=sys.stderr)
    sys.exit(2)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 1
    folder = sys.argv[1]
    context = GUPnP.Context.new("lo", 0)
    device = GUPnP.RootDevice.new(context, os.path.join(folder, "description.xml"), folder)
    device.set_available(True)
    print("ready", device.get_location(), flush=True)

    loop = GLib.MainLoop()
    state = {"stop": False}

    def on_input(channel, _condition):
        line = channel.readline()
        if not line or line.strip() == "stop":
            state["stop"] = True
            loop.quit()
            return False
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      on_input)
    GLib.timeout_add_seconds(120, loop.quit)
    loop.run()

    device.set_available(False)
    # Let the byebye messages go out.
    main_context = GLib.MainContext.default()
    deadline = time.monotonic() + 1.5
    while time.monotonic() < deadline:
        main_context.iteration(False)
        time.sleep(0.01)
    print("stopped", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""A GSSDP peer on the loopback interface, for the SSDP reception tests.

  gssdp_peer.py search            browse ssdp:all (sends M-SEARCH requests)
  gssdp_peer.py announce UUID     announce uuid:UUID::upnp:rootdevice (NOTIFY)

Runs until it is terminated, at most 60 seconds.  Exit status 2 when the
GObject bindings of GSSDP 1.6 are missing.
"""
import sys
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
try:
    import gi
    gi.require_version("GSSDP", "1.6")
    from gi.repository import GLib, GSSDP
except (ImportError, ValueError) as e:
    print("gssdp bindings missing: %s" % e, file=sys.stderr)
    sys.exit(2)


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("search", "announce"):
        print(__doc__, file=sys.stderr)
        return 1
    client = GSSDP.Client.new("lo")
    keep = []
    if sys.argv[1] == "search":
        browser = GSSDP.ResourceBrowser.new(client, "ssdp:all")
        browser.set_active(True)
        keep.append(browser)
    else:
        uuid = sys.argv[2]
        group = GSSDP.ResourceGroup.new(client)
        group.add_resource_simple("upnp:rootdevice",
                                  "uuid:%s::upnp:rootdevice" % uuid,
                                  "http://127.0.0.1:1/description.xml")
        group.set_available(True)
        keep.append(group)
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""A GSSDP browser on the loopback interface, for the SSDP device tests.

  gssdp_browse.py TARGET USN...

Browses TARGET (GSSDP sends the M-SEARCH requests and reads NOTIFYs).  Prints
"available USN LOCATION" and "unavailable USN" for every resource it hears
of, and "ALL-AVAILABLE" once every USN given has been reported available.
Ends with status 0 once all of them have then been reported unavailable, 1
after 30 seconds without that, 2 when the GObject bindings of GSSDP 1.6 are
missing.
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
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 1
    target = sys.argv[1]
    wanted = set(sys.argv[2:])
    available = set()
    gone = set()
    state = {"status": 1}
    client = GSSDP.Client.new("lo")
    browser = GSSDP.ResourceBrowser.new(client, target)
    loop = GLib.MainLoop()

    def on_available(_browser, usn, locations):
        print("available %s %s" % (usn, " ".join(locations)), flush=True)
        if usn in wanted and usn not in available:
            available.add(usn)
            if available == wanted:
                print("ALL-AVAILABLE", flush=True)

    def on_unavailable(_browser, usn):
        print("unavailable %s" % usn, flush=True)
        if usn in wanted and available == wanted:
            gone.add(usn)
            if gone == wanted:
                state["status"] = 0
                loop.quit()

    browser.connect("resource-available", on_available)
    browser.connect("resource-unavailable", on_unavailable)
    browser.set_active(True)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    return state["status"]


if __name__ == "__main__":
    sys.exit(main())

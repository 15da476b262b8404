#!/usr/bin/env python3
"""check_reference.py - builds the API reference and checks that it is whole.

Runs Doxygen on the configured Doxyfile of the docs target, with its output
(HTML and XML) in a fresh directory below --work, so that it never touches
the docs target's own output.  Fails when Doxygen warns (the Doxyfile turns
every warning into a failure: an undocumented declaration, parameter or
result), and when the reference misses any of:
  - every exported function of cmake/exports.txt, documented in the header
    that declares it, with a brief description;
  - every result code of upnp.h's table, as a documented enumerator;
  - every record of upnp.h, ydom.h and thread_pool_stats.h, with every
    field documented;
  - the main page and a page for every guide of docs/, with no link left to
    a Markdown file.
The directory is removed when everything passes, kept for a look otherwise.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def text_of(element):
    return "".join(element.itertext()).strip() if element is not None else ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--doxygen", required=True)
    ap.add_argument("--doxyfile", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    out = tempfile.mkdtemp(prefix="reference.", dir=args.work)
    with open(args.doxyfile, encoding="utf-8") as f:
        config = f.read()
    # Later settings win: the same reference, written elsewhere, with XML.
    config += "\nOUTPUT_DIRECTORY = %s\nGENERATE_XML = YES\nXML_PROGRAMLISTING = NO\n" % out
    run = subprocess.run([args.doxygen, "-"], input=config, text=True, cwd=out,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if run.returncode != 0 or run.stderr.strip():
        fail("doxygen ended with %d and %d lines of warnings" %
             (run.returncode, len(run.stderr.strip().splitlines())))

    xml_dir = os.path.join(out, "xml")
    compounds = {}  # compound name -> root element
    for path in glob.glob(os.path.join(xml_dir, "*.xml")):
        if os.path.basename(path) in ("index.xml", "Doxyfile.xml"):
            continue
        root = ET.parse(path).getroot()
        for c in root.findall("compounddef"):
            compounds[text_of(c.find("compoundname"))] = c

    # Every exported function, in the file that declares it, with a brief.
    functions = {}
    for name in ("upnp.h", "ydom.h", "thread_pool_stats.h"):
        c = compounds.get(name)
        if c is None:
            fail("no file page for " + name)
            continue
        for m in c.iter("memberdef"):
            if m.get("kind") == "function":
                functions[text_of(m.find("name"))] = (name, m)
    with open(os.path.join(args.source, "cmake", "exports.txt"), encoding="utf-8") as f:
        exports = [line.strip() for line in f if line.strip()]
    for name in exports:
        if name not in functions:
            fail("exported function %s is not in the reference" % name)
        elif not text_of(functions[name][1].find("briefdescription")):
            fail("exported function %s (%s) has no brief description" % (name, functions[name][0]))

    # Every result code of the table, as a documented enumerator.
    with open(os.path.join(args.source, "upnp", "include", "upnp.h"), encoding="utf-8") as f:
        codes = re.findall(r"^\s*X\((UPNP_E_[A-Z_]+),", f.read(), re.M)
    enumerators = {}
    c = compounds.get("upnp.h")
    if c is not None:
        for m in c.iter("enumvalue"):
            enumerators[text_of(m.find("name"))] = m
    if len(codes) < 40:
        fail("only %d result codes found in upnp.h's table" % len(codes))
    for code in codes:
        m = enumerators.get(code)
        if m is None:
            fail("result code %s is not an enumerator of the reference" % code)
        elif not (text_of(m.find("briefdescription")) or text_of(m.find("detaileddescription"))):
            fail("result code %s has no description" % code)

    # Every record, every field documented.
    records = ["ActionRequestRecord", "StateVarRequestRecord", "ActionCompleteRecord",
               "StateVarCompleteRecord", "DiscoveryRecord", "SubscriptionRequestRecord",
               "EventRecord", "EventSubscribeRecord", "WebFileInfo", "VirtualDirCallbacks",
               "ThreadPoolStats", "_YDOM_Node", "_YDOM_Document", "_YDOM_Element",
               "_YDOM_Attr", "_YDOM_CDATASection", "_YDOM_NodeList", "_YDOM_NamedNodeMap"]
    for record in records:
        c = compounds.get(record)
        if c is None:
            fail("record %s is not in the reference" % record)
            continue
        fields = [m for m in c.iter("memberdef") if m.get("kind") == "variable"]
        if not fields:
            fail("record %s has no fields in the reference" % record)
        for m in fields:
            if not (text_of(m.find("briefdescription")) or text_of(m.find("detaileddescription"))):
                fail("field %s.%s is not documented" % (record, text_of(m.find("name"))))

    # The main page and the guides, with their links resolved.
    html = os.path.join(out, "html")
    guides = sorted(glob.glob(os.path.join(args.source, "docs", "*.md")))
    pages = ["index.html"] + ["md_" + os.path.basename(g)[:-3].replace("-", "_") + ".html"
                              for g in guides]
    for page in pages:
        path = os.path.join(html, page)
        if not os.path.exists(path):
            fail("page %s is missing" % page)
            continue
        with open(path, encoding="utf-8") as f:
            for link in re.findall(r'href="([^"]+)"', f.read()):
                if "://" in link:
                    continue
                if re.search(r"\.md(#|$)", link):
                    fail("%s links to the Markdown file %s" % (page, link))
                target = link.split("#")[0]
                if target and not target.startswith("examples/") and \
                        not os.path.exists(os.path.join(html, target)):
                    fail("%s links to %s, which is not in the reference" % (page, link))

    if failures:
        print("%d problems; the output is in %s" % (len(failures), out))
        return 1
    shutil.rmtree(out, ignore_errors=True)
    print("reference complete: %d exported functions, %d result codes, %d records, %d pages" %
          (len(exports), len(codes), len(records), len(pages)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

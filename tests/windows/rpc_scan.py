#!/usr/bin/env python3
"""Starts a program's page host, opens an image through the page's own bindings and scans it.

Usage: rpc_scan.py IMAGE_PATH [--deep] -- HOST_COMMAND...
IMAGE_PATH is given to the host as it is (a Z:\\ path for the Windows program under wine).
Prints one JSON line: the address's shape, the source name, the scan's phase, the counts of the
finished progress and of a query over everything found, and the appInfo answer.
"""
import json
import re
import subprocess
import sys
import time
import urllib.error
import urllib.request

args = sys.argv[1:]
sep = args.index("--")
image, opts, cmd = args[0], args[1:sep], args[sep + 1:]
deep = "--deep" in opts

host = subprocess.Popen(cmd + ["ui", "--no-browser"], stdout=subprocess.PIPE, stderr=sys.stderr, text=True)
try:
    url = host.stdout.readline().strip()
    m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]{32})", url)
    if not m:
        sys.exit("no page address: %r" % url)
    base, token = "http://127.0.0.1:%s" % m.group(1), m.group(2)

    def rpc(name, *a):
        req = urllib.request.Request("%s/rpc/%s?t=%s" % (base, name, token), data=json.dumps(list(a)).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.loads(r.read() or b"null")

    def status(path):
        try:
            with urllib.request.urlopen(base + path, timeout=30) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, b""

    page_ok, page = status("/?t=" + token)
    # The page itself may load; a binding asked without the right token is refused.
    try:
        urllib.request.urlopen(urllib.request.Request("%s/rpc/devices?t=%s" % (base, "0" * 32), data=b"[]", method="POST"), timeout=30)
        refused = 200
    except urllib.error.HTTPError as e:
        refused = e.code
    out = {"page": page_ok, "pageHtml": b"<html" in page[:4000].lower(), "wrongToken": refused}
    out["appInfo"] = rpc("appInfo")
    out["lang"] = rpc("getLang")
    # Where the chooser starts with no folder used before, and one level below it.
    top = rpc("listDir", "")
    out["top"] = {"path": top["path"], "up": top["up"], "dirs": top["dirs"][:30]}
    if top["path"] == "" and top["dirs"]:
        drive = rpc("listDir", top["dirs"][-1])
        out["drive"] = {"path": drive["path"], "parent": drive["parent"], "up": drive["up"]}
    rpc("startScan", {"kind": "image", "path": image}, {"deep": deep})
    for _ in range(1200):
        p = rpc("progress")
        if not p.get("running"):
            break
        time.sleep(0.25)
    out["err"] = p.get("err", "")
    out["phase"] = (p.get("scan") or {}).get("phase")
    out["found"] = (p.get("scan") or {}).get("found")
    q = rpc("query", {"sub": True, "offset": 0, "limit": 100000})
    out["total"] = q["total"] if q else None
    out["names"] = sorted(r["n"] for r in q["rows"]) if q else []
    info = rpc("srcInfo")
    out["source"] = info.get("name") if isinstance(info, dict) else info
    print(json.dumps(out, ensure_ascii=False, sort_keys=True))
finally:
    host.terminate()
    try:
        host.wait(timeout=20)
    except subprocess.TimeoutExpired:
        host.kill()

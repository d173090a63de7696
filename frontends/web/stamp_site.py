#!/usr/bin/env python3
"""Stamps the page's service worker with the build in a site folder.

  stamp_site.py SITE

Writes into SITE/sw.js (its lines `const kFiles = ...;` and
`const kStamp = ...;`) every file the worker keeps, each with its hash as
a fetch's `integrity` takes it, and a stamp of them all, which names the
worker's cache: any change to a kept file is a new stamp, and so a new
worker the browser installs at the next visit. A folder stamped before is
stamped afresh. tools/web runs it on every build.
"""
import base64
import hashlib
import json
import os
import re
import sys

# Not kept: the worker itself (the browser keeps it), the icons (a browser
# takes them once, when it installs the page as an app: kept, they would
# add to every first visit) and the picture only a chat's link preview
# fetches.
NOT_KEPT = {"sw.js", "icon-192.png", "icon-512.png", "title-screen.png"}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: stamp_site.py SITE")
    site = sys.argv[1]
    worker_path = os.path.join(site, "sw.js")
    files = {}
    for name in sorted(os.listdir(site)):
        path = os.path.join(site, name)
        if name in NOT_KEPT or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).digest()
        files[name] = "sha256-" + base64.b64encode(digest).decode("ascii")
    listing = json.dumps(files, separators=(",", ":"), sort_keys=True)
    stamp = hashlib.sha256(listing.encode("ascii")).hexdigest()[:16]
    with open(worker_path, encoding="utf-8") as f:
        worker = f.read()
    stamped, kept = re.subn(r"^const kFiles = .*;$", lambda _: f"const kFiles = {listing};", worker, flags=re.M)
    stamped, named = re.subn(r"^const kStamp = .*;$", lambda _: f"const kStamp = '{stamp}';", stamped, flags=re.M)
    if kept != 1 or named != 1:
        sys.exit(f"stamp_site.py: {worker_path} has no one line 'const kFiles = ...;' and 'const kStamp = ...;'")
    temporary = worker_path + ".new"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(stamped)
    os.replace(temporary, worker_path)
    print(stamp)


if __name__ == "__main__":
    main()

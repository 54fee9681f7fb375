#!/usr/bin/env python3
"""Checks that the call maps docs/call-map-*.md still follow the code: every file a map names
exists, and every function, class and namespace a frame names is still spelt in its file (a
lambda's own frame is checked by its file alone). A map that fails here predates a change of its
call's path: regenerate it with scripts/call-map.py rather than editing it.

Usage (from the repository's root): scripts/check-call-maps.py [MAP.md...]  (all maps by default)"""
import re
import sys
from pathlib import Path

# A table row of a map: | # | `frame` | `file` |
ROW = re.compile(r"^\| (\d+) \| `(.+)` \| `(.+)` \|$")
# Parts of a frame that name no declaration: gdb's marks for lambdas and the anonymous namespace.
UNNAMED = re.compile(r"^(\{lambda#\d+\}|_FUN|operator\(\)|\(anonymous namespace\))$")


def without_template_arguments(frame):
    """The frame with each <...> (nested ones too) taken out."""
    out, depth = "", 0
    for c in frame:
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif not depth:
            out += c
    return out


def names(frame):
    """The identifiers a frame's qualified name is made of, e.g. ["KvUsb", "CKvUsbDeviceHid",
    "Write"] for KvUsb::CKvUsbDeviceHid::Write and ["slot_device_detail", "CallListed"] for
    slot_device_detail::CallListed<(EnTokFn)56, …>."""
    frame = frame.replace("&#124;", "|").replace("(anonymous namespace)", "")
    parts = without_template_arguments(frame).split("::")
    return [p for p in parts if p and not UNNAMED.match(p)]


def check(doc):
    """The faults of one map, as lines "doc:line: ..."."""
    faults, rows = [], 0
    for number, line in enumerate(doc.read_text().splitlines(), 1):
        row = ROW.match(line)
        if not row:
            continue
        rows += 1
        _, frame, path = row.groups()
        where = f"{doc}:{number}"
        source = Path(path)
        if not source.is_file():
            faults.append(f"{where}: frame `{frame}`: no file {path}")
            continue
        words = set(re.findall(r"\w+", source.read_text(errors="replace")))
        missing = [name for name in names(frame) if name not in words]
        if missing:
            faults.append(f"{where}: frame `{frame}`: {', '.join(missing)} not in {path}")
    if rows == 0:
        faults.append(f"{doc}: no frames found (a row is | # | `frame` | `file` |)")
    return faults


def main():
    docs = [Path(a) for a in sys.argv[1:]] or sorted(Path("docs").glob("call-map-*.md"))
    if not docs:
        sys.exit("check-call-maps: no docs/call-map-*.md (run from the repository's root)")
    faults = [fault for doc in docs for fault in check(doc)]
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print("Call map check failed: the maps above no longer follow the code; regenerate them "
              "with scripts/call-map.py.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Judges a memcheck XML log of Octave running the module: fails on any memory
error (invalid read or write, use of uninitialised values, bad free) wherever it
is, and on any definite leak whose allocation stack passes through the module.
Octave's own definite leaks at exit are listed as a count only."""

import sys
import xml.etree.ElementTree as ET

MODULE_MARKS = ("kelvara_mex.mex", "kelvara_core.mex")
SOURCE_DIRS = ("gateway", "solver", "kernels", "pipeline")


def frames(error):
    stack = error.find("stack")
    return [] if stack is None else stack.findall("frame")


def in_module(frame):
    obj = frame.findtext("obj") or ""
    path = (frame.findtext("dir") or "") + "/" + (frame.findtext("file") or "")
    return any(m in obj for m in MODULE_MARKS) or any("/%s/" % d in path + "/" for d in SOURCE_DIRS)


def describe(error):
    what = error.findtext("what") or error.findtext("xwhat/text") or error.findtext("kind")
    lines = [what]
    for f in frames(error)[:12]:
        lines.append("    %s %s %s:%s" % (f.findtext("fn") or "?", f.findtext("obj") or "",
                                         f.findtext("file") or "", f.findtext("line") or ""))
    return "\n".join(lines)


def main(path):
    root = ET.parse(path).getroot()
    bad, octave_leaks = [], 0
    for error in root.iter("error"):
        kind = error.findtext("kind") or ""
        if not kind.startswith("Leak_"):
            bad.append(error)
        elif kind == "Leak_DefinitelyLost":
            if any(in_module(f) for f in frames(error)):
                bad.append(error)
            else:
                octave_leaks += 1
    for error in bad:
        print("memcheck:", describe(error))
    print("memcheck: %d finding(s) against the module; %d definite leak(s) of Octave's own ignored"
          % (len(bad), octave_leaks))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

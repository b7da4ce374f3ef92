#!/usr/bin/env python3
"""Keeps true the oldest MATLAB release the README and Contents.m state: flags a
call, in the .m files we ship, of a MATLAB function that came after it (a
table of such functions and their releases), and options that did ('all'
reductions, 'omitnan'). Names the file defines or assigns itself are its own.
Implicit expansion (R2016b) is syntax, out of this check's reach: the toolbox
uses bsxfun.

  matlab_release_check.py RELEASE FILE_OR_DIR...    e.g. R2014a toolbox examples
  matlab_release_check.py --self-test               the check finds what it must"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "toolbox"))
from check_matlab_syntax import m_files, scan_line  # noqa: E402

NEWER = {  # function: the release that brought it
    "histcounts": "R2014b", "datetime": "R2014b", "duration": "R2014b",
    "discretize": "R2015a", "ismembertol": "R2015a", "uniquetol": "R2015a",
    "histcounts2": "R2015b", "splitapply": "R2015b", "findgroups": "R2015b",
    "movmean": "R2016a", "movsum": "R2016a", "movmax": "R2016a", "movmin": "R2016a",
    "movmedian": "R2016a",
    "contains": "R2016b", "startsWith": "R2016b", "endsWith": "R2016b", "strlength": "R2016b",
    "string": "R2016b", "strings": "R2016b", "newline": "R2016b", "erase": "R2016b",
    "extractBefore": "R2016b", "extractAfter": "R2016b", "extractBetween": "R2016b",
    "replace": "R2016b", "split": "R2016b", "join": "R2016b", "splitlines": "R2016b",
    "compose": "R2016b", "pad": "R2016b", "rmmissing": "R2016b", "fillmissing": "R2016b",
    "jsondecode": "R2016b", "jsonencode": "R2016b",
    "bounds": "R2017a", "issortedrows": "R2017a",
    "isfolder": "R2017b", "isfile": "R2017b", "vecnorm": "R2017b", "maxk": "R2017b",
    "mink": "R2017b", "rescale": "R2017b",
    "normalize": "R2018a", "groupsummary": "R2018a",
    "sgtitle": "R2018b", "xline": "R2018b", "yline": "R2018b",
    "readmatrix": "R2019a", "writematrix": "R2019a",
    "tiledlayout": "R2019b", "nexttile": "R2019b",
    "exportgraphics": "R2020a",
    "pagemtimes": "R2020b",
}
OPTIONS = [  # (pattern on the raw line, release, what)
    (re.compile(r"\b(sum|prod|max|min|mean|median|any|all|std|var)\s*\([^%]*'all'"), "R2018b",
     "the 'all' option of a reduction"),
    (re.compile(r"'(omit|include)nan'"), "R2015a", "the 'omitnan' option"),
]
CALL_RE = re.compile(r"(?<![A-Za-z0-9_.'])([A-Za-z]\w*)\s*\(")
DEFINED_RE = re.compile(r"^\s*function\s+(?:\[?[\w,\s~]*\]?\s*=\s*)?(\w+)")
ASSIGNED_RE = re.compile(r"(?<![A-Za-z0-9_.])([A-Za-z]\w*)\s*(?:\([^=]*\))?\s*=(?!=)")


def release_key(name):
    return (int(name[1:5]), name[5:])


def check_file(path, oldest):
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = [line for line in f.read().split("\n")]
    code_lines = []
    for number, line in enumerate(lines, 1):
        if line.strip().startswith("%!"):
            continue
        code, _, _ = scan_line(line, 0)
        code_lines.append((number, line, code))
    own = set()
    for _, _, code in code_lines:
        match = DEFINED_RE.match(code)
        if match:
            own.add(match.group(1))
        own.update(m.group(1) for m in ASSIGNED_RE.finditer(code))
    findings = []
    for number, line, code in code_lines:
        for match in CALL_RE.finditer(code):
            name = match.group(1)
            if name in NEWER and name not in own and release_key(NEWER[name]) > release_key(oldest):
                findings.append((number, "%s needs %s" % (name, NEWER[name])))
        raw = line.split("%", 1)[0] if "'" not in line else line
        for pattern, release, what in OPTIONS:
            if pattern.search(raw) and release_key(release) > release_key(oldest):
                findings.append((number, "%s needs %s" % (what, release)))
    return findings


SELF_TEST = {  # file text: the findings it must draw
    "x = isfolder(d);\ny = vecnorm(x);\n": ["isfolder needs R2017b", "vecnorm needs R2017b"],
    "s = sum(x, 'all');\n": ["the 'all' option of a reduction needs R2018b"],
    "m = mean(x, 'omitnan');\n": ["the 'omitnan' option needs R2015a"],
    "b = model.bounds(1);\nc = regexp(t, ',', 'split');\n% contains(x)\n": [],
    "bounds = [1 2];\nz = bounds(1);\n": [],
    "function r = rescale(x)\nr = x;\nend\nfunction y = f(x)\ny = rescale(x);\nend\n": [],
    "%! assert (isfolder (pwd ()))\nt = 'isfile(x)';\n": [],
}


def self_test():
    import tempfile
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        for k, (text, want) in enumerate(SELF_TEST.items()):
            path = os.path.join(folder, "case%d.m" % k)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            got = [finding for _, finding in check_file(path, "R2014a")]
            if sorted(got) != sorted(want):
                failed += 1
                print("FAIL case %d: expected %s, found %s\n%s" % (k, want, got, text))
    print("%d passed, %d failed" % (len(SELF_TEST) - failed, failed))
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) < 3 or not re.match(r"^R\d{4}[ab]$", argv[1]):
        print(__doc__)
        return 2
    bad = 0
    for path in m_files(argv[2:]):
        for number, text in check_file(path, argv[1]):
            print("%s:%d: %s, newer than %s" % (path, number, text, argv[1]))
            bad += 1
    print("%d findings" % bad)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

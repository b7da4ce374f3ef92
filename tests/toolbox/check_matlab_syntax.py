#!/usr/bin/env python3
"""Flags syntax in .m files that MATLAB does not accept but Octave does, so that
everything we ship runs in both hosts.

  check_matlab_syntax.py FILE_OR_DIR...    report every finding, exit 1 if any
  check_matlab_syntax.py --self-test DIR   each bad_*.m in DIR must draw exactly
                                           the findings its '% expect:' lines
                                           name; each good_*.m must draw none

Lines of Octave test blocks (%!) are comments to MATLAB and are not checked.
The scan knows strings, transposes and comments; it is a lint, not a parser."""

import os
import re
import sys

OCTAVE_KEYWORDS = ("endfunction", "endif", "endfor", "endwhile", "endswitch",
                   "end_try_catch", "end_unwind_protect", "unwind_protect",
                   "unwind_protect_cleanup", "endparfor", "until")
OCTAVE_FUNCTIONS = ("printf", "puts", "fputs", "fdisp", "columns", "rows")
OPERATORS = [  # (pattern on code with strings blanked, finding)
    (re.compile(r"[+\-*/^|&]="), "assignment operator (+=, -=, ...)"),
    (re.compile(r"!="), "'!=' (use '~=')"),
    (re.compile(r"!(?!=)"), "'!' as not (use '~')"),
    (re.compile(r"\+\+|--(?=\s*[A-Za-z_(])|(?<=[A-Za-z0-9_)\]])\s*--"), "'++' or '--'"),
    (re.compile(r"\*\*"), "'**' (use '^')"),
    (re.compile(r"\)\("), "indexing the result of a call or index, ')('"),
    (re.compile(r"\\\s*$"), "'\\' line continuation (use '...')"),
]
KEYWORD_RE = re.compile(r"(?<![A-Za-z0-9_.])(%s)(?![A-Za-z0-9_])" % "|".join(OCTAVE_KEYWORDS))
FUNCTION_RE = re.compile(r"(?<![A-Za-z0-9_.])(%s)(?=\s*\()|^\s*(printf|puts|fputs|fdisp)\b"
                         % "|".join(OCTAVE_FUNCTIONS))
DO_RE = re.compile(r"^\s*do\s*(%.*)?$")


def scan_line(line, in_brackets):
    """Splits a line into code (strings blanked) and findings about quotes and
    comments. Returns (code, findings, bracket depth after the line)."""
    findings = []
    code = []
    i, n = 0, len(line)
    depth = in_brackets
    prev = ""  # last non-blank code character, for telling transpose from string
    prev_adjacent = False  # that character directly precedes this one
    while i < n:
        ch = line[i]
        if ch == "%":
            break
        if ch == "#":
            findings.append("'#' comment (use '%')")
            break
        if ch == '"':
            findings.append("double-quoted string (use single quotes)")
            j = i + 1
            while j < n and not (line[j] == '"' and (j + 1 >= n or line[j + 1] != '"')):
                j += 2 if line[j] == '"' else 1
            code.append('""')
            i = j + 1
            prev, prev_adjacent = '"', True
            continue
        if ch == "'":
            transpose = prev_adjacent and (prev.isalnum() or prev in "_)]}.'")
            if not transpose and depth == 0 and prev and (prev.isalnum() or prev in "_)]}'"):
                transpose = True  # "a '" outside brackets is still a transpose
            if not transpose:
                j = i + 1
                while j < n:
                    if line[j] == "'":
                        if j + 1 < n and line[j + 1] == "'":
                            j += 2
                            continue
                        break
                    j += 1
                code.append("''")
                i = j + 1
                prev, prev_adjacent = "'", True
                continue
        if ch in "[{":
            depth += 1
        elif ch in "]}":
            depth = max(depth - 1, 0)
        code.append(ch)
        if ch.isspace():
            prev_adjacent = False
        else:
            prev, prev_adjacent = ch, True
        i += 1
    return "".join(code), findings, depth


def check_file(path):
    findings = []
    depth = 0
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    block_comment = False
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if stripped.startswith("%!"):
            continue
        if stripped == "%{":
            block_comment = True
            continue
        if block_comment:
            block_comment = stripped != "%}"
            continue
        if stripped in ("#{", "#!"):
            findings.append((number, "'#' comment (use '%')"))
            continue
        code, line_findings, depth = scan_line(line, depth)
        if code.rstrip().endswith("..."):
            pass
        else:
            depth = 0  # a bracket left open spans lines only with '...'; stay robust
        for text in line_findings:
            findings.append((number, text))
        for match in KEYWORD_RE.finditer(code):
            findings.append((number, "Octave keyword '%s' (use 'end' or MATLAB's form)" % match.group(1)))
        for match in FUNCTION_RE.finditer(code):
            name = match.group(1) or match.group(2)
            findings.append((number, "Octave-only function '%s'" % name))
        if DO_RE.match(code):
            findings.append((number, "Octave keyword 'do' (use 'while')"))
        for pattern, text in OPERATORS:
            if pattern.search(code):
                findings.append((number, text))
    return findings


def m_files(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, files in os.walk(path):
                dirs[:] = sorted(d for d in dirs if not d.startswith("."))
                for name in sorted(files):
                    if name.endswith(".m"):
                        yield os.path.join(root, name)
        else:
            yield path


def self_test(directory):
    passed = failed = 0
    for path in m_files([directory]):
        name = os.path.basename(path)
        got = sorted({text.split(" (")[0] for _, text in check_file(path)})
        with open(path, encoding="utf-8") as f:
            want = sorted({line.split("% expect:", 1)[1].strip()
                           for line in f if "% expect:" in line})
        if name.startswith("good_"):
            want = []
        if got == want:
            passed += 1
            print("PASS %s" % name)
        else:
            failed += 1
            print("FAIL %s\n    expected %s\n    found    %s" % (name, want, got))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and passed > 0 else 1


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(argv[2])
    if len(argv) < 2:
        print(__doc__)
        return 2
    files = list(m_files(argv[1:]))
    bad = 0
    for path in files:
        for number, text in check_file(path):
            print("%s:%d: %s" % (path, number, text))
            bad += 1
    clean = len(files) - len({p for p in files if check_file(p)})
    print("%d passed, %d failed" % (clean, len(files) - clean))
    return 1 if bad or not files else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Compares the outputs a runner wrote (OUTDIR/<case>.<output>.bin, raw
doubles) with the expected bits: one line 'case output md5' per output.

    check_bits.py EXPECTED OUTDIR [--write]

--write makes EXPECTED from OUTDIR instead (the pipeline's own runner is the
reference: tests/cases/case_bits.cpp)."""
import hashlib
import pathlib
import sys


def digests(folder):
    found = {}
    for path in sorted(pathlib.Path(folder).glob("*.bin")):
        case, output = path.stem.split(".", 1)
        found[(case, output)] = hashlib.md5(path.read_bytes()).hexdigest()
    return found


def read_expected(path):
    expected = {}
    for line in pathlib.Path(path).read_text().splitlines():
        if line and not line.startswith("#"):
            case, output, digest = line.split()
            expected[(case, output)] = digest
    return expected


def main(argv):
    expected_path, folder = argv[1], argv[2]
    found = digests(folder)
    if "--write" in argv:
        lines = ["# case output md5 of the output's raw doubles (column-major, little-endian)"]
        lines += [f"{case} {output} {digest}" for (case, output), digest in sorted(found.items())]
        pathlib.Path(expected_path).write_text("\n".join(lines) + "\n")
        return 0
    expected = read_expected(expected_path)
    missing = sorted(set(expected) - set(found))
    differ = sorted(key for key in expected if key in found and found[key] != expected[key])
    for case in sorted({case for case, _ in missing}):
        outputs = [output for c, output in missing if c == case]
        print(f"{case}: not written: {', '.join(outputs)}")
    for case, output in differ:
        print(f"{case}: {output} differs from the expected bits")
    if not missing and not differ:
        print(f"{len(expected)} outputs of {len({c for c, _ in expected})} cases: the expected bits")
    return 1 if missing or differ else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""kelvara.learn: the module's bits, text, refusals and warnings; the GIL, threads
and Ctrl-C."""

import glob
import os
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

import kelvara
from conftest import (GOLDEN_DIR, SOURCE_DIR, bits, interrupt_child, needs_octave, random_problem,
                      read_golden, run_octave, ticks_during, without_timing)


def zero_based(table):
    C = np.array(table, dtype=np.float64)
    C[:, :2] -= 1
    return C


# ---- The same bits as the golden problems and the Octave module ----

GOLDEN = sorted(glob.glob(os.path.join(GOLDEN_DIR, "*.golden")))


@pytest.mark.parametrize("path", GOLDEN, ids=[os.path.basename(p) for p in GOLDEN])
def test_golden_problems_give_their_bits_and_text(path, capsys):
    problem, text = read_golden(path)
    C = zero_based(problem["table"])
    args = (C, problem["G"], problem["thresh"][0, 0], problem["gamma"][0, 0],
            problem["maxIters"][0, 0])
    if np.any(np.abs(np.trunc(problem["table"][:, 2])) > 1):
        with pytest.raises(kelvara.KelvaraError) as refused:
            kelvara.learn(*args)
        assert refused.value.identifier == "kelvara:badConstraint"
        return
    GB, bhat, B, info = kelvara.learn(*args)
    shown, timings = without_timing(capsys.readouterr().out)
    assert timings == 1
    assert shown == text
    assert np.array_equal(bits(GB), bits(problem["GB"]))
    assert np.array_equal(bits(bhat), bits(problem["bhat"].ravel()))
    assert np.array_equal(bits(B), bits(problem["B"]))
    assert info["projections"] >= info["sweeps"] >= 0


@needs_octave
def test_same_bits_and_text_as_the_octave_module(capsys):
    # One problem that converges with progress lines, one at the iteration limit.
    problems = [random_problem(n=300, r=24, c=500, seed=5) + (1e-6, 1.0, 1e5),
                random_problem(n=40, r=70, c=90, seed=6) + (0.0, 0.3, 2000)]
    for C, G, thresh, gamma, max_iters in problems:
        GB, bhat, B, info = kelvara.learn(C, G, thresh, gamma, max_iters)
        ours, _ = without_timing(capsys.readouterr().out)
        C1 = C.copy()
        C1[:, :2] += 1
        results, printed = run_octave(
            f"[GB, bhat, B, info] = kelvara_mex(C, zeros(size(G, 1), 0), G, {thresh!r}, "
            f"{gamma!r}, {max_iters!r}, []); projections = info.projections;",
            {"C": C1, "G": G}, ["GB", "bhat", "B", "projections"])
        theirs, _ = without_timing(printed)
        assert np.array_equal(bits(GB), bits(results["GB"]))
        assert np.array_equal(bits(bhat), bits(results["bhat"].ravel()))
        assert np.array_equal(bits(B), bits(results["B"]))
        assert info["projections"] == results["projections"][0, 0]
        assert ours == theirs


def test_numbers_of_any_real_type_give_the_float64_bits():
    C, G = random_problem()
    reference = kelvara.learn(C, G, 1e-3, 1.0, 1e5, display="off")
    variants = [
        (C.astype(np.float32).astype(np.float64), G.astype(np.float32),
         np.float32(1e-3), np.int32(1), 100000),
        (np.ascontiguousarray(C), np.ascontiguousarray(G), 1e-3, True, np.int64(100000)),
        (C.tolist(), G.tolist(), [[1e-3]], [1.0], 1e5),
    ]
    for Cv, Gv, thresh, gamma, max_iters in variants:
        expected = kelvara.learn(np.asarray(Cv, dtype=np.float64),
                                 np.asarray(Gv, dtype=np.float64), float(np.ravel(thresh)[0]),
                                 float(np.ravel(gamma)[0]), float(max_iters), display="off")
        got = kelvara.learn(Cv, Gv, thresh, gamma, max_iters, display="off")
        for a, b in zip(got[:3], expected[:3]):
            assert np.array_equal(bits(a), bits(b))
    # Unaligned and byte-swapped float64 arrays are converted, not misread.
    unaligned = np.zeros(G.size * 8 + 1, dtype=np.uint8)[1:].view(np.float64).reshape(
        G.shape, order="F")
    unaligned[...] = G
    assert not unaligned.flags.aligned
    for Gv in (unaligned, G.astype(">f8")):
        got = kelvara.learn(C, Gv, 1e-3, 1.0, 1e5, display="off")
        for a, b in zip(got[:3], reference[:3]):
            assert np.array_equal(bits(a), bits(b))
    # The float64 inputs of the reference give its bits whatever their layout.
    got = kelvara.learn(np.ascontiguousarray(C), np.ascontiguousarray(G), 1e-3, 1.0, 1e5,
                        display="off")
    for a, b in zip(got[:3], reference[:3]):
        assert np.array_equal(bits(a), bits(b))


def test_a_one_dimensional_table_is_one_constraint_and_columns_after_four_are_not_read():
    C, G = random_problem()
    one = kelvara.learn(C[:1], G, 1e-3, 1.0, 1e5, display="off")
    wide = np.hstack([C, np.full((len(C), 2), np.nan)])
    for got, want in ((kelvara.learn(C[0], G, 1e-3, 1.0, 1e5, display="off"), one),
                      (kelvara.learn(wide, G, 1e-3, 1.0, 1e5, display="off"),
                       kelvara.learn(C, G, 1e-3, 1.0, 1e5, display="off"))):
        for a, b in zip(got[:3], want[:3]):
            assert np.array_equal(bits(a), bits(b))


def test_float64_in_fortran_order_is_not_copied():
    import tracemalloc
    C, _ = random_problem(c=50)
    G = np.asfortranarray(np.random.default_rng(9).standard_normal((20000, 40)))
    for layout, copies in ((G, 0), (np.ascontiguousarray(G), 1)):
        tracemalloc.start()
        kelvara.learn(C, layout, 1e-3, 1.0, 1e4, display="off")
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        # The outputs take one G's size (G*B); a copy of G would take another.
        assert (copies + 0.9) * G.nbytes < peak < (copies + 1.2) * G.nbytes


def test_inputs_are_left_untouched_by_runs_and_refusals():
    C, G = random_problem()
    C0, G0 = C.copy(), G.copy()
    kelvara.learn(C, G, 1e-3, 1.0, 1e5, display="off")
    bad = np.vstack([C, [0, 0, 1, 1]])
    bad0 = bad.copy()
    with pytest.raises(kelvara.KelvaraError):
        kelvara.learn(bad, G, 1e-3, 1.0, 1e5)
    assert np.array_equal(bits(C), bits(C0)) and np.array_equal(bits(G), bits(G0))
    assert np.array_equal(bits(bad), bits(bad0))


@pytest.mark.parametrize("display, progress, stop", [
    ("iter", True, True), ("final", False, True), ("off", False, False)])
def test_display_modes_show_what_the_module_shows(display, progress, stop, capsys):
    C, G = random_problem(n=300, r=8, c=30000, seed=2)
    kelvara.learn(C, G, 1e-9, 1.0, 60000, display=display)
    out = capsys.readouterr().out
    assert ("itml iter:" in out) == progress
    assert ("itml converged to tol:" in out) == stop
    assert ("total time taken in C++ =" in out) == stop


def test_info_reports_the_run():
    C, G = random_problem()
    _, _, _, info = kelvara.learn(C, G, 0.0, 1.0, 10 * len(C) - 1, display="off")
    assert set(info) == {"projections", "sweeps", "conv", "stopped_by", "seconds"}
    assert info["stopped_by"] == "iterationLimit"
    assert info["projections"] == 10 * len(C) and info["sweeps"] == 10
    assert info["conv"] > 0 and info["seconds"] >= 0
    _, _, _, empty = kelvara.learn(np.zeros((0, 4)), G, 1e-3, 1.0, 10, display="off")
    assert empty["projections"] == 0 and np.isnan(empty["conv"])


# ---- Refusals: the module's table ----

def read_refusals():
    path = os.path.join(SOURCE_DIR, "tests", "support", "refusals.txt")
    cases = []
    with open(path) as f:
        for line in f:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            identifier, name, changes, text = [p.strip() for p in line.split("|")]
            changes = [c.split() for c in changes.split(";") if c.strip()]
            cases.append((identifier, name, changes, text))
    return cases


# Module inputs (1-based) as learn's arguments; input 2 (the points) and the
# counts of inputs and outputs have no counterpart in Python.
ARGUMENT = {1: "C", 3: "G", 4: "thresh", 5: "gamma", 6: "max_iters", 7: "display"}


def python_call(changes):
    """learn's arguments for a case of the table, or None where the case has no
    Python counterpart."""
    C, G = random_problem(n=6, r=3, c=5, seed=1)
    args = {"C": C, "G": G, "thresh": 1e-3, "gamma": 1.0, "max_iters": 1000.0,
            "display": "off"}
    n, r = G.shape

    def point(word):
        return {"n": n, "n+1": n + 1}.get(word, None) or float(word)

    for change in changes:
        verb, operands = change[0], change[1:]
        if verb in ("nrhs", "nlhs", "huge") or (verb == "rows" and operands[0] in "23"):
            return None
        if verb != "gset" and verb != "gcopy" and verb != "append" and verb != "display":
            k = int(operands[0])
            if k not in ARGUMENT:
                if verb == "empty" and k == 2:
                    continue  # n is G's row count in Python
                return None
            name = ARGUMENT[k]
        if verb == "class":
            import scipy.sparse
            value = np.asarray(args[name], dtype=np.float64)
            kind = operands[1]
            if kind in ("single", "int8", "int32", "logical"):
                return None  # converted to double in Python: accepted
            args[name] = {"complex": lambda v: v + 0j,
                          "sparse": lambda v: scipy.sparse.csc_matrix(np.atleast_2d(v)),
                          "char": lambda v: np.full(np.shape(v), "a"),
                          "cell": lambda v: np.array([[v]], dtype=object)}[kind](value)
        elif verb == "empty":
            args[name] = np.zeros((int(operands[1]), int(operands[2])))
        elif verb == "value":
            args[name] = float(operands[1])
        elif verb == "columns":
            value, count = np.asarray(args[name]), int(operands[1])
            args[name] = value[:, :count] if count <= value.shape[1] else np.hstack(
                [value, np.zeros((value.shape[0], count - value.shape[1]))])
        elif verb == "pages":
            args[name] = np.stack([args[name], args[name]], axis=2)
        elif verb == "append":
            a, b, d, e = operands
            row = [point(a) - 1, point(b) - 1, float(d), float(e)]
            args["C"] = np.vstack([args["C"], row])
        elif verb == "gset":
            i = int(operands[0]) - 1
            j = r - 1 if operands[1] == "end" else int(operands[1]) - 1
            args["G"] = args["G"].copy()
            args["G"][i, j] = float(operands[2])
        elif verb == "gcopy":
            args["G"] = args["G"].copy()
            args["G"][int(operands[1]) - 1] = args["G"][int(operands[0]) - 1]
        elif verb == "display":
            args["display"] = operands[0]
        else:
            raise AssertionError(f"unknown change {change}")
    return args


def expand(text, args):
    n, r = np.shape(args["G"])[:2] if np.ndim(args["G"]) >= 2 else (0, 0)
    c = len(args["C"]) - 1 if isinstance(args["C"], np.ndarray) and args["C"].ndim == 2 else 0
    for mark, value in (("{n}", n), ("{n-1}", n - 1), ("{n+1}", n + 1), ("{r}", r),
                        ("{c+1}", c + 1)):
        text = text.replace(mark, str(value))
    return text


# The module's words and their Python counterparts: arguments by name, rows,
# columns and points counted from 0.
PYTHON_WORDS = [
    ("The Display option (a field of input 7)", "display"),
    ("The Display option", "display"),
    ("The constraint table (input 1)", "C"),
    ("The constraint table", "C"),
    ("the constraint table", "C"),
    ("(input 1)", "C"),
    ("G (input 3)", "G"),
    ("thresh (input 4)", "thresh"),
    ("gamma (input 5)", "gamma"),
    ("maxIters (input 6)", "max_iters"),
    ("maxIters", "max_iters"),
    ("outside 1..n", "outside 0..n-1"),
]


def in_python_words(text):
    """The module's message as learn words it: each phrase of PYTHON_WORDS, and
    every row, column and entry number less one."""
    for module, python in PYTHON_WORDS:
        text = text.replace(module, python)
    text = re.sub(r"\(column (\d)\)", lambda m: f"(column {int(m[1]) - 1})", text)
    text = re.sub(r"G\((\S+), (\S+)\)", lambda m: f"G[{m[1]}-1, {m[2]}-1]", text)
    return text.replace("Row {c+1}", "Row {c+1}-1").replace("row 1 of G", "row 0 of G")


def expand_in_python(text, args):
    """expand, with n-1 style sums the translation left worked out."""
    text = expand(in_python_words(text), args)
    return re.sub(r"(\d+)-1\b", lambda m: str(int(m[1]) - 1), text)


REFUSALS = read_refusals()


@pytest.mark.parametrize("identifier, name, changes, text", REFUSALS,
                         ids=[case[1] for case in REFUSALS])
def test_refusals_are_the_modules(identifier, name, changes, text):
    args = python_call(changes)
    if args is None:
        pytest.skip("no counterpart in Python's call")
    wrong_type = identifier == "kelvara:notRealDouble"
    with pytest.raises(kelvara.KelvaraError) as refused:
        kelvara.learn(**args)
    assert refused.value.identifier == identifier
    assert isinstance(refused.value, TypeError) == wrong_type
    assert isinstance(refused.value, ValueError)
    # {c+1} counts the appended row; the appended row is the table's last.
    assert expand_in_python(text, args) in str(refused.value)


def test_display_of_another_type_is_a_type_error():
    C, G = random_problem()
    with pytest.raises(TypeError) as refused:
        kelvara.learn(C, G, 1e-3, 1.0, 1e5, display=2)
    assert refused.value.identifier == "kelvara:badOption"


def test_warnings_are_the_modules():
    C, G = random_problem()
    ignored = np.vstack([C, [0, 1, 0.5, 1.0], [1, 2, -0.5, 1.0]])
    with pytest.warns(kelvara.IgnoredConstraintWarning) as caught:
        kelvara.learn(ignored, G, 1e-3, 1.0, 1e5, display="off")
    message = str(caught[0].message)
    assert f"Row {len(C)} of C (and 1 more) has direction 0.5" in message
    unused = np.vstack([G, G[:1] * np.inf])
    with pytest.warns(kelvara.NonFiniteWarning, match=rf"G\[{len(G)}, 0\]"):
        kelvara.learn(C, unused, 1e-3, 1.0, 1e5, display="off")


# ---- The GIL, threads and Ctrl-C ----

def long_problem():
    C, G = random_problem(n=400, r=96, c=400, seed=11)
    return C, G, 0.0, 1.0, 4e4   # about a second of projections


def test_other_threads_run_during_a_run():
    C, G, thresh, gamma, max_iters = long_problem()
    # With the GIL held for the whole run the counter could not tick at all.
    assert ticks_during(lambda: kelvara.learn(C, G, thresh, gamma, max_iters,
                                              display="off")) > 20


def test_calls_from_several_threads_give_the_bits_of_one_call():
    problems = [random_problem(n=80, r=16, c=500, seed=s) for s in range(6)]
    expected = [kelvara.learn(C, G, 1e-6, 1.0, 1e6, display="off") for C, G in problems]
    results = [None] * len(problems)

    def run(k):
        C, G = problems[k]
        results[k] = kelvara.learn(C, G, 1e-6, 1.0, 1e6, display="off")

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(problems))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        for a, b in zip(got[:3], want[:3]):
            assert np.array_equal(bits(a), bits(b))


CTRL_C_CHILD = r"""
import sys, time, tracemalloc
import numpy as np
import kelvara
rng = np.random.default_rng(4)
n, r, c = 500, 128, 2000
G = np.asfortranarray(rng.standard_normal((n, r)))
i = rng.integers(0, n, c); j = (i + rng.integers(1, n, c)) % n
d = ((G[i] - G[j]) ** 2).sum(axis=1)
C = np.column_stack([i, j, np.where(np.arange(c) % 2, 1.0, -1.0), d])
small = C[:50], G
first = kelvara.learn(*small, 1e-6, 1.0, 2e4, display="off")
for attempt in range(3):
    print("running", flush=True)
    try:
        kelvara.learn(C, G, 0.0, 1.0, 1e12, display="off")
        print("not interrupted", flush=True)
        sys.exit(1)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
again = kelvara.learn(*small, 1e-6, 1.0, 2e4, display="off")
same = all(np.array_equal(a.view(np.uint64), b.view(np.uint64)) for a, b in zip(first[:3], again[:3]))
print("same bits" if same else "other bits", flush=True)
"""


LEAK_CHILD = r"""
import os, signal, threading
import numpy as np
import kelvara
rng = np.random.default_rng(4)
n, r, c = 2000, 200, 5000
G = np.asfortranarray(rng.standard_normal((n, r)))
i = rng.integers(0, n, c); j = (i + rng.integers(1, n, c)) % n
C = np.column_stack([i, j, np.where(np.arange(c) % 2, 1.0, -1.0), np.ones(c)])

def interrupted_run():
    threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        kelvara.learn(C, G, 0.0, 1.0, 1e12, display="off")
    except KeyboardInterrupt:
        return
    raise SystemExit("not interrupted")

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

for _ in range(5):
    interrupted_run()
before = resident()
for _ in range(40):
    interrupted_run()
print(resident() - before)
"""


def test_interrupted_runs_leak_nothing():
    # Each run holds some 4 MB of outputs and working storage (r = 200, n = 2000).
    done = subprocess.run([sys.executable, "-c", LEAK_CHILD], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 8e6


def test_ctrl_c_ends_a_run_within_half_a_second():
    delays, _, last = interrupt_child(CTRL_C_CHILD, [], 3, 0.5)
    assert last == "same bits"
    assert max(delays) < 0.5, delays
"""What the Python tests share: paths from the build (set by
tests/python/CMakeLists.txt), the golden files, and running Octave."""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
import pytest

SOURCE_DIR = os.environ.get("KELVARA_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
OCTAVE_CLI = os.environ.get("KELVARA_OCTAVE_CLI", "")
OCTAVE_DIR = os.environ.get("KELVARA_OCTAVE_DIR", "")
GOLDEN_DIR = os.path.join(SOURCE_DIR, "tests", "golden")
DATA_DIR = os.path.join(SOURCE_DIR, "data")

needs_octave = pytest.mark.skipif(
    not (OCTAVE_CLI and os.path.exists(os.path.join(OCTAVE_DIR, "kelvara_mex.mex"))),
    reason="the Octave module of this build is not there")


def load_data(name):
    """X, y of a data set in data/ (the toolbox's kelvara_data files), or of
    scikit-learn's copies of Digits (8x8) and breast cancer."""
    if name in ("digits", "cancer"):
        from sklearn.datasets import load_breast_cancer, load_digits
        X, y = (load_digits if name == "digits" else load_breast_cancer)(return_X_y=True)
        return X.astype(np.float64), y.astype(np.float64)
    path = os.path.join(DATA_DIR, {"iris": "iris.csv", "wine": "wine_data.csv"}[name])
    values = np.loadtxt(path, delimiter=",", skiprows=1)
    return values[:, :-1], values[:, -1]


def random_problem(n=60, r=12, c=150, seed=3):
    """A sound problem: distinct random rows of G, pairs of distinct points."""
    rng = np.random.default_rng(seed)
    G = np.asfortranarray(rng.standard_normal((n, r)))
    i = rng.integers(0, n, c)
    j = (i + rng.integers(1, n, c)) % n
    direction = np.where(rng.random(c) < 0.5, 1.0, -1.0)
    d = ((G[i] - G[j]) ** 2).sum(axis=1)
    bound = np.where(direction > 0, 0.5 * d, 2.0 * d)
    return np.column_stack([i, j, direction, bound]), G


def read_golden(path):
    """A golden file: its arrays (column-major, as hex bit patterns) and the
    console text as the module prints it (refreshes print nothing)."""
    arrays, text = {}, []
    with open(path) as f:
        lines = f.read().splitlines()
    k = 0
    while k < len(lines):
        line = lines[k]
        k += 1
        if line.startswith("#") or line == "refresh":
            continue
        if line.startswith("text "):
            text.append(line[5:] + "\n")
            continue
        name, rows, cols = line.split()
        rows, cols = int(rows), int(cols)
        columns = []
        for _ in range(cols):
            words = lines[k].split()
            k += 1
            columns.append([struct.unpack(">d", bytes.fromhex(w))[0] for w in words])
        arrays[name] = np.array(columns, dtype=np.float64).T.reshape(rows, cols)
    return arrays, "".join(text)


def without_timing(text):
    """The console text without its timing line, and how many there were."""
    lines = text.splitlines(keepends=True)
    kept = [l for l in lines if not l.startswith("total time taken in C++ =")]
    return "".join(kept), len(lines) - len(kept)


def bits(a):
    return np.ascontiguousarray(np.asarray(a, dtype=np.float64)).view(np.uint64)


def run_octave(script, arrays, outputs, paths=()):
    """Runs `script` in octave-cli with the module (and `paths`) on the path, the
    arrays given as variables; returns the variables named in `outputs`, read
    back bit for bit, and the text Octave printed."""
    folder = tempfile.mkdtemp(prefix="kelvara-octave-")
    try:
        loads = []
        for name, value in arrays.items():
            value = np.asarray(value, dtype=np.float64)
            if value.ndim < 2:
                value = value.reshape(-1, 1)
            path = os.path.join(folder, name + ".bin")
            value.ravel(order="F").tofile(path)
            loads.append(f"fid = fopen('{path}', 'r'); {name} = reshape(fread(fid, Inf, "
                         f"'double'), {value.shape[0]}, {value.shape[1]}); fclose(fid);")
        saves = []
        for name in outputs:
            path = os.path.join(folder, name + ".out")
            saves.append(f"fid = fopen('{path}', 'w'); fwrite(fid, size({name}), 'double'); "
                         f"fwrite(fid, double({name}), 'double'); fclose(fid);")
        code = "\n".join(loads + [script] + saves)
        with open(os.path.join(folder, "run_case.m"), "w") as f:
            f.write(code + "\n")
        command = [OCTAVE_CLI, "--no-gui", "--norc", "--no-history", "--no-window-system",
                   "--path", OCTAVE_DIR] + [a for p in paths for a in ("--path", p)] + \
                  ["--path", folder, "--eval", "run_case"]
        done = subprocess.run(command, capture_output=True, text=True, cwd=folder, timeout=600)
        if done.returncode != 0:
            raise AssertionError(f"Octave failed:\n{done.stdout}\n{done.stderr}")
        results = {}
        for name in outputs:
            data = np.fromfile(os.path.join(folder, name + ".out"), dtype=np.float64)
            rows, cols = int(data[0]), int(data[1])
            results[name] = data[2:].reshape(cols, rows).T
        return results, done.stdout
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---- The GIL and Ctrl-C ----

def ticks_during(call):
    """How often another thread, ticking every millisecond, ran during `call`:
    none at all if the call held the GIL throughout."""
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    start = time.perf_counter()
    try:
        call()
    finally:
        done.set()
        counter.join()
    return len([t for t in ticks if t > start])


def interrupt_child(script, args, stages, wait):
    """Runs `script` in a child interpreter that prints "running" before each of
    `stages` long calls and "interrupted <time.monotonic()> ..." when Ctrl-C
    ends one; sends SIGINT `wait` seconds into each. Returns the delays from
    each signal to its line, the words after them, and the child's last line."""
    child = subprocess.Popen([sys.executable, "-c", script] + list(args), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        delays, rest = [], []
        for _ in range(stages):
            assert child.stdout.readline().strip() == "running", child.stderr.read()
            time.sleep(wait)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            words = child.stdout.readline().split()
            assert words and words[0] == "interrupted", child.stderr.read()
            delays.append(float(words[1]) - sent)
            rest.append(words[2:])
        last = child.stdout.readline().strip()
        assert child.wait(timeout=60) == 0, child.stderr.read()
        return delays, rest, last
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


# ---- Installs as a user makes them ----

def offline_env(home):
    """The environment of a user's shell with `home` as HOME: pip offline and no
    package of this build tree on the path."""
    env = dict(os.environ, HOME=home, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               KELVARA_JOBS="3")
    env.pop("PYTHONPATH", None)
    env.pop("VIRTUAL_ENV", None)
    return env


def readme_install_lines(marker):
    """The lines of the shell block of the README's Python section that holds
    `marker` (what it installs: ./python, the wheel, the source archive)."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        section = f.read().split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    blocks = [b for b in re.findall(r"```sh\n(.*?)```", section, re.S) if marker in b]
    assert len(blocks) == 1, f"not one ```sh block with {marker} in the README's Python section"
    return [line for line in blocks[0].splitlines() if line.strip()]


def run_lines(lines, cwd, env):
    """Runs each line as a shell would, failing on the first that fails;
    returns their outputs."""
    outputs = []
    for line in lines:
        done = subprocess.run(["bash", "-c", line], capture_output=True, text=True, env=env,
                              cwd=cwd, timeout=900)
        assert done.returncode == 0, f"{line}\n{done.stdout}{done.stderr}"
        outputs.append(done.stdout)
    return outputs

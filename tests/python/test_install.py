"""pip's path: `pip install --no-build-isolation ./python`, offline, into a
temporary folder that is removed afterwards; nothing is written into the
sources."""

import os
import shutil
import subprocess
import sys
import tempfile

from conftest import SOURCE_DIR


def source_tree_state():
    """Every path under python/ with its modification time."""
    state = {}
    for folder, dirs, files in os.walk(os.path.join(SOURCE_DIR, "python")):
        for name in dirs + files:
            path = os.path.join(folder, name)
            state[path] = os.stat(path).st_mtime_ns
    return state


def test_pip_installs_a_working_package_offline():
    target = tempfile.mkdtemp(prefix="kelvara-pip-target-")
    before = source_tree_state()
    try:
        env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                   KELVARA_JOBS="3")
        env.pop("PYTHONPATH", None)
        done = subprocess.run(
            [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
             "--no-cache-dir", "--target", target, os.path.join(SOURCE_DIR, "python")],
            capture_output=True, text=True, env=env, cwd=target, timeout=900)
        assert done.returncode == 0, done.stdout + done.stderr
        check = ("import kelvara, numpy as np; "
                 "assert kelvara.__file__.startswith(%r); "
                 "G = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]]); "
                 "C = np.array([[0, 3, 1, 0.5], [1, 2, -1, 4.0]]); "
                 "print(kelvara.learn(C, G, 1e-3, 1.0, 1e5, display='off')[3]['stopped_by'])"
                 % target)
        env = dict(os.environ, PYTHONPATH=target)
        ran = subprocess.run([sys.executable, "-c", check], capture_output=True, text=True,
                             env=env, cwd=target, timeout=120)
        assert ran.stdout.strip() == "threshold", ran.stdout + ran.stderr
    finally:
        shutil.rmtree(target, ignore_errors=True)
    assert source_tree_state() == before

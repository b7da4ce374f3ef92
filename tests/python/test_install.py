"""The README's install lines, run as written: a virtual environment made by
Debian's python3 with the system's packages, and pip's install of ./python
into it, offline, in a home folder of its own that is removed afterwards;
nothing is written into the sources."""

import os
import shutil
import subprocess
import tempfile

from conftest import SOURCE_DIR, offline_env, readme_install_lines, run_lines


def source_tree_state(top=os.path.join(SOURCE_DIR, "python")):
    """Every path under `top` with its modification time."""
    state = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            state[path] = os.stat(path).st_mtime_ns
    return state


def test_the_readme_install_lines_work_as_written():
    lines = readme_install_lines("./python")
    assert any("pip install" in line for line in lines)
    home = tempfile.mkdtemp(prefix="kelvara-readme-home-")
    before = source_tree_state()
    try:
        env = offline_env(home)
        outputs = run_lines(lines, SOURCE_DIR, env)
        import kelvara
        assert outputs[-1].strip() == kelvara.__version__
        installed = subprocess.run(
            [os.path.join(home, "kelvara-env", "bin", "python"), "-c",
             "import kelvara, numpy as np; print(kelvara.__file__); "
             "G = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]]); "
             "C = np.array([[0, 3, 1, 0.5], [1, 2, -1, 4.0]]); "
             "print(kelvara.learn(C, G, 1e-3, 1.0, 1e5, display='off')[3]['stopped_by'])"],
            capture_output=True, text=True, env=env, cwd=home, timeout=120)
        where, stopped = installed.stdout.split()
        assert where.startswith(os.path.join(home, "kelvara-env")), installed.stdout
        assert stopped == "threshold", installed.stdout + installed.stderr
    finally:
        shutil.rmtree(home, ignore_errors=True)
    assert source_tree_state() == before

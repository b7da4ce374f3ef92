"""The README's install lines, run as written: a virtual environment made by
Debian's python3 with the system's packages, and pip's install of ./python
into it, offline, in a home folder of its own that is removed afterwards;
nothing is written into the sources."""

import os
import re
import shutil
import subprocess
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


def readme_install_lines():
    """The shell block of the README's Python section."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        section = f.read().split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"```sh\n(.*?)```", section, re.S)
    assert block, "no ```sh block in the README's Python section"
    return [line for line in block.group(1).splitlines() if line.strip()]


def test_the_readme_install_lines_work_as_written():
    lines = readme_install_lines()
    assert any("pip install" in line for line in lines)
    home = tempfile.mkdtemp(prefix="kelvara-readme-home-")
    before = source_tree_state()
    try:
        env = dict(os.environ, HOME=home, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                   KELVARA_JOBS="3")
        env.pop("PYTHONPATH", None)
        env.pop("VIRTUAL_ENV", None)
        outputs = []
        for line in lines:
            done = subprocess.run(["bash", "-c", line], capture_output=True, text=True, env=env,
                                  cwd=SOURCE_DIR, timeout=900)
            assert done.returncode == 0, f"{line}\n{done.stdout}{done.stderr}"
            outputs.append(done.stdout)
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

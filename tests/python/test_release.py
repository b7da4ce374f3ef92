"""The Python release artefacts as make dist builds them (python3 -m build,
offline): the wheel installed into a fresh virtual environment, the source
archive built on its own away from the repository, the README's lines for
both as written, and the requirements the package declares. Everything in
temporary folders, removed afterwards; nothing is written into the sources."""

import ast
import glob
import os
import platform
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import types

import pytest

from conftest import SOURCE_DIR, offline_env, readme_install_lines, run_lines
from test_install import source_tree_state

# A fit in the installed package, from a folder outside the sources: where the
# package was imported from, and the shape of new points' images.
FIT_SCRIPT = (
    "import kelvara\n"
    "from sklearn.datasets import load_iris\n"
    "X, y = load_iris(return_X_y=True)\n"
    "model = kelvara.MetricLearner(gamma=1.0, standardize=True, random_state=0)\n"
    "print(kelvara.__file__)\n"
    "print(model.fit(X[::2], y[::2]).transform(X[1::2]).shape)\n")

# The distributions that provide the modules the package imports.
DISTRIBUTIONS = {"numpy": "numpy", "scipy": "scipy", "sklearn": "scikit-learn", "dask": "dask"}


@pytest.fixture(scope="module")
def artefacts():
    """The wheel and the source archive, built as make dist builds them."""
    folder = tempfile.mkdtemp(prefix="kelvara-dist-")
    before = source_tree_state()
    try:
        env = offline_env(folder)
        run_lines([f"{sys.executable} -m build --no-isolation --outdir {folder}/dist "
                   f"{SOURCE_DIR}/python"], folder, env)
        wheels = glob.glob(os.path.join(folder, "dist", "*.whl"))
        sdists = glob.glob(os.path.join(folder, "dist", "*.tar.gz"))
        assert len(wheels) == 1 and len(sdists) == 1, os.listdir(os.path.join(folder, "dist"))
        yield types.SimpleNamespace(folder=folder, wheel=wheels[0], sdist=sdists[0],
                                    sources_untouched=source_tree_state() == before)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def home():
    folder = tempfile.mkdtemp(prefix="kelvara-user-home-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def fresh_environment(home):
    """A virtual environment made by Debian's python3 with the system's packages."""
    where = os.path.join(home, "env")
    run_lines([f"/usr/bin/python3 -m venv --system-site-packages {where}"], home,
              offline_env(home))
    return where


def check_fit(env_dir, home):
    done = subprocess.run([os.path.join(env_dir, "bin", "python"), "-c", FIT_SCRIPT],
                          capture_output=True, text=True, env=offline_env(home), cwd=home,
                          timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    where, shape = done.stdout.splitlines()
    assert where.startswith(env_dir), where
    assert shape == "(75, 4)"


def test_building_the_artefacts_writes_nothing_into_the_sources(artefacts):
    assert artefacts.sources_untouched


def test_the_wheel_is_tagged_for_this_interpreter_and_machine(artefacts):
    tag = f"cp{sys.version_info.major}{sys.version_info.minor}"
    name = os.path.basename(artefacts.wheel)
    assert name.endswith(f"-{tag}-{tag}-linux_{platform.machine()}.whl"), name


def test_the_wheel_installs_and_fits_in_a_fresh_environment(artefacts, home):
    env_dir = fresh_environment(home)
    run_lines([f"{env_dir}/bin/pip install {artefacts.wheel}"], home, offline_env(home))
    check_fit(env_dir, home)


def test_the_source_archive_builds_on_its_own(artefacts, home):
    with tarfile.open(artefacts.sdist) as archive:
        archive.extractall(home)
    (unpacked,) = glob.glob(os.path.join(home, "kelvara-*"))
    before = source_tree_state(unpacked)
    env = offline_env(home)
    run_lines([f"/usr/bin/python3 -m pip wheel --no-build-isolation --no-deps "
               f"--wheel-dir {home}/wheels {unpacked}"], home, env)
    assert source_tree_state(unpacked) == before
    (wheel,) = glob.glob(os.path.join(home, "wheels", "*.whl"))
    env_dir = fresh_environment(home)
    run_lines([f"{env_dir}/bin/pip install {wheel}"], home, env)
    check_fit(env_dir, home)


@pytest.mark.parametrize("artefact", [".whl", ".tar.gz"])
def test_the_readme_release_install_lines_work_as_written(artefacts, home, artefact):
    # As a user has them: the release's files in the folder the lines run in.
    for path in (artefacts.wheel, artefacts.sdist):
        shutil.copy(path, home)
    outputs = run_lines(readme_install_lines(artefact), home, offline_env(home))
    with open(os.path.join(SOURCE_DIR, "python", "kelvara", "__init__.py")) as f:
        assert f'__version__ = "{outputs[-1].strip()}"' in f.read()
    check_fit(os.path.join(home, "kelvara-env"), home)


def imported_distributions(package_dir):
    """The distributions providing the modules the package's files import,
    beyond Python's own."""
    names = set()
    for path in glob.glob(os.path.join(package_dir, "*.py")):
        with open(path, encoding="utf-8") as f:
            tree = ast.parse(f.read())
        for node in ast.walk(tree):
            if isinstance(node, ast.Import):
                names.update(alias.name.split(".")[0] for alias in node.names)
            elif isinstance(node, ast.ImportFrom) and node.level == 0:
                names.add(node.module.split(".")[0])
    return {DISTRIBUTIONS[n] for n in names - set(sys.stdlib_module_names)}


def test_the_wheel_declares_what_the_package_imports(artefacts, home):
    env_dir = fresh_environment(home)
    run_lines([f"{env_dir}/bin/pip install {artefacts.wheel}"], home, offline_env(home))
    done = subprocess.run(
        [os.path.join(env_dir, "bin", "python"), "-c",
         "import importlib.metadata as m, os, kelvara\n"
         "print(os.path.dirname(kelvara.__file__))\n"
         "print(m.metadata('kelvara')['Requires-Python'])\n"
         "for r in m.requires('kelvara'): print(r)"],
        capture_output=True, text=True, env=offline_env(home), cwd=home, timeout=120)
    assert done.returncode == 0, done.stderr
    package_dir, python, *requirements = done.stdout.splitlines()
    assert python.startswith(">=")
    declared = {re.match(r"[\w.-]+", r).group() for r in requirements}
    assert all(">=" in r for r in requirements), requirements
    assert declared == imported_distributions(package_dir)

"""Builds the package with the project's CMake build, the one build path of the
extension (the same sources and flag table as every other product).

    pip install --no-build-isolation ./python
    python3 -m build --no-isolation --outdir DIR python    # the wheel and the sdist

The source archive holds this folder's files at its top and, in project/, the
part of the project the extension is built from, so that it builds on its own.
Everything the build writes goes to a temporary folder, removed at the end:
nothing is written into the source tree. KELVARA_JOBS sets the build's parallel
jobs (default 3).
"""

import atexit
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))
# The project: beside this folder in the repository, in project/ of the source archive.
ARCHIVED_PROJECT = os.path.join(HERE, "project")
ROOT = ARCHIVED_PROJECT if os.path.isdir(ARCHIVED_PROJECT) else os.path.dirname(HERE)
# What the source archive carries beyond the Python files setuptools finds.
OWN_BUILD_FILES = ("CMakeLists.txt", "src")
PROJECT_FILES = ("CMakeLists.txt", "LICENSE", "cmake", "kernels", "solver", "pipeline", "gateway")
WORK = tempfile.mkdtemp(prefix="kelvara-pip-")
atexit.register(shutil.rmtree, WORK, True)


def version():
    with open(os.path.join(HERE, "kelvara", "__init__.py"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("__version__"):
                return line.split('"')[1]
    raise RuntimeError("no __version__ in kelvara/__init__.py")


class CMakeBuild(build_ext):
    """Builds the CMake target kelvara_python and places its module."""

    def build_extension(self, ext):
        tree = os.path.join(WORK, "cmake")
        subprocess.check_call(["cmake", "-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                               f"-DKELVARA_PYTHON_SOURCE_DIR={HERE}",
                               f"-DPython3_EXECUTABLE={sys.executable}", "-DKELVARA_TESTS=OFF"])
        subprocess.check_call(["cmake", "--build", tree, "--target", "kelvara_python", "-j",
                               os.environ.get("KELVARA_JOBS", "3")])
        built = glob.glob(os.path.join(tree, "python", "kelvara", "_core*"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build made {built}, not one module kelvara._core")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


def copy_into(source, target):
    if os.path.isdir(source):
        shutil.copytree(source, target, ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
    else:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)


class SourceArchive(sdist):
    """The source archive, with the C++ sources and CMake files the build needs,
    staged in the temporary folder rather than beside the sources."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        for name in OWN_BUILD_FILES:
            copy_into(os.path.join(HERE, name), os.path.join(base_dir, name))
        for name in PROJECT_FILES:
            copy_into(os.path.join(ROOT, name), os.path.join(base_dir, "project", name))
        copy_into(os.path.join(ROOT, "LICENSE"), os.path.join(base_dir, "LICENSE"))

    def make_distribution(self):
        name = self.distribution.get_fullname()
        stage = os.path.join(WORK, "sdist")
        # No hard links to the sources: setuptools rewrites files in the tree.
        with self._remove_os_link():
            self.make_release_tree(os.path.join(stage, name), self.filelist.files)
        self.archive_files = []
        for fmt in self.formats:
            archive = self.make_archive(os.path.join(os.path.abspath(self.dist_dir), name), fmt,
                                        root_dir=stage, base_dir=name, owner=self.owner,
                                        group=self.group)
            self.archive_files.append(archive)
            self.distribution.dist_files.append(("sdist", "", archive))


setup(
    name="kelvara",
    version=version(),
    description="Metric and kernel learning from pairwise constraints, "
                "bit for bit the same as kelvara's MATLAB and Octave toolbox",
    license="MIT",
    packages=["kelvara"],
    ext_modules=[Extension("kelvara._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild, "sdist": SourceArchive},
    # The oldest versions it is tested with: Debian bookworm's. kelvara.learn needs
    # NumPy alone; MetricLearner needs scikit-learn (its fit is the core's).
    # kelvara.dask maps and searches with MetricLearner on Dask arrays;
    # load_model and save_model read and write MAT files through SciPy.
    python_requires=">=3.11",
    install_requires=["numpy>=1.24.2"],
    extras_require={"estimator": ["scikit-learn>=1.2.1"],
                    "dask": ["dask>=2022.12.1", "scikit-learn>=1.2.1"],
                    "mat": ["scipy>=1.10.1", "scikit-learn>=1.2.1"]},
    options={"build": {"build_base": os.path.join(WORK, "build")},
             "egg_info": {"egg_base": WORK},
             "bdist_wheel": {"bdist_dir": os.path.join(WORK, "bdist")}},
    zip_safe=False,
)

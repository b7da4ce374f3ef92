"""Builds the package with the project's CMake build, the one build path of the
extension (the same sources and flag table as every other product).

    pip install --no-build-isolation ./python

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

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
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
                               f"-DPython3_EXECUTABLE={sys.executable}", "-DKELVARA_TESTS=OFF"])
        subprocess.check_call(["cmake", "--build", tree, "--target", "kelvara_python", "-j",
                               os.environ.get("KELVARA_JOBS", "3")])
        built = glob.glob(os.path.join(tree, "python", "kelvara", "_core*"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build made {built}, not one module kelvara._core")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    name="kelvara",
    version=version(),
    description="Metric and kernel learning from pairwise constraints, "
                "bit for bit the same as kelvara's MATLAB and Octave toolbox",
    license="MIT",
    packages=["kelvara"],
    ext_modules=[Extension("kelvara._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.8",
    install_requires=["numpy"],
    extras_require={"estimator": ["scikit-learn"]},
    options={"build": {"build_base": os.path.join(WORK, "build")},
             "egg_info": {"egg_base": WORK},
             "bdist_wheel": {"bdist_dir": os.path.join(WORK, "bdist")}},
    zip_safe=False,
)

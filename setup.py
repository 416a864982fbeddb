"""Builds the ldwarp package with the project's CMake build: the extension module _ldwarp and the
effect module it loads go into the package folder beside __init__.py, its stub and py.typed.

LDWARP_CMAKE_BUILD_DIR names a configured build tree to build in (and reuse: the package test
gives the tree it runs in); without it a Release tree under the build folder of this run is
configured. CMAKE_BUILD_PARALLEL_LEVEL sets the jobs of the build (default 6)."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.environ.get("LDWARP_CMAKE_BUILD_DIR") or os.path.join(
            os.path.abspath(self.build_temp), "cmake")
        if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            subprocess.check_call(
                ["cmake", "-S", ROOT, "-B", build_dir, *generator, "-DCMAKE_BUILD_TYPE=Release",
                 "-DLDW_BUILD_TESTS=OFF", "-DLDW_BUILD_BENCH=OFF",
                 f"-DPython_EXECUTABLE={sys.executable}"])
        env = dict(os.environ)
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "6")
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "ldwarp_python"],
                              env=env)
        built = os.path.join(build_dir, "python", "ldwarp")
        [module] = [f for f in os.listdir(built) if f.startswith("_ldwarp.") and f.endswith(".so")]
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, module), target)
        # The effect module and its property list in the package folder, where the extension
        # module looks first.
        for f in ("zev_classic_ld.so", "zev_classic_ld.pipl"):
            shutil.copyfile(os.path.join(build_dir, "bin", f),
                            os.path.join(os.path.dirname(target), f))


# setuptools' own files go under the build folder, never beside the sources.
work = os.path.join(os.environ.get("LDWARP_CMAKE_BUILD_DIR") or os.path.join(ROOT, "build"),
                    "python-package")
os.makedirs(work, exist_ok=True)

setup(
    version=project_version(),
    packages=["ldwarp"],
    package_dir={"ldwarp": "python/ldwarp"},
    package_data={"ldwarp": ["__init__.pyi", "py.typed", "zev_classic_ld.so",
                             "zev_classic_ld.pipl"]},
    ext_modules=[Extension("ldwarp._ldwarp", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": work}, "egg_info": {"egg_base": work}},
    zip_safe=False,
)

#!/usr/bin/env python3
"""`pip install --no-build-isolation .` into a fresh prefix and `pip wheel` of the source tree, as
a studio pipeline installs the package: the package folder holds the extension module, the effect
module, the stub and py.typed; it imports and renders from another working folder; and a type
checker finds its stub from the install (mypy --strict fails a wrong use, passes a right one).

  pip_install_check.py --source SRC --build BUILD --work DIR

BUILD is a configured build tree that setup.py builds in (LDWARP_CMAKE_BUILD_DIR), so that the
check does not build the project a second time."""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import zipfile

PACKAGE_FILES = {"__init__.py", "__init__.pyi", "py.typed", "zev_classic_ld.so",
                 "zev_classic_ld.pipl"}

USE = """
import numpy as np
import ldwarp

lens = ldwarp.Lens({"Distortion": {1001: 0.1, 1100: 0.12}})
warp = ldwarp.Warp(lens, 8, 6, frame=1050)
flat = warp(np.zeros((6, 8, 4), np.float32))
shape: tuple[int, ...] = flat.shape
"""
MISUSE = USE + "count: int = ldwarp.render(np.zeros((6, 8), np.uint8), lens)\n"

RENDER = """
import os, sys
import numpy as np
import ldwarp
site = sys.argv[1]
assert os.path.realpath(ldwarp.__file__).startswith(os.path.realpath(site)), ldwarp.__file__
assert os.path.dirname(ldwarp.effect_module()) == os.path.dirname(ldwarp.__file__), \\
    ldwarp.effect_module()
image = np.arange(5 * 7 * 4, dtype=np.uint8).reshape(5, 7, 4)
assert np.array_equal(ldwarp.render(image, ldwarp.Lens(), alpha="straight"), image)
assert ldwarp.render(image, ldwarp.Lens(Distortion=0.2)).shape == image.shape
"""


def run(*args, env=None, cwd=None, expect=0):
    p = subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True)
    if p.returncode != expect:
        sys.exit(f"{' '.join(args)}: exit {p.returncode}, not {expect}\n{p.stdout}\n{p.stderr}")
    return p


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--source", required=True)
    a.add_argument("--build", required=True)
    a.add_argument("--work", required=True)
    o = a.parse_args()
    shutil.rmtree(o.work, ignore_errors=True)
    prefix, wheels, elsewhere = (os.path.join(o.work, d) for d in ("prefix", "wheels", "elsewhere"))
    for d in (wheels, elsewhere):
        os.makedirs(d)
    env = dict(os.environ, LDWARP_CMAKE_BUILD_DIR=o.build, PIP_NO_CACHE_DIR="1",
               PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INDEX="1")
    env.pop("PYTHONPATH", None)
    pip = [sys.executable, "-m", "pip"]
    run(*pip, "install", "--no-build-isolation", "--no-deps", "--prefix", prefix, o.source,
        env=env, cwd=elsewhere)
    [init] = glob.glob(os.path.join(prefix, "**", "ldwarp", "__init__.py"), recursive=True)
    package = os.path.dirname(init)
    missing = PACKAGE_FILES - set(os.listdir(package))
    if missing or not glob.glob(os.path.join(package, "_ldwarp.*.so")):
        sys.exit(f"the installed package {package} lacks {sorted(missing) or '_ldwarp'}")

    site = os.path.dirname(package)
    checked = dict(env, PYTHONPATH=site)
    run(sys.executable, "-c", RENDER, site, env=checked, cwd=elsewhere)
    for name, text, expect in (("use.py", USE, 0), ("misuse.py", MISUSE, 1)):
        with open(os.path.join(elsewhere, name), "w") as f:
            f.write(text)
        p = run(sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                "--cache-dir", os.devnull, name, env=checked, cwd=elsewhere, expect=expect)
        if expect and "Incompatible types in assignment" not in p.stdout:
            sys.exit(f"mypy found another fault in {name}:\n{p.stdout}")

    run(*pip, "wheel", "--no-build-isolation", "--no-deps", "-w", wheels, o.source, env=env,
        cwd=elsewhere)
    [wheel] = glob.glob(os.path.join(wheels, "ldwarp-*.whl"))
    names = {n for n in zipfile.ZipFile(wheel).namelist() if n.startswith("ldwarp/")}
    if {"ldwarp/" + f for f in PACKAGE_FILES} - names:
        sys.exit(f"the wheel {wheel} holds {sorted(names)}")
    print(f"installed {package}; wheel {os.path.basename(wheel)}")


if __name__ == "__main__":
    main()

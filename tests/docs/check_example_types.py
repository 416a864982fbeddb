#!/usr/bin/env python3
"""Type-checks the Python examples of README.md and docs/*.md (every ```python block, runnable or
not) with mypy --strict against the built package's stub, so that what the docs show is what the
stub allows. OpenImageIO, which has no types of its own, is taken as untyped.

  check_example_types.py --root SRC --pythonpath DIR [FILE...]
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_examples import find_examples  # noqa: E402

CONFIG = """[mypy]
strict = True
[mypy-OpenImageIO.*]
ignore_missing_imports = True
"""


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--root", required=True)
    a.add_argument("--pythonpath", required=True)
    a.add_argument("files", nargs="*")
    o = a.parse_args()
    files = o.files or [os.path.join(o.root, "README.md")] + sorted(
        glob.glob(os.path.join(o.root, "docs", "*.md")))
    with tempfile.TemporaryDirectory() as work:
        checked, names = [], {}
        for path in files:
            shown = os.path.relpath(path, o.root)
            with open(path, encoding="utf-8") as f:
                lines = f.read().split("\n")
            fence = 0
            for i, line in enumerate(lines):
                if line.lstrip().startswith("```python") and fence == 0:
                    fence = i + 1
                    body = []
                elif line.lstrip().startswith("```") and fence:
                    # The block at its own lines, so that mypy's line numbers are the file's.
                    name = f"example_{len(checked)}.py"
                    with open(os.path.join(work, name), "w") as f:
                        f.write("\n" * fence + "\n".join(body) + "\n")
                    checked.append(name)
                    names[name] = shown
                    fence = 0
                elif fence:
                    body.append(line)
        with open(os.path.join(work, "mypy.ini"), "w") as f:
            f.write(CONFIG)
        env = dict(os.environ, PYTHONPATH=os.path.abspath(o.pythonpath))
        p = subprocess.run([sys.executable, "-m", "mypy", "--config-file", "mypy.ini",
                            "--no-incremental", "--cache-dir", os.devnull, *checked],
                           cwd=work, env=env, capture_output=True, text=True)
        out = p.stdout
        for name, shown in names.items():
            out = out.replace(name + ":", shown + ":")
        print(out, end="")
        print(p.stderr, end="", file=sys.stderr)
        return p.returncode


if __name__ == "__main__":
    sys.exit(main())

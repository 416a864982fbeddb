#!/usr/bin/env python3
"""Runs the examples of README.md and docs/*.md that are marked runnable, so that they cannot rot.

A fenced block whose info string is `sh run` (or `bash run`) or `python run` is an example to run.
Each runs on its own, in a fresh temporary folder that holds the demo's plate.png and lens.json,
the plate as plate.exr (float), and the sequences plate.1001.png-plate.1100.png,
plate.1001.exr-plate.1100.exr and cg.1001.exr-cg.1100.exr (hard links of those two), with the built
ldwarp first on the PATH and the built Python module on the PYTHONPATH. Shell blocks run under
bash -e -u -o pipefail, Python blocks under the interpreter the module is built for. Every block's
lines keep their line numbers in the file, so a failure is reported as FILE:LINE of the command or
statement that failed, with what the block printed.

  run_examples.py --root SRC --ldwarp EXE [--python PY --pythonpath DIR] [FILE...]

Without FILEs it reads README.md and docs/*.md under SRC. --expect-marked-failures turns the run
around for the runner's own test: it passes when exactly the lines that end in the comment
`# <- fails` fail (those of blocks it skips excepted).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})\s*(.*)$")
LANGUAGES = {"sh": "sh", "bash": "sh", "python": "python"}
TIMEOUT_SECONDS = 300
FAILS_HERE = "# <- fails"
FRAMES = range(1001, 1101)


class Example:
    def __init__(self, path, shown, fence_line, language, text):
        self.path = path  # the file to read
        self.shown = shown  # its name in reports
        self.fence_line = fence_line  # 1-based line of the opening fence
        self.language = language
        self.text = text

    def where(self, line=None):
        return f"{self.shown}:{line if line is not None else self.fence_line}"


def find_examples(path, shown):
    """The runnable blocks of one Markdown file; errors for a marked block that cannot run."""
    examples, errors = [], []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        fence, info = m.group(1), m.group(2).split()
        start = i
        i += 1
        body = []
        closing = re.compile(r"^ {0,3}" + re.escape(fence[0]) + "{" + str(len(fence)) + r",}\s*$")
        while i < len(lines) and not closing.match(lines[i]):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            errors.append(f"{shown}:{start + 1}: the block is never closed")
        i += 1
        if "run" not in info[1:]:
            continue
        language = LANGUAGES.get(info[0]) if info else None
        if language is None:
            errors.append(f"{shown}:{start + 1}: a runnable block must be sh, bash or python, "
                          f"not {' '.join(info)!r}")
            continue
        examples.append(Example(path, shown, start + 1, language, "\n".join(body) + "\n"))
    return examples, errors


def make_fixture(folder, demo, ldwarp):
    """The files every example may use; the sequences are hard links of the plate."""
    for name in ("plate.png", "lens.json"):
        shutil.copyfile(os.path.join(demo, name), os.path.join(folder, name))
    # The default lens is the identity: the plate itself, as float.
    subprocess.run([ldwarp, "render", "plate.png", "plate.exr", "-d", "float", "-q"], cwd=folder,
                   check=True)
    for frame in FRAMES:
        for source, name in (("plate.png", f"plate.{frame}.png"), ("plate.exr", f"plate.{frame}.exr"),
                             ("plate.exr", f"cg.{frame}.exr")):
            os.link(os.path.join(folder, source), os.path.join(folder, name))


def linked_copy(fixture, folder):
    os.makedirs(folder)
    for name in os.listdir(fixture):
        os.link(os.path.join(fixture, name), os.path.join(folder, name))


def run_example(example, folder, env, python, failed_at_file):
    """Runs one block in `folder`; returns None, or (line, status, output) for a failure."""
    if example.language == "sh":
        # Line 1 sets the shell up; the block starts on the line after its fence, as in the file.
        # $0 is the file's name, so that the shell's own messages name it too.
        header = ("set -Eeuo pipefail; "
                  "trap 'echo \"$LINENO $?\" > \"$DOCS_FAILED_AT\"' ERR")
        command = ["bash", "-c", header + "\n" * example.fence_line + example.text, example.shown]
        stdin = ""
    else:
        # Compiled under the file's name, so that a traceback names the file's own lines.
        runner = ("import sys\n"
                  "code = compile(sys.stdin.read(), sys.argv[1], 'exec')\n"
                  "exec(code, {'__name__': '__main__'})\n")
        command = [python, "-X", "faulthandler", "-c", runner, example.shown]
        stdin = "\n" * example.fence_line + example.text
    env = dict(env, DOCS_FAILED_AT=failed_at_file)
    if os.path.exists(failed_at_file):
        os.remove(failed_at_file)
    try:
        done = subprocess.run(command, cwd=folder, env=env, text=True, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired as e:
        output = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return example.fence_line, f"timed out after {TIMEOUT_SECONDS} s", output
    if done.returncode == 0:
        return None
    line = failing_line(example, done.stdout, failed_at_file)
    status = (f"killed by signal {-done.returncode}" if done.returncode < 0
              else f"exit status {done.returncode}")
    return line, status, done.stdout


def failing_line(example, output, failed_at_file):
    """The line of the file that failed: the shell's ERR trap, a traceback's last frame in the
    file, a shell message naming a line, or else the fence."""
    if example.language == "sh" and os.path.exists(failed_at_file):
        with open(failed_at_file) as f:
            fields = f.read().split()
        if fields:
            return int(fields[0])
    pattern = (r'File "' + re.escape(example.shown) + r'", line (\d+)' if example.language == "python"
               else "^" + re.escape(example.shown) + r": line (\d+):")
    found = re.findall(pattern, output, re.MULTILINE)
    return int(found[-1]) if found else example.fence_line


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--ldwarp", required=True, help="the built ldwarp")
    parser.add_argument("--python", help="the interpreter of the built Python module")
    parser.add_argument("--pythonpath", help="the folder of the built Python module")
    parser.add_argument("--expect-marked-failures", action="store_true",
                        help=f"pass when exactly the lines ending in {FAILS_HERE!r} fail")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    root = os.path.abspath(args.root)
    files = args.files or [os.path.join(root, "README.md")] + sorted(
        os.path.join(root, "docs", n) for n in os.listdir(os.path.join(root, "docs"))
        if n.endswith(".md"))
    examples, errors = [], []
    for path in files:
        path = os.path.abspath(path)
        shown = os.path.relpath(path, root) if path.startswith(root + os.sep) else os.path.basename(path)
        found, bad = find_examples(path, shown)
        examples += found
        errors += bad
    for e in errors:
        print(e)
    if errors:
        return 1
    if not examples:
        print("no runnable examples found (fenced blocks marked `sh run` or `python run`)")
        return 1

    ldwarp = os.path.abspath(args.ldwarp)
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(ldwarp) + os.pathsep + env.get("PATH", "")
    if args.pythonpath:
        env["PYTHONPATH"] = os.path.abspath(args.pythonpath) + (
            os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    env["PYTHONDONTWRITEBYTECODE"] = "1"

    work = tempfile.mkdtemp(prefix="ldwarp-docs-")
    failures, kept, expected = [], False, []
    try:
        fixture = os.path.join(work, "fixture")
        os.makedirs(fixture)
        try:
            make_fixture(fixture, os.path.join(root, "tools", "ldwarp", "demo"), ldwarp)
        except (OSError, subprocess.CalledProcessError) as e:
            print(f"cannot make the examples' folder: {e}")
            return 1
        for n, example in enumerate(examples):
            if example.language == "python" and not args.python:
                print(f"{example.where()}: skipped: no Python module in this build")
                continue
            expected += [example.where(example.fence_line + 1 + i)
                         for i, text in enumerate(example.text.split("\n"))
                         if text.rstrip().endswith(FAILS_HERE)]
            folder = os.path.join(work, f"example-{n}")
            linked_copy(fixture, folder)
            began = time.monotonic()
            failure = run_example(example, folder, env, args.python,
                                  os.path.join(work, "failed-at"))
            seconds = time.monotonic() - began
            if failure is None:
                print(f"{example.where()}: {example.language}: ok ({seconds:.1f} s)")
                shutil.rmtree(folder)
                continue
            line, status, output = failure
            failures.append(example.where(line))
            kept = True
            text = example_line(example, line)
            print(f"{example.where(line)}: example failed ({status}){': ' + text if text else ''}")
            kept_note = "" if args.expect_marked_failures else f"; its folder is kept: {folder}"
            print(f"  (the block starts at {example.where()}{kept_note})")
            for out_line in output.rstrip("\n").split("\n")[-40:]:
                print("  | " + out_line)
    finally:
        if not kept:
            shutil.rmtree(work, ignore_errors=True)

    if args.expect_marked_failures:
        shutil.rmtree(work, ignore_errors=True)
        if not expected or sorted(failures) != sorted(expected):
            print(f"expected failures at {sorted(expected)}, got {sorted(failures)}")
            return 1
        print(f"the expected failures, and only those: {sorted(expected)}")
        return 0
    if failures:
        print(f"{len(failures)} of {len(examples)} examples failed: {', '.join(failures)}")
        return 1
    print(f"all {len(examples)} runnable examples passed")
    return 0


def example_line(example, line):
    """The text of the file's line `line`, when it lies in the block."""
    index = line - example.fence_line - 1
    lines = example.text.split("\n")
    return lines[index].strip() if 0 <= index < len(lines) else ""


if __name__ == "__main__":
    sys.exit(main())

"""The library's errors raise the exception of their kind, whatever their text: ValueError for a
bad value, FileNotFoundError, PermissionError, NotADirectoryError and IsADirectoryError with errno,
strerror and filename, OSError for an input that does not decode, MemoryError, RuntimeError for a
failure of the solve. The message is the command line's."""

import errno
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

import numpy as np
import pytest

import ldwarp
from support import cli_error, noise_image, write_image


@pytest.fixture
def files(tmp_path):
    """in.png, an image; damaged.png, not one; plain, a file; folder, a folder."""
    write_image(tmp_path / "in.png", noise_image(6, 8, 3, np.uint8, seed=3))
    (tmp_path / "damaged.png").write_text("not an image")
    (tmp_path / "plain").write_text("a file, not a folder")
    (tmp_path / "folder").mkdir()
    return tmp_path


# name: (the call, the command line that fails the same way, the exception, errno, filename), paths
# relative to the fixture's folder.
CASES = {
    "missing input": (
        lambda d: ldwarp.render_shot(str(d / "none.png"), str(d / "o.png"), None, ldwarp.Lens()),
        lambda d: ("render", str(d / "none.png"), str(d / "o.png")),
        FileNotFoundError, errno.ENOENT, "none.png"),
    "output under a file": (
        lambda d: ldwarp.render_shot(str(d / "in.png"), str(d / "plain/o.png"), None,
                                     ldwarp.Lens()),
        lambda d: ("render", str(d / "in.png"), str(d / "plain/o.png")),
        NotADirectoryError, errno.ENOTDIR, "plain/o.png"),
    "lens file a folder": (
        lambda d: ldwarp.Lens.from_file(str(d / "folder")),
        lambda d: ("render", str(d / "in.png"), str(d / "o.png"), "--lens", str(d / "folder")),
        IsADirectoryError, errno.EISDIR, "folder"),
    "damaged input": (
        lambda d: ldwarp.render_shot(str(d / "damaged.png"), str(d / "o.png"), None,
                                     ldwarp.Lens()),
        lambda d: ("render", str(d / "damaged.png"), str(d / "o.png")),
        OSError, None, None),
    "bad value": (
        lambda d: ldwarp.render_shot(str(d / "in.png"), str(d / "o.png"), None, ldwarp.Lens(),
                                     overscan="5x"),
        lambda d: ("render", str(d / "in.png"), str(d / "o.png"), "--overscan", "5x"),
        ValueError, None, None),
    "too large for memory": (
        lambda d: ldwarp.stmap(999999, 999999, ldwarp.Lens()),
        lambda d: ("stmap", str(d / "o.exr"), "--size", "999999x999999"),
        MemoryError, None, None),
}


@pytest.mark.parametrize("name", CASES)
def test_each_kind_raises_its_exception(exe, files, name):
    call, command, error, errno_value, filename = CASES[name]
    with pytest.raises(Exception) as caught:
        call(files)
    e = caught.value
    assert type(e) is error, f"{type(e).__name__}: {e}"
    message = cli_error(exe, *command(files))
    if errno_value is None:
        assert str(e) == message
        if isinstance(e, OSError):
            assert (e.errno, e.filename) == (None, None)
    else:
        # OSError(errno, message, path): Python sets the attributes, the message is strerror.
        assert (e.errno, e.strerror, e.filename) == (errno_value, message, str(files / filename))
        assert str(e) == f"[Errno {errno_value}] {message}: {str(files / filename)!r}"
    assert not (files / "o.png").exists()


def test_a_fit_the_solver_gives_up_on_raises_runtime_error():
    # Distorted positions far outside any frame: the model's arithmetic overflows at the start.
    undistorted = np.random.default_rng(1).uniform(0, 100, (20, 2))
    with pytest.raises(RuntimeError) as caught:
        ldwarp.solve_points(undistorted * 1e100, undistorted, (100, 100))
    assert type(caught.value) is RuntimeError
    assert str(caught.value).startswith("the fit failed: ")


# Root reads any file: as root, the file is read by a child that runs as nobody.
CHILD = textwrap.dedent("""
    import sys, ldwarp
    try:
        ldwarp.Lens.from_file(sys.argv[1])
    except OSError as e:
        print(type(e).__name__, e.errno, e.filename, sep="\\n")
        print(e.strerror)
""")


def reachable_by_others(path):
    """Whether a user other than the owner may read `path`: every folder above it searchable by
    others and the file readable by them."""
    path = os.path.realpath(path)
    if not os.stat(path).st_mode & 0o004:
        return False
    folder = os.path.dirname(path)
    while True:
        if not os.stat(folder).st_mode & 0o001:
            return False
        parent = os.path.dirname(folder)
        if parent == folder:
            return True
        folder = parent


def test_a_file_that_may_not_be_read_raises_permission_error():
    # A folder of its own in the system's temporary folder, which every user can reach.
    folder = tempfile.mkdtemp(prefix="ldwarp_permission_")
    try:
        os.chmod(folder, 0o755)
        lens = os.path.join(folder, "lens.json")
        with open(lens, "w") as f:
            f.write("{}")
        os.chmod(lens, 0)
        nobody = 65534 if os.geteuid() == 0 else None
        if nobody is not None and not reachable_by_others(ldwarp.__file__):
            pytest.skip("running as root in a build that other users cannot reach "
                        f"({ldwarp.__file__}), so no child can give root up and still load it")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        try:
            child = subprocess.run([sys.executable, "-c", CHILD, lens], env=env, cwd="/",
                                   user=nobody, group=nobody,
                                   extra_groups=None if nobody is None else [],
                                   capture_output=True, text=True, timeout=120)
        except PermissionError:
            pytest.skip("running as root, and a child cannot give root up")
    finally:
        shutil.rmtree(folder)
    assert child.returncode == 0, child.stderr
    kind, errno_value, filename, strerror = child.stdout.splitlines()
    assert (kind, int(errno_value), filename) == ("PermissionError", errno.EACCES, lens)
    assert strerror == f'cannot open lens file "{lens}"'


# Settings that give no image are refused by the library, as its own check; whichever call finds
# them (the lens, its render, a warp), Python sees a ValueError.
@pytest.mark.parametrize("settings", [{"Filmback Width cm": 0}, {"Anamorphic Squeeze": 0},
                                      {"FOV Min": (5, 5), "FOV Max": (5, 5)}])
def test_settings_that_give_no_image_are_value_errors(settings):
    with pytest.raises(ValueError):
        lens = ldwarp.Lens(settings)
        ldwarp.render(np.zeros((8, 8, 4), np.uint8), lens)
        ldwarp.Warp(lens, 8, 8)

"""ldwarp.render_shot: a sequence as `ldwarp render` renders it, with progress, cancellation and the
command line's errors."""

import ast
import errno
import os
import re
import signal
import threading

import numpy as np
import OpenImageIO as oiio
import pytest

import ldwarp
from support import EVERY_COEFFICIENT, cli_error, noise_image, params_of, run, write_image

FRAMES = [1001, 1002, 1003, 1004]


@pytest.fixture
def plates(tmp_path):
    """Four different 8-bit frames, plate.1001.png .. plate.1004.png."""
    folder = tmp_path / "plates"
    folder.mkdir()
    for i, f in enumerate(FRAMES):
        write_image(folder / f"plate.{f}.png", noise_image(12, 15, 4, np.uint8, seed=i))
    return folder


def files_of(folder):
    return sorted(p.name for p in folder.iterdir())


@pytest.mark.parametrize("options, cli", [
    ({}, []),
    ({"per_frame": True, "depth": 16, "data_type": "uint16"},
     ["--per-frame", "--depth", "16", "-d", "uint16"]),
    ({"overscan": "10%", "path": "plain"}, ["--overscan", "10%", "--path", "plain"]),
])
def test_the_files_of_ldwarp_render(exe, tmp_path, plates, lens, options, cli):
    (tmp_path / "py").mkdir()
    (tmp_path / "cli").mkdir()
    written = ldwarp.render_shot(str(plates / "plate.%04d.png"), str(tmp_path / "py/out.####.png"),
                                 "1001-1004", lens, **options)
    assert written == [str(tmp_path / f"py/out.{f}.png") for f in FRAMES]
    run(exe, "render", str(plates / "plate.%04d.png"), str(tmp_path / "cli/out.####.png"),
        "--frames", "1001-1004", "-q", *params_of(EVERY_COEFFICIENT), *cli)
    for f in FRAMES:
        assert (tmp_path / f"py/out.{f}.png").read_bytes() == \
            (tmp_path / f"cli/out.{f}.png").read_bytes()


def write_aov_plate(path, seed):
    """A half-float EXR of R, G, B, A and a "mask" channel, noise in each."""
    pixels = noise_image(12, 15, 5, np.float32, seed)
    spec = oiio.ImageSpec(15, 12, 5, "half")
    spec.channelnames = ("R", "G", "B", "A", "mask")
    spec.alpha_channel = 3
    out = oiio.ImageOutput.create(str(path))
    assert out.open(str(path), spec), oiio.geterror()
    assert out.write_image(pixels), out.geterror()
    out.close()


def pixels_and_compression(path):
    inp = oiio.ImageInput.open(str(path))
    assert inp, oiio.geterror()
    pixels = inp.read_image("float")
    compression = inp.spec().get_string_attribute("compression")
    inp.close()
    return pixels, compression


@pytest.mark.parametrize("options, cli", [
    ({"filter": "bicubic", "compression": "piz"}, ["--filter", "bicubic", "--compression", "piz"]),
    ({"nearest_channels": ["mask"]}, ["--nearest-channels", "mask"]),
])
def test_the_later_options_reach_the_files_as_on_the_command_line(exe, tmp_path, lens, options,
                                                                  cli):
    for f in FRAMES[:2]:
        write_aov_plate(tmp_path / f"plate.{f}.exr", seed=f)
    for name in ("py", "cli", "plain"):
        (tmp_path / name).mkdir()
    plate = str(tmp_path / "plate.%04d.exr")
    ldwarp.render_shot(plate, str(tmp_path / "py/o.%04d.exr"), "1001-1002", lens, **options)
    run(exe, "render", plate, str(tmp_path / "cli/o.%04d.exr"), "--frames", "1001-1002", "-q",
        *params_of(EVERY_COEFFICIENT), *cli)
    ldwarp.render_shot(plate, str(tmp_path / "plain/o.%04d.exr"), "1001-1002", lens)
    for f in FRAMES[:2]:
        py, py_compression = pixels_and_compression(tmp_path / f"py/o.{f}.exr")
        cli_pixels, cli_compression = pixels_and_compression(tmp_path / f"cli/o.{f}.exr")
        plain, plain_compression = pixels_and_compression(tmp_path / f"plain/o.{f}.exr")
        assert np.array_equal(py, cli_pixels) and py_compression == cli_compression
        assert not np.array_equal(py, plain) or py_compression != plain_compression, \
            "the options change the file"


def test_the_keywords_are_the_stubs_and_the_command_lines(exe):
    # The keywords after mode come from the table of render options: the stub must list the same
    # ones, and each is an option of `ldwarp render` by the same name.
    signature = ldwarp.render_shot.__doc__.splitlines()[0]
    keywords = re.findall(r"(\w+): \w+ = ", signature.split("*, ", 1)[1])
    stub = ast.parse(open(os.path.join(os.path.dirname(ldwarp.__file__), "__init__.pyi")).read())
    [shot] = [f for f in stub.body if isinstance(f, ast.FunctionDef) and f.name == "render_shot"]
    assert [a.arg for a in shot.args.kwonlyargs] == keywords
    assert keywords[0] == "mode" and len(keywords) > 1
    flags = run(exe, "render", "--help").stdout
    for k in keywords[1:]:
        assert "--" + k.replace("_", "-") in flags, k


@pytest.mark.parametrize("frames, expected", [
    ([1004, 1002], [1004, 1002]), (1003, [1003]), ("1001-1004x3", [1001, 1004])])
def test_frames_as_lists_numbers_and_texts(tmp_path, plates, lens, frames, expected):
    written = ldwarp.render_shot(str(plates / "plate.%04d.png"), str(tmp_path / "o.%04d.png"),
                                 frames, lens)
    assert written == [str(tmp_path / f"o.{f}.png") for f in expected]


def test_one_image(tmp_path, plates, lens):
    out = tmp_path / "one.png"
    assert ldwarp.render_shot(str(plates / "plate.1001.png"), str(out), None, lens) == [str(out)]
    assert out.exists()


def test_progress_is_called_after_every_frame(tmp_path, plates, lens):
    calls = []
    ldwarp.render_shot(str(plates / "plate.%04d.png"), str(tmp_path / "o.%04d.png"), "1001-1004",
                       lens, lambda done, total: calls.append((done, total)))
    assert calls == [(1, 4), (2, 4), (3, 4), (4, 4)]


class Stop(Exception):
    pass


@pytest.mark.parametrize("raise_in_progress, error", [
    (lambda: (_ for _ in ()).throw(Stop()), Stop),
    (lambda: os.kill(os.getpid(), signal.SIGINT), KeyboardInterrupt),  # Ctrl-C
])
def test_an_exception_or_ctrl_c_stops_the_shot_cleanly(tmp_path, plates, lens, raise_in_progress,
                                                       error):
    out = tmp_path / "out"
    out.mkdir()

    def progress(done, total):
        if done == 1:
            raise_in_progress()

    with pytest.raises(error):
        ldwarp.render_shot(str(plates / "plate.%04d.png"), str(out / "o.%04d.png"), "1001-1004",
                           lens, progress)
    # The first frame, complete, and the frames that were in flight beside it, which land in
    # frame order: the files are the first frames of the shot, with no gap and no temporary file.
    names = files_of(out)
    assert names and names == ["o.%d.png" % (1001 + i) for i in range(len(names))]


def test_ctrl_c_while_the_library_renders(tmp_path, lens):
    # SIGINT from another thread once the first frame is out, while this thread is in the library:
    # the cancel check between frames raises KeyboardInterrupt.
    folder = tmp_path / "long"
    folder.mkdir()
    pixels = noise_image(120, 160, 4, np.uint8, seed=1)
    frames = range(1, 41)
    for f in frames:
        write_image(folder / f"p.{f:04d}.png", pixels)
    out = tmp_path / "out"
    out.mkdir()
    first = threading.Event()
    sender = threading.Thread(target=lambda: first.wait(30) and os.kill(os.getpid(), signal.SIGINT))
    sender.start()
    with pytest.raises(KeyboardInterrupt):
        ldwarp.render_shot(str(folder / "p.%04d.png"), str(out / "o.%04d.png"), list(frames), lens,
                           lambda done, total: first.set())
    sender.join()
    names = files_of(out)
    assert 1 <= len(names) < len(frames)
    assert names == [f"o.{f:04d}.png" for f in frames[:len(names)]]


def test_missing_frames_raise_file_not_found_with_the_command_lines_message(exe, tmp_path, plates,
                                                                           lens):
    args = (str(plates / "plate.%04d.png"), str(tmp_path / "o.%04d.png"))
    with pytest.raises(FileNotFoundError) as e:
        ldwarp.render_shot(*args, "1003-1006", lens)
    assert e.value.strerror == cli_error(exe, "render", *args, "--frames", "1003-1006")
    assert e.value.strerror.startswith("2 input frames are missing: 1005 (")
    # The first of the frames that are missing.
    assert (e.value.errno, e.value.filename) == (errno.ENOENT, str(plates / "plate.1005.png"))


def test_an_unwritable_output_raises_os_error(exe, tmp_path, plates, lens):
    args = (str(plates / "plate.1001.png"), str(tmp_path / "no/such/folder/o.png"))
    with pytest.raises(FileNotFoundError) as e:
        ldwarp.render_shot(*args, None, lens)
    assert e.value.strerror == cli_error(exe, "render", *args)
    assert (e.value.errno, e.value.filename) == (errno.ENOENT, args[1])


@pytest.mark.parametrize("frames, cli", [
    ("1001-", ["--frames", "1001-"]),
    (None, []),                      # a sequence without frames
])
def test_bad_shots_raise_value_error_with_the_command_lines_message(exe, tmp_path, plates, lens,
                                                                    frames, cli):
    args = (str(plates / "plate.%04d.png"), str(tmp_path / "o.%04d.png"))
    with pytest.raises(ValueError) as e:
        ldwarp.render_shot(*args, frames, lens)
    assert str(e.value) == cli_error(exe, "render", *args, *cli)


@pytest.mark.parametrize("kwargs", [{"data_type": "int7"}, {"threads": -1}, {"depth": "12"},
                                    {"filter": "nearest"}, {"path": "fast"}])
def test_bad_options_raise_value_error(tmp_path, plates, lens, kwargs):
    with pytest.raises(ValueError):
        ldwarp.render_shot(str(plates / "plate.1001.png"), str(tmp_path / "o.png"), None, lens,
                           **kwargs)


@pytest.mark.parametrize("kwargs", [{"colour": "red"}, {"threads": "4"}, {"per_frame": "yes"},
                                    {"compression": 3}, {"nearest_channels": "Z"}])
def test_unknown_options_and_wrong_types_raise_type_error(tmp_path, plates, lens, kwargs):
    with pytest.raises(TypeError):
        ldwarp.render_shot(str(plates / "plate.1001.png"), str(tmp_path / "o.png"), None, lens,
                           **kwargs)

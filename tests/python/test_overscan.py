"""ldwarp.overscan and render(overscan="auto"): the measure of `ldwarp overscan --json`, and a
render padded by it."""

import json

import numpy as np
import pytest

import ldwarp
from support import params_of, read_image, run, write_image

OFF_CENTRE = {"Filmback Width cm": 3.6, "Filmback Height cm": 2.025, "Distortion": 0.1,
              "Quartic Distortion": 0.02, "Lens Center Offset x cm": 0.2}


def test_overscan_is_the_command_lines(exe):
    lens = ldwarp.Lens(OFF_CENTRE)
    measured = ldwarp.overscan(lens, 320, 180)
    printed = json.loads(run(exe, "overscan", "--size", "320x180", "--json",
                             *params_of(OFF_CENTRE)).stdout)
    assert measured == printed
    # Off centre to the right: the undistorted frame reaches further out on the left.
    sides = measured["remove"]["overscan_px"]
    assert sides["left"] > sides["right"] > 0
    assert measured["remove"]["auto"]["padding_px"][0] == sides["left"]


def test_render_auto_pads_by_the_measure():
    lens = ldwarp.Lens(OFF_CENTRE)
    plate = np.ones((90, 160, 4), np.float32)
    pad_x, pad_y = ldwarp.overscan(lens, 160, 90)["remove"]["auto"]["padding_px"]
    out = ldwarp.render(plate, lens, overscan="auto")
    assert out.shape == (90 + 2 * pad_y, 160 + 2 * pad_x, 4)
    # Tight: the plate reaches the first column (the longer side) and the first row.
    assert out[:, 0, 3].max() > 0 and out[0, :, 3].max() > 0
    # Applying the distortion pulls the frame in: nothing to pad.
    assert ldwarp.render(plate, lens, mode="apply", overscan="auto").shape == plate.shape


def test_an_animated_lens_is_measured_over_the_frames_asked(tmp_path):
    path = tmp_path / "lens.json"
    path.write_text(json.dumps({"Distortion": {"1": 0.02, "10": 0.15}}))
    lens = ldwarp.Lens.from_file(str(path))
    first = ldwarp.overscan(lens, 200, 100, frames=[1])["remove"]["auto"]["padding_px"]
    last = ldwarp.overscan(lens, 200, 100, frames=[10])["remove"]["auto"]["padding_px"]
    shot = ldwarp.overscan(lens, 200, 100, frames="1-10")["remove"]["auto"]["padding_px"]
    assert first[0] < last[0] and shot == last
    # Without frames: the lens of one image, frame 0 (held at the first key).
    assert ldwarp.overscan(lens, 200, 100)["remove"] == ldwarp.overscan(lens, 200, 100,
                                                                          frames=[0])["remove"]
    with pytest.raises(ValueError, match="^the plate size 0x100 is not a size of an image$"):
        ldwarp.overscan(lens, 0, 100)
    with pytest.raises(ValueError, match="ends before it starts"):
        ldwarp.overscan(lens, 200, 100, frames="9-1")


def test_a_shot_rendered_in_parts_pads_by_the_frames_given(tmp_path):
    # The lens grows over frames 1 to 4: the first two alone need less than the whole shot.
    path = tmp_path / "lens.json"
    path.write_text(json.dumps({"Distortion": {"1": 0.0, "4": 0.2}}))
    lens = ldwarp.Lens.from_file(str(path))
    for f in range(1, 5):
        write_image(str(tmp_path / f"plate.{f}.exr"), np.full((30, 48, 4), 0.5, np.float32))
    plate = str(tmp_path / "plate.%d.exr")
    ldwarp.render_shot(plate, str(tmp_path / "whole.%d.exr"), "1-4", lens, overscan="auto")
    ldwarp.render_shot(plate, str(tmp_path / "part.%d.exr"), [1, 2], lens, overscan="auto",
                       overscan_frames=range(1, 5))
    ldwarp.render_shot(plate, str(tmp_path / "alone.%d.exr"), [1, 2], lens, overscan="auto")
    whole = read_image(str(tmp_path / "whole.1.exr"))
    assert np.array_equal(read_image(str(tmp_path / "part.1.exr")), whole)
    assert read_image(str(tmp_path / "alone.1.exr")).shape[1] < whole.shape[1]
    with pytest.raises(ValueError, match="^--overscan-frames says which frames --overscan auto "):
        ldwarp.render_shot(plate, str(tmp_path / "bad.%d.exr"), [1], lens, overscan=4,
                           overscan_frames="1-4")
    with pytest.raises(ValueError, match="^overscan_frames must be whole numbers, not 'x'$"):
        ldwarp.render_shot(plate, str(tmp_path / "bad.%d.exr"), [1], lens, overscan="auto",
                           overscan_frames=[1, "x"])

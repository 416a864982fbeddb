"""The types the stub names, taken where it names them: array-likes of points in any of their
layouts, numpy's scalars for values and frames, os.PathLike and bytes for paths, pixel positions in
the effect's convention; and arguments checked before anything renders."""

import pathlib

import numpy as np
import pytest

import ldwarp
from support import EVERY_COEFFICIENT, noise_image, params_of, run, write_image

POINTS = [[0.25, 0.75], [0.5, 0.5], [0.9, 0.1]]


@pytest.mark.parametrize("points, shape", [
    (POINTS, (3, 2)),                                  # a list
    (tuple(map(tuple, POINTS)), (3, 2)),
    (np.array(POINTS, np.float32), (3, 2)),
    (np.array(POINTS).reshape(3, 1, 2), (3, 1, 2)),    # OpenCV's layout
    (POINTS[0], (2,)),                                 # one point
    (np.array(POINTS).T.copy().T, (3, 2)),             # another memory layout
])
@pytest.mark.parametrize("method", ["undistort", "distort"])
def test_points_in_every_layout(lens, points, shape, method):
    got = getattr(lens, method)(points)
    assert got.shape == shape and got.dtype == np.float64
    as_rows = np.asarray(points, np.float64).reshape(-1, 2)
    assert got.tobytes() == getattr(lens, method)(as_rows).tobytes()


@pytest.mark.parametrize("value", [np.float64(0.1), np.float32(0.1), np.array(0.1),
                                   np.array([0.1])[0]])
def test_numpy_numbers_are_numbers(value):
    assert ldwarp.Lens(Distortion=value) == ldwarp.Lens(Distortion=float(value))


def test_numpy_points_frames_and_modes():
    lens = ldwarp.Lens({"FOV Min": np.array([1, 2]), "FOV Max": (np.int64(9), np.float32(7)),
                        "Distortion Mode": np.int64(1),
                        "Distortion": {np.int64(1): 0.1, 5: 0.2}})
    assert lens.at(1).settings["FOV Max"] == (9.0, 7.0)
    assert lens.at(1).settings["Distortion Mode"] == "Apply Distortion"
    assert lens.at(np.int32(5)) == lens.at(5)


W, H = 16, 10


def unit_of(xy):
    """The effect's convention at the default field of view, worked by hand."""
    xy = np.asarray(xy, np.float64)
    return np.stack([(xy[:, 0] + 0.5) / W, (xy[:, 1] - 0.5) / H], axis=1)


def pixels_of(unit):
    return np.stack([unit[:, 0] * W - 0.5, unit[:, 1] * H + 0.5], axis=1)


def test_pixel_mappings_are_the_unit_mappings_in_the_effects_convention(lens):
    xy = np.array([[0, 0], [7.5, 4.5], [15, 9], [3.25, 8.5]])
    np.testing.assert_allclose(lens.undistort_pixels(xy, (W, H)),
                               pixels_of(lens.undistort(unit_of(xy))), rtol=0, atol=1e-12)
    np.testing.assert_allclose(lens.distort_pixels(xy, (W, H)),
                               pixels_of(lens.distort(unit_of(xy))), rtol=0, atol=1e-12)
    np.testing.assert_allclose(lens.distort_pixels(lens.undistort_pixels(xy, (W, H)), (W, H)), xy,
                               rtol=0, atol=1e-9)
    np.testing.assert_allclose(ldwarp.Lens().undistort_pixels(xy, (W, H)), xy, rtol=0, atol=1e-12)
    assert lens.undistort_pixels(xy.reshape(4, 1, 2), [W, H]).shape == (4, 1, 2)


@pytest.mark.parametrize("settings", [EVERY_COEFFICIENT,
                                      {**EVERY_COEFFICIENT, "FOV Min": (1, 2), "FOV Max": (15, 9)}])
def test_distort_pixels_is_where_a_render_samples(exe, settings):
    # `ldwarp map --pixels` prints the sample position of each output pixel of a "Remove
    # Distortion" render, rounded to 16.16 half away from zero.
    xy = np.array([[x, y] for y in range(H) for x in range(0, W, 3)], np.float64)
    text = "".join(f"{int(x)} {int(y)}\n" for x, y in xy)
    printed = run(exe, "map", "--pixels", f"{W}x{H}", *params_of(settings), stdin=text).stdout
    expected = np.array([[float(v) for v in line.split()] for line in printed.splitlines()])
    got = ldwarp.Lens(settings).distort_pixels(xy, (W, H)) * 65536
    assert np.array_equal(np.trunc(got + np.where(got < 0, -0.5, 0.5)) / 65536, expected)


@pytest.mark.parametrize("size", [(0, 5), (5.5, 4), "16x10", (16,)])
def test_pixel_mappings_need_a_size(lens, size):
    with pytest.raises(ValueError, match="size"):
        lens.undistort_pixels([[1, 2]], size)


@pytest.mark.parametrize("as_path", [str, pathlib.Path, lambda p: str(p).encode()])
def test_paths_of_every_kind(exe, tmp_path, lens, as_path):
    lens.save(as_path(tmp_path / "lens.json"))
    assert ldwarp.Lens.from_file(as_path(tmp_path / "lens.json")) == lens
    write_image(tmp_path / "in.png", noise_image(6, 8, 4, np.uint8, seed=1))
    written = ldwarp.render_shot(as_path(tmp_path / "in.png"), as_path(tmp_path / "out.png"),
                                 None, lens)
    assert written == [str(tmp_path / "out.png")]


@pytest.mark.parametrize("path", [3, None, ["lens.json"]])
def test_other_paths_are_type_errors(path):
    with pytest.raises(TypeError, match="path"):
        ldwarp.Lens.from_file(path)


def test_a_progress_that_is_no_callable_stops_the_shot_before_any_frame(tmp_path, lens):
    for f in (1, 2, 3):
        write_image(tmp_path / f"p.{f}.png", noise_image(6, 8, 4, np.uint8, seed=f))
    with pytest.raises(TypeError, match="progress"):
        ldwarp.render_shot(tmp_path / "p.%d.png", tmp_path / "o.%d.png", "1-3", lens, "verbose")
    assert not list(tmp_path.glob("o.*"))

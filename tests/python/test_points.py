"""Lens.undistort and Lens.distort: the model's own results, to the bit, as `ldwarp map` gives
them."""

import threading

import numpy as np
import pytest

import ldwarp
from support import EVERY_COEFFICIENT, run

# The effect's parameter names as the model's identifiers, and the factor from the effect's units.
MODEL_IDS = {
    "Focal Length mm": ("vorx_focal_length_cm", 10.0),
    "Filmback Width cm": ("vorx_filmback_width_cm", 1.0),
    "Filmback Height cm": ("vorx_filmback_height_cm", 1.0),
    "Lens Center Offset x cm": ("vorx_lens_center_offset_x_cm", 1.0),
    "Lens Center Offset y cm": ("vorx_lens_center_offset_y_cm", 1.0),
    "Pixel Aspect": ("vorx_pixel_aspect", 1.0),
    "Distortion": ("Distortion", 1.0),
    "Anamorphic Squeeze": ("Anamorphic Squeeze", 1.0),
    "Curvature X": ("Curvature X", 1.0),
    "Curvature Y": ("Curvature Y", 1.0),
    "Quartic Distortion": ("Quartic Distortion", 1.0),
}


def map_args(lens):
    """`ldwarp map --set` for the values the lens gives the model (after the effect's rounding)."""
    args = []
    for name, value in lens.settings.items():
        if name in MODEL_IDS:
            ident, divisor = MODEL_IDS[name]
            args += ["--set", f"{ident}={value / divisor:.17g}"]
    return args


def points_of(text):
    return np.array([[float(v) for v in line.split()] for line in text.splitlines()])


def seeded_points(n, seed):
    """Points over and beyond the filmback (-0.2 .. 1.2), the corners and the centre first."""
    fixed = [[0, 0], [1, 0], [0, 1], [1, 1], [0.5, 0.5]]
    rng = np.random.default_rng(seed)
    return np.vstack([fixed, rng.uniform(-0.2, 1.2, size=(n - len(fixed), 2))])


@pytest.mark.parametrize("distort", [False, True])
@pytest.mark.parametrize("settings", [EVERY_COEFFICIENT, {}, {"Distortion": -0.3}])
def test_the_bits_of_ldwarp_map(exe, settings, distort):
    lens = ldwarp.Lens(settings)
    points = seeded_points(400, seed=7)
    text = "".join(f"{x:.17g} {y:.17g}\n" for x, y in points)
    args = ["map", *map_args(lens)] + (["--inverse"] if distort else [])
    expected = points_of(run(exe, *args, stdin=text).stdout)
    got = lens.distort(points) if distort else lens.undistort(points)
    assert got.dtype == np.float64 and got.shape == points.shape
    assert got.tobytes() == expected.tobytes()


def test_a_million_points_through_distort_equal_the_model(exe, lens):
    points = seeded_points(1_000_000, seed=11)
    text = "".join(f"{x:.17g} {y:.17g}\n" for x, y in points)
    expected = points_of(run(exe, "map", "--inverse", *map_args(lens), stdin=text).stdout)
    assert lens.distort(points).tobytes() == expected.tobytes()


def test_distort_inverts_undistort(lens):
    p = seeded_points(200, seed=3) * 0.8 + 0.1  # inside the filmback, where the solve converges
    np.testing.assert_allclose(lens.distort(lens.undistort(p)), p, rtol=0, atol=1e-12)


def test_other_layouts_give_the_same_points(lens):
    p = seeded_points(50, seed=5)
    expected = lens.undistort(p)
    assert lens.undistort(np.asfortranarray(p)).tobytes() == expected.tobytes()
    assert lens.undistort(np.hstack([p, p])[:, 2:]).tobytes() == expected.tobytes()
    # float32 points are the doubles they hold.
    p32 = p.astype(np.float32)
    assert lens.undistort(p32).tobytes() == lens.undistort(p32.astype(np.float64)).tobytes()
    assert lens.undistort(np.empty((0, 2))).shape == (0, 2)


@pytest.mark.parametrize("shape", [(3, 3), (4, 2, 1), (0,), ()])
def test_points_of_another_shape_are_refused(lens, shape):
    with pytest.raises(ValueError, match=r"\(N, 2\)"):
        lens.undistort(np.zeros(shape))


def test_threads_map_at_once(lens):
    # The GIL is released during the mapping: threads share one lens and its lazily built grid.
    p = seeded_points(20000, seed=9)
    expected = lens.distort(p)
    fresh = ldwarp.Lens(EVERY_COEFFICIENT)
    results = [None] * 4

    def work(i):
        results[i] = fresh.distort(p)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert r.tobytes() == expected.tobytes()

"""The lens solve: ldwarp.solve_chessboard, ldwarp.solve_points and ldwarp.Lens.from_opencv, against
lenses put into images made here, against formulas worked out here, and against `ldwarp solve`.

Tolerances, as the command line's own solve tests argue them: the truth is exact in 16.16 and so
are the solved values. On these 960 x 540 views a coefficient error of 1e-3 moves a corner at the
frame's edge by about 0.5 px, far more than the corner noise cornerSubPix leaves on antialiased
boards (a few hundredths of a pixel, the residual bound 0.05 px RMS); the centre offset is in cm,
held to 4e-3 cm (about a pixel at this filmback), which a centre a pixel off in y misses.
"""

import math
import threading
import time
import warnings

import numpy as np
import pytest

import ldwarp
from support import cli_error, run, write_image

WIDTH, HEIGHT = 960, 540
BOARD = (13, 7)  # inner corners
FILMBACK = (3.25, 1.828125)  # 16:9 and exact in 16.16
COEFFICIENTS = ["Distortion", "Anamorphic Squeeze", "Curvature X", "Curvature Y",
                "Quartic Distortion"]
OFFSETS = ["Lens Center Offset x cm", "Lens Center Offset y cm"]

# Board poses (centre x, y px; px a square; angle; perspective tilt x, y), turned and tilted
# different ways, together reaching most of the frame: two across it, two turned steeply, and a
# smaller one towards each corner, which pin the quartic term down to a few 1e-4.
POSES = [
    (480.0, 270.0, 49.0, 0.12, 0.00025, -0.0002),
    (486.0, 262.0, 46.0, -0.17, -0.0003, 0.00035),
    (310.0, 275.0, 33.0, 0.5, 0.0003, 0.0001),
    (650.0, 265.0, 33.0, -0.5, -0.0003, 0.0001),
    (262.0, 158.0, 22.0, 0.2, 0.0003, 0.0003),
    (698.0, 382.0, 22.0, -0.2, -0.0003, -0.0003),
    (698.0, 158.0, 22.0, -0.2, 0.0003, -0.0003),
    (262.0, 382.0, 22.0, 0.2, -0.0003, 0.0003),
]


def board_point(px, py, pose, columns, rows):
    """Board coordinates (a unit a square, 0 at the board's top-left corner) of layer pixel
    positions, the inverse of p = centre + scale R(angle) b / (1 + tilt . b), a 2 x 2 system."""
    cx, cy, scale, angle, tx, ty = pose
    c, s = math.cos(angle) * scale, math.sin(angle) * scale
    dx, dy = px - cx, py - cy
    a00, a01, a10, a11 = c - dx * tx, -s - dx * ty, s - dy * tx, c - dy * ty
    det = a00 * a11 - a01 * a10
    return ((a11 * dx - a01 * dy) / det + (columns + 1) / 2,
            (a00 * dy - a10 * dx) / det + (rows + 1) / 2)


def render_board(pose, columns=BOARD[0], rows=BOARD[1], width=WIDTH, height=HEIGHT, n=8):
    """A chessboard (black in its top-left square, on white) in `pose`, grey 0.08 .. 0.92 as a
    print under even light: each pixel the mean of n x n samples over it. Only pixels whose
    corners lie in different squares are sampled; the others lie inside one square (a square's
    image is convex)."""
    def on_board(u, v):
        return (u >= 0) & (v >= 0) & (u < columns + 1) & (v < rows + 1)

    def black(u, v):
        return on_board(u, v) & ((np.floor(u) + np.floor(v)) % 2 == 0)

    u, v = board_point(np.arange(width + 1)[None, :] - 0.5, np.arange(height + 1)[:, None] - 0.5,
                       pose, columns, rows)
    square = np.where(on_board(u, v), np.floor(u) * (columns + 1) + np.floor(v), -1)
    mixed = ((square[:-1, :-1] != square[1:, :-1]) | (square[:-1, :-1] != square[:-1, 1:])
             | (square[:-1, :-1] != square[1:, 1:]))
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float64)
    white = np.where(black(*board_point(xs, ys, pose, columns, rows)), 0.0, 1.0)
    my, mx = np.nonzero(mixed)
    offsets = (np.arange(n) + 0.5) / n - 0.5
    sx = mx[:, None, None] + offsets[None, None, :]
    sy = my[:, None, None] + offsets[None, :, None]
    white[my, mx] = (~black(*board_point(sx, sy, pose, columns, rows))).sum(axis=(1, 2)) / n**2
    return 0.08 + 0.84 * white


@pytest.fixture(scope="module")
def boards():
    """The boards of POSES as 16-bit grey, made once: they do not depend on the lens."""
    return [np.round(render_board(p) * 65535).astype(np.uint16) for p in POSES]


def shoot(boards, truth):
    """The boards through `truth` with "Apply Distortion", by the effect: what a camera with
    that lens would have shot. (H, W) uint16 views."""
    lens = ldwarp.Lens({**truth, "Filmback Width cm": FILMBACK[0],
                        "Filmback Height cm": FILMBACK[1]})
    return [ldwarp.render(b[..., None], lens, mode="apply")[..., 0] for b in boards]


BLANK = np.full((HEIGHT, WIDTH), 0.5, np.float32)

# Every value exact in 16.16. An anamorphic lens's squeeze is known from its make and barely shows
# in straight lines: it is held at its value.
LENSES = {
    "barrel": ({"Distortion": 0.0625, "Quartic Distortion": 0.015625,
                "Lens Center Offset x cm": 0.03125, "Lens Center Offset y cm": -0.0234375}, {}),
    "pincushion": ({"Distortion": -0.046875, "Quartic Distortion": -0.0078125,
                    "Lens Center Offset x cm": -0.046875, "Lens Center Offset y cm": 0.015625},
                   {}),
    "anamorphic": ({"Distortion": 0.046875, "Anamorphic Squeeze": 1.5, "Curvature X": 0.03125,
                    "Curvature Y": -0.0234375, "Quartic Distortion": 0.0078125,
                    "Lens Center Offset x cm": 0.015625, "Lens Center Offset y cm": 0.0078125},
                   {"Anamorphic Squeeze": 1.5}),
}
NEUTRAL = {"Anamorphic Squeeze": 1.0}


def expect_lens(solved, truth):
    s = solved.settings
    for name in COEFFICIENTS + OFFSETS:
        expected = truth.get(name, NEUTRAL.get(name, 0.0))
        tolerance = 4e-3 if name in OFFSETS else 1e-3
        assert abs(s[name] - expected) < tolerance, (name, s[name], expected)
    assert (s["Filmback Width cm"], s["Filmback Height cm"]) == FILMBACK


@pytest.mark.parametrize("label", LENSES)
def test_finds_the_lens_the_effect_applied(boards, label):
    truth, held = LENSES[label]
    views = shoot(boards, truth)
    # A view without the board among them (the third) is skipped and named in a warning.
    views.insert(2, BLANK)
    with pytest.warns(ldwarp.SolveWarning) as caught:
        lens, residual = ldwarp.solve_chessboard(views, BOARD, filmback=FILMBACK, params=held)
    assert [str(w.message) for w in caught] == ["no 13x7 board found in images[2]; skipped"]
    assert residual.warnings == ["no 13x7 board found in images[2]; skipped"]
    expect_lens(lens, truth)
    assert 0 < residual.rms < 0.05
    assert residual.rms <= residual.max
    # 8 boards of 91 corners, each corner on a row and a column.
    assert (residual.images, residual.points, residual.count, residual.skipped) == (8, 728, 1456,
                                                                                     [2])
    assert residual.determined and sorted(residual.deviations) == sorted(
        n for n in COEFFICIENTS + OFFSETS if n != "Anamorphic Squeeze")
    assert residual.summary == "chessboard 13x7: found in 8 of 9 images, 728 corners"
    assert repr(residual).startswith(f"ldwarp.Residual(rms={residual.rms:.4f} px, max=")


def rgb(view):
    return np.repeat(view[..., None], 3, axis=2)


def noise_alpha(view, seed):
    alpha = np.random.default_rng(seed).integers(0, 65536, size=view.shape, dtype=np.uint16)
    return np.dstack([rgb(view), alpha])


def padded(view):
    """The same pixels as a view into a larger array: not contiguous."""
    big = np.zeros((HEIGHT + 3, WIDTH + 5, 3), np.uint16)
    big[2:2 + HEIGHT, 1:1 + WIDTH] = rgb(view)
    return big[2:2 + HEIGHT, 1:1 + WIDTH]


# The same pixels as the files in other forms. Alpha is not looked at, and an array is converted
# as a file's pixels are read, so every form gives the command line's lens to the bit.
FORMS = {
    "paths": lambda views, files: [str(f) for f in files],
    "path-like": lambda views, files: list(files),
    "rgb arrays": lambda views, files: [rgb(v) for v in views],
    "rgba arrays, alpha noise": lambda views, files: [noise_alpha(v, i)
                                                      for i, v in enumerate(views)],
    "arrays not contiguous": lambda views, files: [padded(v) for v in views],
    "paths and arrays": lambda views, files: [str(f) if i % 2 else rgb(v)
                                              for i, (v, f) in enumerate(zip(views, files))],
}


@pytest.fixture(scope="module")
def barrel_views(boards):
    return shoot(boards, LENSES["barrel"][0])


@pytest.fixture(scope="module")
def barrel_files(barrel_views, exe, tmp_path_factory):
    """The barrel lens's views as 16-bit RGB files; the lens and the lines `ldwarp solve` makes
    of them."""
    folder = tmp_path_factory.mktemp("views")
    files = []
    for i, v in enumerate(barrel_views):
        files.append(folder / f"view{i}.png")
        write_image(files[-1], rgb(v))
    out = folder / "lens.json"
    printed = run(exe, "solve", str(out), "--chessboard", "13x7", *map(str, files),
                  "--filmback", "3.25x1.828125").stdout.splitlines()
    return files, ldwarp.Lens.from_file(str(out)), printed


@pytest.mark.parametrize("form", FORMS)
def test_every_form_gives_the_lens_of_ldwarp_solve(barrel_views, barrel_files, form):
    files, expected, printed = barrel_files
    lens, residual = ldwarp.solve_chessboard(FORMS[form](barrel_views, files), BOARD,
                                             filmback=FILMBACK)
    assert lens.settings == expected.settings
    assert printed[0] == residual.summary
    assert printed[1] == (f"residual: RMS {residual.rms:.4f} px, max {residual.max:.4f} px over "
                          f"{residual.count} distances of corners from their lines")


# Grey views of other types and layouts: these need not give the 16-bit file's bits (the 8-bit
# view is quantized, a float view divided here), but the same lens within the tolerances.
OTHER_VIEWS = {
    "uint8 (H, W)": lambda v: np.round(v / 257.0).astype(np.uint8),
    "float32 (H, W, 1)": lambda v: (v / 65535.0).astype(np.float32)[..., None],
    "float32 grey and alpha": lambda v: np.dstack([v / 65535.0, np.zeros_like(v)]).astype(
        np.float32),
}


@pytest.mark.parametrize("kind", OTHER_VIEWS)
def test_views_of_other_types(barrel_views, kind):
    views = barrel_views
    lens, residual = ldwarp.solve_chessboard([OTHER_VIEWS[kind](v) for v in views], BOARD,
                                             filmback=FILMBACK)
    expect_lens(lens, LENSES["barrel"][0])
    assert residual.rms < 0.05


def test_fit_and_params_choose_what_is_fitted(barrel_views):
    views = barrel_views
    radial = "Distortion,Quartic Distortion"
    held = {"Curvature X": 0.25, "Lens Center Offset x cm": 0.03125,
            "Lens Center Offset y cm": -0.0234375}
    # Curvature X held far from the truth: the lines cannot all be straight.
    with pytest.warns(ldwarp.SolveWarning, match="outside what the model can represent"):
        by_text, r = ldwarp.solve_chessboard(views, BOARD, filmback=FILMBACK, fit=radial,
                                             params=held)
        by_list, _ = ldwarp.solve_chessboard(views, BOARD, filmback=FILMBACK,
                                             fit=radial.split(","), params=held)
    assert by_text.settings == by_list.settings
    assert sorted(r.deviations) == ["Distortion", "Quartic Distortion"]
    s = by_text.settings
    assert s["Curvature X"] == 0.25 and s["Curvature Y"] == 0.0 and s["Lens Center Offset x cm"] \
        == 0.03125
    assert r.max > 0.5


def test_the_gil_is_released_while_solving(barrel_views):
    """This thread keeps running while another solves: the longest pause between its steps
    stays well below the solve's time (held, the GIL would stop it for all of it)."""
    views = barrel_views
    took = []

    def solve():
        start = time.perf_counter()
        ldwarp.solve_chessboard(views * 2, BOARD)
        took.append(time.perf_counter() - start)

    worker = threading.Thread(target=solve)
    longest = 0.0
    last = time.perf_counter()
    worker.start()
    while worker.is_alive():
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
    worker.join()
    assert took and longest < 0.5 * took[0], (longest, took)


SMALL = np.full((48, 64), 128, np.uint8)
THREE = render_board((100.0, 100.0, 30.0, 0.1, 0.0, 0.0), 3, 3, 200, 200).astype(np.float32)


@pytest.mark.parametrize(
    "images, board, kwargs, error, message",
    [
        ("view.png", (9, 6), {}, ValueError, "images must be a sequence"),
        (SMALL, (9, 6), {}, ValueError, "images must be a sequence"),
        ([], (9, 6), {}, ValueError, "no images of the 9x6 board were given"),
        ([SMALL], (2, 5), {}, ValueError, "at least 3 inner corners"),
        ([SMALL], (9,), {}, ValueError, "board must be (columns, rows)"),
        ([SMALL], (9.5, 6), {}, ValueError, "board must be (columns, rows)"),
        ([SMALL.astype(np.int32)], (9, 6), {}, ValueError,
         "images[0]'s dtype is int32; it takes uint8, uint16 or float32"),
        ([SMALL[None, ..., None]], (9, 6), {}, ValueError,
         "images[0] must be an (H, W) or (H, W, C) array, not 4-dimensional"),
        ([SMALL, SMALL[:0]], (9, 6), {}, ValueError, "images[1] has no pixels"),
        ([SMALL, SMALL.T], (9, 6), {}, ValueError,
         "images[1] is 48x64, but images[0] is 64x48"),
        ([SMALL, "missing.png"], (9, 6), {}, FileNotFoundError,
         "cannot read image \"missing.png\""),
        ([SMALL, SMALL], (9, 6), {}, ValueError,
         "no 9x6 board found in any of the 2 images (images[0], images[1])"),
        # 9 corners on 6 lines: 18 distances for 12 line parameters and 6 of the lens.
        ([THREE], (3, 3), {}, ValueError, "9 corners are too few to fit 6 parameters"),
        ([SMALL], (9, 6), {"fit": "Distortion,Barrel"}, ValueError,
         "\"Barrel\" is not a parameter a solve can fit"),
        ([SMALL], (9, 6), {"fit": []}, ValueError, "\"\" is not a parameter a solve can fit"),
        ([SMALL], (9, 6), {"fit": ["Distortion", 2]}, ValueError, "fit names parameters by str"),
        ([SMALL], (9, 6), {"params": {"Anamorphic Squeeze": 0.1}}, ValueError,
         "outside 0.25 .. 4"),
        ([SMALL], (9, 6), {"params": {"Distortion": "0.1"}}, ValueError,
         "params takes a number by parameter name"),
        ([SMALL], (9, 6), {"filmback": (0, 2)}, ValueError, "above 0"),
        ([SMALL], (9, 6), {"filmback": "3x2"}, ValueError, "filmback must be (width, height)"),
    ],
)
def test_bad_chessboard_solves_raise(images, board, kwargs, error, message):
    with pytest.raises(error) as caught:
        ldwarp.solve_chessboard(images, board, **kwargs)
    assert type(caught.value) is error
    assert message in str(caught.value)


def grey_file(path, grey):
    write_image(path, rgb(np.round(np.asarray(grey) * 65535).astype(np.uint16)))
    return str(path)


# The files of each case, as grey images; the message must be the command line's to the letter.
@pytest.mark.parametrize(
    "images, board",
    [
        ([np.full((48, 64), 0.5)] * 2, (9, 6)),  # no board anywhere
        ([np.full((48, 64), 0.5), np.full((64, 48), 0.5)], (9, 6)),  # sizes differ
        ([THREE], (3, 3)),  # too few corners
    ],
)
def test_chessboard_errors_are_the_command_lines(exe, tmp_path, images, board):
    files = [grey_file(tmp_path / f"v{i}.png", g) for i, g in enumerate(images)]
    expected = cli_error(exe, "solve", str(tmp_path / "out.json"), "--chessboard",
                         f"{board[0]}x{board[1]}", *files)
    with pytest.raises(ValueError) as caught:
        ldwarp.solve_chessboard(files, board)
    assert str(caught.value) == expected


# --- OpenCV calibrations ---

CV_WIDTH, CV_HEIGHT = 640, 480


def opencv_distort(x, y, d):
    """OpenCV's forward model on normalized coordinates, written out: radial (rational) and
    tangential terms, k1 k2 p1 p2 [k3 [k4 k5 k6]]."""
    k = list(d) + [0.0] * (8 - len(d))
    k1, k2, p1, p2, k3, k4, k5, k6 = k
    r2 = x * x + y * y
    radial = (1 + k1 * r2 + k2 * r2**2 + k3 * r2**3) / (1 + k4 * r2 + k5 * r2**2 + k6 * r2**3)
    return (x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x),
            y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y)


def worst_miss(lens, fx, fy, cx, cy, dist):
    """The largest distance, px, between undistorted pixel positions and where the lens's
    undistort takes their distorted positions (OpenCV's model), over 2000 seeded positions whose
    distorted position lies in the frame; and how many of them did."""
    rng = np.random.default_rng(7)
    p = np.column_stack([rng.uniform(-0.5, CV_WIDTH - 0.5, 2000),
                         rng.uniform(-0.5, CV_HEIGHT - 0.5, 2000)])
    xd, yd = opencv_distort((p[:, 0] - cx) / fx, (p[:, 1] - cy) / fy, dist)
    d = np.column_stack([fx * xd + cx, fy * yd + cy])
    inside = ((d[:, 0] >= -0.5) & (d[:, 1] >= -0.5) & (d[:, 0] <= CV_WIDTH - 0.5)
              & (d[:, 1] <= CV_HEIGHT - 0.5))
    # The effect's pixel convention: u = (x + 0.5) / W, v = (y - 0.5) / H.
    unit = np.column_stack([(d[:, 0] + 0.5) / CV_WIDTH, (d[:, 1] - 0.5) / CV_HEIGHT])[inside]
    back = lens.undistort(unit)
    px = np.column_stack([back[:, 0] * CV_WIDTH - 0.5, back[:, 1] * CV_HEIGHT + 0.5])
    return np.hypot(*(px - p[inside]).T).max(), int(inside.sum())


def camera(fx, fy, cx, cy):
    return [[fx, 0.0, cx], [0.0, fy, cy], [0.0, 0.0, 1.0]]


# Plain radial lenses (k1, k2), which the model can follow closely, and one whose radial terms are
# the rational ones beyond k3 (k4): held to the same bound, which it misses by pixels if they are
# left out.
CALIBRATIONS = {
    "barrel": ((560.0, 560.0, 321.3, 238.6), [-0.12, 0.03, 0.0, 0.0, 0.0]),
    "pincushion": ((600.0, 600.0, 318.0, 243.0), [0.08, -0.01, 0.0, 0.0]),
    "rational": ((560.0, 560.0, 320.0, 240.0), [-0.05, 0.0, 0.0, 0.0, 0.0, 0.07, 0.0, 0.0]),
}


@pytest.mark.parametrize("label", CALIBRATIONS)
def test_from_opencv_follows_radial_lenses_within_a_fifth_of_a_pixel(label):
    (fx, fy, cx, cy), dist = CALIBRATIONS[label]
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a lens within reach warns of nothing
        lens, residual = ldwarp.Lens.from_opencv(camera(fx, fy, cx, cy), dist,
                                                 (CV_WIDTH, CV_HEIGHT))
    assert residual.max < 0.2
    assert residual.images == 0 and residual.points == residual.count > 3000
    worst, inside = worst_miss(lens, fx, fy, cx, cy, dist)
    assert inside > 1000
    assert worst < 0.2
    # The default filmback: the effect's width, the image's aspect.
    s = lens.settings
    assert s["Filmback Width cm"] == 205783 / 65536
    assert s["Filmback Height cm"] == round(205783 / 65536 * CV_HEIGHT / CV_WIDTH * 65536) / 65536


# The forms OpenCV's calibrateCamera and a hand-written list give the same calibration in; k3 = 0
# written or not is the same lens.
@pytest.mark.parametrize(
    "K, dist",
    [
        (np.array(camera(560.0, 560.0, 321.3, 238.6)), np.array([[-0.12, 0.03, 0.0, 0.0, 0.0]])),
        (camera(560.0, 560.0, 321.3, 238.6), np.array([[-0.12], [0.03], [0.0], [0.0]])),
        (np.array(camera(560.0, 560.0, 321.3, 238.6), np.float32).astype(np.float64),
         (-0.12, 0.03, 0, 0)),
    ],
)
def test_from_opencv_takes_calibrate_cameras_forms(K, dist):
    expected, _ = ldwarp.Lens.from_opencv(*((camera(560.0, 560.0, 321.3, 238.6),) +
                                            ([-0.12, 0.03, 0.0, 0.0, 0.0], (640, 480))))
    assert ldwarp.Lens.from_opencv(K, dist, (640, 480))[0].settings == expected.settings


def test_from_opencv_is_the_lens_of_ldwarp_solve(exe, tmp_path):
    (fx, fy, cx, cy), dist = CALIBRATIONS["barrel"]
    cal = tmp_path / "camera.yml"
    cal.write_text("%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n"
                   "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                   f"   data: [ {fx}, 0., {cx}, 0., {fy}, {cy}, 0., 0., 1. ]\n"
                   "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n"
                   f"   data: [ {', '.join(map(str, dist))} ]\n")
    out = tmp_path / "lens.json"
    printed = run(exe, "solve", str(out), "--opencv", str(cal), "--filmback",
                  "3.6x2.7").stdout.splitlines()
    lens, residual = ldwarp.Lens.from_opencv(camera(fx, fy, cx, cy), dist, (640, 480),
                                             filmback=(3.6, 2.7))
    assert lens.settings == ldwarp.Lens.from_file(str(out)).settings
    assert printed[0] == residual.summary
    assert printed[1].startswith(f"residual: RMS {residual.rms:.4f} px, max {residual.max:.4f} px")


def test_tangential_terms_are_beyond_the_model():
    with pytest.warns(ldwarp.SolveWarning, match="tangential terms \\(p1 = 0.004, p2 = -0.003\\)"):
        _, residual = ldwarp.Lens.from_opencv(camera(560.0, 560.0, 321.3, 238.6),
                                              [-0.12, 0.03, 0.004, -0.003], (640, 480))
    assert residual.max > 0.5
    assert len(residual.warnings) == 1
    assert residual.warnings[0].startswith("the lens lies outside what the model can represent")


K = camera(560.0, 560.0, 320.0, 240.0)


@pytest.mark.parametrize(
    "K, dist, size, message",
    [
        ([[560.0, 0.0, 320.0], [0.0, 560.0, 240.0]], [0.1, 0, 0, 0], (640, 480),
         "K must be a 3 x 3 camera matrix of numbers, not of shape (2, 3)"),
        (np.ravel(K), [0.1, 0, 0, 0], (640, 480), "K must be a 3 x 3 camera matrix"),
        ([["a", 0, 0]] * 3, [0.1, 0, 0, 0], (640, 480), "K must be a 3 x 3 camera matrix"),
        (camera(-560.0, 560.0, 320.0, 240.0), [0.1, 0, 0, 0], (640, 480),
         "camera_matrix is not a camera matrix [fx s cx; 0 fy cy; 0 0 1] with fx, fy above 0"),
        ([[560.0, 0.0, 320.0], [0.0, 560.0, 240.0], [0.0, 0.0, 2.0]], [0.1, 0, 0, 0], (640, 480),
         "camera_matrix is not a camera matrix"),
        (camera(560.0, 560.0, math.nan, 240.0), [0.1, 0, 0, 0], (640, 480),
         "camera_matrix has a value that is not finite"),
        (K, [0.1, 0, 0], (640, 480),
         "distortion_coefficients has 3 numbers; OpenCV's have 4, 5, 8, 12 or 14"),
        (K, [0.1, 0, 0, 0, 0, 0], (640, 480), "distortion_coefficients has 6 numbers"),
        (K, [0.1, 0, 0, math.inf], (640, 480),
         "distortion_coefficients has a value that is not finite"),
        (K, np.zeros((2, 5)), (640, 480), "dist must be a list (or a row or column)"),
        (K, 0.1, (640, 480), "dist must be a list (or a row or column)"),
        (K, [0.1, 0, 0, 0], (0, 480), "the image size 0x480 is not a size of an image"),
        (K, [0.1, 0, 0, 0], (640.5, 480), "size must be (width, height) in pixels"),
        # A strong barrel folds over within the frame: OpenCV cannot invert it there.
        (K, [-2.0, 0, 0, 0], (640, 480),
         "OpenCV's distortion in the calibration cannot be inverted over most of the frame"),
    ],
)
def test_bad_calibrations_raise_value_error(K, dist, size, message):
    with pytest.raises(ValueError) as caught:
        ldwarp.Lens.from_opencv(K, dist, size)
    assert message in str(caught.value)


# --- point pairs ---

PT_WIDTH, PT_HEIGHT = 320, 200
PT_FILM = (3.2, 2.0)
# Exact in 16.16, so that the solved values, rounded to it, can equal them.
PT_TRUTH = {"Distortion": 0.046875, "Anamorphic Squeeze": 1.25, "Curvature X": 0.015625,
            "Curvature Y": -0.0078125, "Quartic Distortion": 0.00390625,
            "Lens Center Offset x cm": 0.03125, "Lens Center Offset y cm": -0.015625}


def model_undistort(p, c):
    """The model written out on layer pixels: unit coordinates (u = (x + 0.5) / W,
    v = (y - 0.5) / H), then lens coordinates about the offset centre in units of half the
    filmback diagonal, then
        x' = x (1 + (c0 r^2 + c2 y^2 + c4 r^4) / c1),  y' = y (1 + c0 r^2 + c3 x^2 + c4 r^4),
    and back."""
    w_cm, h_cm = PT_FILM
    r_cm = 0.5 * math.hypot(w_cm, h_cm)
    u, v = (p[:, 0] + 0.5) / PT_WIDTH, (p[:, 1] - 0.5) / PT_HEIGHT
    x = ((u - 0.5) * w_cm - c["Lens Center Offset x cm"]) / r_cm
    y = ((v - 0.5) * h_cm - c["Lens Center Offset y cm"]) / r_cm
    r2 = x * x + y * y
    xu = x * (1 + (c["Distortion"] * r2 + c["Curvature X"] * y * y
                   + c["Quartic Distortion"] * r2 * r2) / c["Anamorphic Squeeze"])
    yu = y * (1 + c["Distortion"] * r2 + c["Curvature Y"] * x * x
              + c["Quartic Distortion"] * r2 * r2)
    uu = (0.5 * w_cm + c["Lens Center Offset x cm"] + xu * r_cm) / w_cm
    vu = (0.5 * h_cm + c["Lens Center Offset y cm"] + yu * r_cm) / h_cm
    return np.column_stack([uu * PT_WIDTH - 0.5, vu * PT_HEIGHT + 0.5])


def test_solve_points_finds_the_model_the_pairs_come_from():
    gx, gy = np.meshgrid(np.linspace(-0.5, PT_WIDTH - 0.5, 17), np.linspace(-0.5, PT_HEIGHT - 0.5,
                                                                            11))
    distorted = np.column_stack([gx.ravel(), gy.ravel()])
    undistorted = model_undistort(distorted, PT_TRUTH)
    lens, residual = ldwarp.solve_points(distorted, undistorted, (PT_WIDTH, PT_HEIGHT),
                                         filmback=PT_FILM,
                                         params={"Anamorphic Squeeze": 1.25})
    s = lens.settings
    for name, value in PT_TRUTH.items():
        assert abs(s[name] - value) <= 2**-16, name
    assert residual.max < 1e-3
    assert (residual.points, residual.count, residual.images) == (187, 187, 0)
    assert residual.summary == "points: 187 pairs"


@pytest.mark.parametrize(
    "distorted, undistorted, size, message",
    [
        (np.zeros((5, 2)), np.zeros((4, 2)), (320, 200),
         "distorted has 5 positions, undistorted 4: they come in pairs"),
        (np.zeros((5, 3)), np.zeros((5, 2)), (320, 200), "distorted must be an (N, 2) array"),
        (np.zeros((5, 2)), [1, 2], (320, 200), "undistorted must be an (N, 2) array"),
        (np.arange(6.0).reshape(3, 2), np.arange(6.0).reshape(3, 2), (320, 200),
         "3 pairs are too few to fit 6 parameters: at least 4 are needed"),
        (np.zeros((10, 2)), np.zeros((10, 2)), (320, -1),
         "the image size 320x-1 is not a size of an image"),
        (np.zeros((10, 2)), np.where(np.arange(20).reshape(10, 2) == 7, np.nan, 0.0), (320, 200),
         "the pair at index 3 has a position that is not finite"),
    ],
)
def test_bad_point_solves_raise_value_error(distorted, undistorted, size, message):
    with pytest.raises(ValueError) as caught:
        ldwarp.solve_points(distorted, undistorted, size)
    assert message in str(caught.value)

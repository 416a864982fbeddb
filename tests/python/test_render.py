"""ldwarp.render and ldwarp.stmap: the bytes of `ldwarp render` and `ldwarp stmap` for the same
pixels and lens. The files of these comparisons hold straight alpha (PNG, TIFF), so the arrays go
in as alpha="straight"; test_alpha.py compares premultiplied arrays with OpenEXR files."""

import numpy as np
import pytest

import ldwarp
from support import EVERY_COEFFICIENT, cli_error, noise_image, params_of, read_image, run, \
    write_image

SUFFIX = {np.uint8: ".png", np.uint16: ".png", np.float32: ".tif"}


def cli_render(exe, tmp_path, pixels, settings, *options):
    src = tmp_path / ("in" + SUFFIX[pixels.dtype.type])
    out = tmp_path / ("out" + SUFFIX[pixels.dtype.type])
    write_image(src, pixels)
    run(exe, "render", str(src), str(out), *params_of(settings), *options)
    return read_image(out)


# Both paths and all three depths, from files of each data type (the plain path is 8-bit only).
CASES = [
    (np.uint8, "smart", None), (np.uint8, "smart", 16), (np.uint8, "smart", "float"),
    (np.uint8, "plain", None), (np.uint16, "smart", None), (np.uint16, "smart", 8),
    (np.uint16, "plain", 8), (np.float32, "smart", None), (np.float32, "smart", 16),
    (np.float32, "smart", 8),
]


@pytest.mark.parametrize("dtype, path, depth", CASES)
def test_the_bytes_of_ldwarp_render(exe, tmp_path, lens, dtype, path, depth):
    pixels = noise_image(13, 17, 4, dtype, seed=1)  # odd sizes: the centre is a pixel
    options = ["--path", path] + (["--depth", str(depth)] if depth else [])
    expected = cli_render(exe, tmp_path, pixels, EVERY_COEFFICIENT, *options)
    got = ldwarp.render(pixels, lens, path=path, depth=depth, alpha="straight")
    assert got.dtype == pixels.dtype and got.shape == pixels.shape
    assert got.tobytes() == expected.tobytes()


@pytest.mark.parametrize("filter_name", ["bicubic", "lanczos3"])
@pytest.mark.parametrize("dtype, path", [(np.uint8, "smart"), (np.uint8, "plain"),
                                         (np.uint16, "smart"), (np.float32, "smart")])
def test_filters_give_the_bytes_of_ldwarp_render(exe, tmp_path, lens, filter_name, dtype, path):
    pixels = noise_image(13, 17, 4, dtype, seed=3)
    expected = cli_render(exe, tmp_path, pixels, EVERY_COEFFICIENT, "--path", path,
                          "--filter", filter_name)
    got = ldwarp.render(pixels, lens, path=path, filter=filter_name, alpha="straight")
    assert got.tobytes() == expected.tobytes()
    assert got.tobytes() != ldwarp.render(pixels, lens, path=path, alpha="straight").tobytes()


@pytest.mark.parametrize("channels", [1, 2, 3, 4])
@pytest.mark.parametrize("mode", ["remove", "apply"])
def test_channels_and_modes(exe, tmp_path, lens, channels, mode):
    pixels = noise_image(9, 11, channels, np.uint8, seed=channels)
    choice = {"remove": "Remove Distortion", "apply": "Apply Distortion"}[mode]
    expected = cli_render(exe, tmp_path, pixels, {**EVERY_COEFFICIENT, "Distortion Mode": choice})
    assert ldwarp.render(pixels, lens, mode=mode, alpha="straight").tobytes() == expected.tobytes()


def test_the_lens_mode_unless_a_mode_is_given(lens):
    pixels = noise_image(9, 11, 4, np.uint8, seed=2)
    applying = ldwarp.Lens({**EVERY_COEFFICIENT, "Distortion Mode": "Apply Distortion"})
    assert ldwarp.render(pixels, applying).tobytes() == \
        ldwarp.render(pixels, lens, mode="apply").tobytes()
    assert ldwarp.render(pixels, applying, mode="remove").tobytes() == \
        ldwarp.render(pixels, lens).tobytes()


# 3 pixels on every side; 20% of 17 x 13 is round(3.4) = 3 columns and round(2.6) = 3 rows, and
# 40% is 7 columns (6.8) and 5 rows (5.2).
@pytest.mark.parametrize("overscan, border", [(3, (3, 3)), ("20%", (3, 3)), ("40%", (7, 5))])
def test_overscan_with_a_field_of_view(exe, tmp_path, overscan, border):
    settings = {**EVERY_COEFFICIENT, "FOV Min": (1, 2), "FOV Max": (15, 12)}
    pixels = noise_image(13, 17, 4, np.uint16, seed=4)
    expected = cli_render(exe, tmp_path, pixels, settings, "--overscan", str(overscan))
    got = ldwarp.render(pixels, ldwarp.Lens(settings), overscan=overscan, alpha="straight")
    assert got.shape == (13 + 2 * border[1], 17 + 2 * border[0], 4)
    assert got.tobytes() == expected.tobytes()


def test_an_identity_lens_returns_the_pixels():
    # No distortion: every output pixel samples its own centre, at every depth.
    pixels = noise_image(7, 10, 4, np.uint8, seed=5)
    for depth in (8, 16, "float"):
        assert np.array_equal(ldwarp.render(pixels, ldwarp.Lens(), depth=depth, alpha="straight"),
                              pixels)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
def test_grey_of_two_dimensions_renders_as_one_channel(lens, dtype):
    grey = noise_image(9, 11, 1, dtype, seed=8)
    got = ldwarp.render(grey[:, :, 0], lens, overscan=2)
    assert got.shape == (13, 15) and got.dtype == dtype
    assert got.tobytes() == ldwarp.render(grey, lens, overscan=2).tobytes()


def test_arrays_in_another_layout_render_the_same(lens):
    pixels = noise_image(9, 11, 3, np.float32, seed=6)
    transposed = np.ascontiguousarray(pixels.transpose(1, 0, 2)).transpose(1, 0, 2)
    assert ldwarp.render(transposed, lens).tobytes() == ldwarp.render(pixels, lens).tobytes()


@pytest.mark.parametrize(
    "image, kwargs, message",
    [
        (np.zeros((4, 4, 4)), {}, "float64"),
        (np.zeros((4,), np.uint8), {}, "(H, W) or (H, W, C)"),
        (np.zeros((4, 4, 4), np.uint8), {"alpha": "associated"}, '"straight"'),
        (np.zeros((4, 4, 4), np.uint8), {"threads": -2}, "threads"),
        (np.zeros((4, 4, 5), np.uint8), {}, "5 channels"),
        (np.zeros((0, 4, 4), np.uint8), {}, "empty"),
        (np.zeros((4, 4, 4), np.uint8), {"filter": "nearest"}, '"lanczos3"'),
        (np.zeros((4, 4, 4), np.uint8), {"mode": "sideways"}, '"remove" or "apply"'),
        (np.zeros((4, 4, 4), np.uint8), {"path": "fast"}, '"smart" or "plain"'),
        (np.zeros((4, 4, 4), np.uint8), {"depth": 32}, "8, 16"),
        (np.zeros((4, 4, 4), np.uint16), {"path": "plain"}, "8 bits only"),
        (np.zeros((4, 4, 4), np.uint8), {"overscan": 2.5}, "overscan"),
    ],
)
def test_bad_arguments_raise_value_error(lens, image, kwargs, message):
    with pytest.raises(ValueError) as e:
        ldwarp.render(image, lens, **kwargs)
    assert message in str(e.value)


def test_a_bad_overscan_has_the_command_lines_message(exe, tmp_path, lens):
    pixels = noise_image(4, 4, 4, np.uint8, seed=0)
    with pytest.raises(ValueError) as e:
        ldwarp.render(pixels, lens, overscan="wide")
    write_image(tmp_path / "in.png", pixels)
    assert str(e.value) == cli_error(exe, "render", str(tmp_path / "in.png"),
                                     str(tmp_path / "out.png"), "--overscan", "wide")


@pytest.mark.parametrize("mode", ["remove", "apply"])
def test_stmap_is_the_command_lines_r_and_g(exe, tmp_path, lens, mode):
    choice = {"remove": "Remove Distortion", "apply": "Apply Distortion"}[mode]
    path = tmp_path / "stmap.exr"
    run(exe, "stmap", str(path), "--size", "23x14",
        *params_of({**EVERY_COEFFICIENT, "Distortion Mode": choice}))
    expected = read_image(path)[:, :, :2]
    got = ldwarp.stmap(23, 14, lens, mode=mode)
    assert got.dtype == np.float32 and got.shape == (14, 23, 2)
    assert got.tobytes() == np.ascontiguousarray(expected).tobytes()


def test_the_stmap_of_an_identity_lens_is_the_pixel_centres():
    w, h = 10, 6
    st = ldwarp.stmap(w, h, ldwarp.Lens())
    x, y = np.meshgrid(np.arange(w), np.arange(h))
    assert np.array_equal(st[:, :, 0], ((x + 0.5) / w).astype(np.float32))
    assert np.array_equal(st[:, :, 1], (1 - (y + 0.5) / h).astype(np.float32))


@pytest.mark.parametrize("size", [(0, 5), (5, -1)])
def test_stmap_sizes_below_one_are_refused(lens, size):
    with pytest.raises(ValueError, match="at least 1x1"):
        ldwarp.stmap(*size, lens)

"""alpha=: a premultiplied array renders as `ldwarp render` renders an OpenEXR file (associated
alpha) of the same pixels, a straight one as a PNG (straight alpha) of them; and an array that
OpenImageIO read from a PNG (which it premultiplies) renders as the PNG does."""

import numpy as np
import OpenImageIO as oiio
import pytest

import ldwarp
from support import EVERY_COEFFICIENT, params_of, read_image, run, write_image


def alpha_edged(h, w, dtype, seed):
    """Straight RGBA noise over a disc of alpha with a soft edge a few pixels wide, transparent
    outside it (where the colour stays, as stray values do in real plates)."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    r = np.hypot(x - w / 2, y - h / 2)
    alpha = np.clip((min(h, w) * 0.4 - r) / 3.0, 0.0, 1.0)
    colour = rng.uniform(0.0, 1.0, size=(h, w, 3))
    rgba = np.dstack([colour, alpha])
    if dtype == np.float32:
        return rgba.astype(np.float32)
    top = np.iinfo(dtype).max
    return np.round(rgba * top).astype(dtype)


def write_exr(path, pixels):
    """Premultiplied float RGBA as an OpenEXR file stores it (associated alpha)."""
    h, w, c = pixels.shape
    spec = oiio.ImageSpec(w, h, c, "float")
    spec.channelnames = ("R", "G", "B", "A")
    spec.alpha_channel = 3
    out = oiio.ImageOutput.create(str(path))
    assert out.open(str(path), spec), oiio.geterror()
    assert out.write_image(pixels), out.geterror()
    out.close()


def premultiplied_read(path):
    """A file as a pipeline reads it: OpenImageIO's defaults, float, premultiplied."""
    inp = oiio.ImageInput.open(str(path))
    assert inp, oiio.geterror()
    pixels = inp.read_image("float")
    inp.close()
    return pixels


@pytest.mark.parametrize("overscan, filter_name", [(None, "bilinear"), (3, "lanczos3")])
def test_a_premultiplied_array_is_an_openexr_file(exe, tmp_path, lens, overscan, filter_name):
    straight = alpha_edged(21, 27, np.float32, seed=1)
    premultiplied = straight.copy()
    premultiplied[:, :, :3] *= premultiplied[:, :, 3:]
    write_exr(tmp_path / "in.exr", premultiplied)
    options = ["--filter", filter_name] + (["--overscan", str(overscan)] if overscan else [])
    run(exe, "render", str(tmp_path / "in.exr"), str(tmp_path / "out.exr"),
        *params_of(EVERY_COEFFICIENT), *options)
    expected = read_image(tmp_path / "out.exr")  # the stored, premultiplied values
    got = ldwarp.render(premultiplied, lens, overscan=overscan, filter=filter_name)
    assert got.tobytes() == np.ascontiguousarray(expected).tobytes()
    # Taken as straight, the same array is another image.
    assert not np.array_equal(
        ldwarp.render(premultiplied, lens, overscan=overscan, filter=filter_name,
                      alpha="straight"), expected)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_a_straight_array_is_a_png_file(exe, tmp_path, lens, dtype):
    pixels = alpha_edged(21, 27, dtype, seed=2)
    write_image(tmp_path / "in.png", pixels)
    run(exe, "render", str(tmp_path / "in.png"), str(tmp_path / "out.png"),
        *params_of(EVERY_COEFFICIENT))
    expected = read_image(tmp_path / "out.png")  # straight, as stored
    assert ldwarp.render(pixels, lens, alpha="straight").tobytes() == expected.tobytes()


def test_a_png_read_by_openimageio_renders_as_the_png(exe, tmp_path, lens):
    # OpenImageIO premultiplies a PNG's colour on read; the default alpha takes it as such. The
    # command line renders the 16-bit file in float, as the array is: they differ by the output's
    # 16-bit rounding only. The same array taken as straight is wrong where alpha is partial.
    write_image(tmp_path / "in.png", alpha_edged(21, 27, np.uint16, seed=3))
    run(exe, "render", str(tmp_path / "in.png"), str(tmp_path / "out.png"),
        *params_of(EVERY_COEFFICIENT))
    plate = premultiplied_read(tmp_path / "in.png")
    expected = premultiplied_read(tmp_path / "out.png")
    assert np.abs(ldwarp.render(plate, lens) - expected).max() < 2 / 65535
    assert np.abs(ldwarp.render(plate, lens, alpha="straight") - expected).max() > 0.05


@pytest.mark.parametrize("channels", [1, 3])
def test_without_alpha_the_two_are_the_same(lens, channels):
    pixels = alpha_edged(9, 11, np.float32, seed=4)[:, :, :channels]
    assert ldwarp.render(pixels, lens).tobytes() == \
        ldwarp.render(pixels, lens, alpha="straight").tobytes()

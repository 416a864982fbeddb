"""ldwarp.Warp: sample positions recorded once, each result the bytes of ldwarp.render with the
same settings; pickled and unpickled alike."""

import pickle

import numpy as np
import pytest

import ldwarp
from support import EVERY_COEFFICIENT, noise_image

H, W = 13, 17  # odd: the centre is a pixel

# Every dtype, 2-D grey and every channel count, both alphas, and the settings a warp takes.
CASES = [
    (np.uint8, 4, "premultiplied", {}),
    (np.uint8, 2, "straight", {"mode": "apply"}),
    (np.uint8, 0, "premultiplied", {"overscan": 3}),
    (np.uint16, 4, "straight", {"filter": "bicubic"}),
    (np.uint16, 1, "premultiplied", {"overscan": "20%", "filter": "lanczos3"}),
    (np.float32, 4, "premultiplied", {"overscan": 2, "mode": "apply"}),
    (np.float32, 3, "straight", {"filter": "lanczos3"}),
    (np.float32, 0, "straight", {}),
]


def image(dtype, channels, seed):
    pixels = noise_image(H, W, max(channels, 1), dtype, seed)
    return pixels[:, :, 0] if channels == 0 else pixels


@pytest.fixture(scope="module")
def field_lens():
    return ldwarp.Lens({**EVERY_COEFFICIENT, "FOV Min": (1, 2), "FOV Max": (15, 12)})


@pytest.mark.parametrize("dtype, channels, alpha, settings", CASES)
def test_the_bytes_of_render_pickled_or_not(field_lens, dtype, channels, alpha, settings):
    warp = ldwarp.Warp(field_lens, W, H, **settings)
    again = pickle.loads(pickle.dumps(warp))
    for seed in (1, 2):  # one warp, several images
        pixels = image(dtype, channels, seed)
        expected = ldwarp.render(pixels, field_lens, alpha=alpha, **settings)
        for w in (warp, again):
            got = w(pixels, alpha=alpha, threads=seed)
            assert got.dtype == dtype and got.shape == expected.shape
            assert got.tobytes() == expected.tobytes()


def test_out_is_filled_and_returned(lens):
    warp = ldwarp.Warp(lens, W, H, overscan=1)
    pixels = image(np.float32, 4, seed=3)
    out = np.full((H + 2, W + 2, 4), np.nan, np.float32)
    assert warp(pixels, out=out) is out
    assert out.tobytes() == ldwarp.render(pixels, lens, overscan=1).tobytes()


@pytest.mark.parametrize("out, message", [
    (np.zeros((H, W, 4), np.float32), "shape"),          # without the border
    (np.zeros((H + 2, W + 2, 4), np.uint8), "float32"),
    (np.zeros((W + 2, H + 2, 4), np.float32).transpose(1, 0, 2), "C-contiguous"),
    ([[0.0]], "numpy array"),
])
def test_a_wrong_out_is_refused(lens, out, message):
    warp = ldwarp.Warp(lens, W, H, overscan=1)
    with pytest.raises(ValueError, match=message):
        warp(image(np.float32, 4, seed=3), out=out)


def test_an_image_of_another_size_is_refused(lens):
    warp = ldwarp.Warp(lens, W, H)
    with pytest.raises(ValueError, match="17x13"):
        warp(np.zeros((W, H, 4), np.uint8))


def test_its_stmap_is_the_stmap_of_its_lens(lens):
    for mode in ("remove", "apply"):
        warp = ldwarp.Warp(lens, W, H, mode=mode)
        assert warp.stmap().tobytes() == ldwarp.stmap(W, H, lens, mode=mode).tobytes()
    bordered = ldwarp.Warp(lens, W, H, overscan=2)
    assert bordered.stmap().shape == (H + 4, W + 4, 2) and bordered.output_size == (W + 4, H + 4)


def test_a_frame_of_an_animated_lens(lens):
    animated = ldwarp.Lens({**EVERY_COEFFICIENT, "Distortion": {1001: 0.05, 1011: 0.25}})
    pixels = image(np.uint8, 4, seed=4)
    got = ldwarp.Warp(animated, W, H, frame=1006)(pixels)
    assert got.tobytes() == ldwarp.render(pixels, animated.at(1006)).tobytes()
    assert got.tobytes() != ldwarp.Warp(animated, W, H)(pixels).tobytes()


@pytest.mark.parametrize("kwargs, error", [
    ({"width": 0}, ValueError), ({"mode": "sideways"}, ValueError),
    ({"overscan": "wide"}, ValueError), ({"filter": "nearest"}, ValueError),
    ({"frame": 1.5}, TypeError),
])
def test_bad_settings_are_refused_when_made(lens, kwargs, error):
    args = {"width": W, "height": H, **kwargs}
    with pytest.raises(error):
        ldwarp.Warp(lens, args.pop("width"), args.pop("height"), **args)

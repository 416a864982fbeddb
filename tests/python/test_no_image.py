"""Settings that give no image raise ValueError, as the command line refuses them, before anything
is rendered: they would render black without a word."""

import numpy as np
import pytest

import ldwarp

NO_IMAGE = [
    ({"Filmback Width cm": 0}, '"Filmback Width cm" is 0'),
    ({"Filmback Height cm": 0}, '"Filmback Height cm" is 0'),
    ({"Anamorphic Squeeze": 0}, '"Anamorphic Squeeze" is 0'),
    ({"FOV Min": (2, 1), "FOV Max": (2, 3)}, '"FOV Min" and "FOV Max" have the same x'),
]


@pytest.mark.parametrize("settings,message", NO_IMAGE)
def test_render_and_stmap_refuse_a_lens_that_gives_no_image(settings, message):
    lens = ldwarp.Lens(settings)
    with pytest.raises(ValueError, match=message):
        ldwarp.render(np.zeros((4, 6, 3), np.float32), lens)
    with pytest.raises(ValueError, match=message):
        ldwarp.stmap(6, 4, lens)


def test_the_same_lens_with_an_image_renders():
    out = ldwarp.render(np.ones((4, 6, 3), np.float32), ldwarp.Lens({"Filmback Width cm": 0.5}))
    assert out.shape == (4, 6, 3)

"""ldwarp.Lens: settings by the effect's names, with the command line's rounding, ranges and
defaults, and its messages."""

import errno
import json

import numpy as np
import pytest

import ldwarp
from support import cli_error

ULP = 1.0 / 65536.0


@pytest.mark.parametrize(
    "given, expected",
    [
        (0.1, 6554 * ULP),            # 0.1 * 65536 = 6553.6
        (-0.1, -6554 * ULP),
        (1000.5 * ULP, 1001 * ULP),   # halves away from zero
        (-1000.5 * ULP, -1001 * ULP),
        (1000.49 * ULP, 1000 * ULP),
        (2, 2.0),                     # ints are numbers too
        (np.float32(0.75), 0.75),     # and numpy's scalars
    ],
)
def test_sliders_round_to_16_16_half_away_from_zero(given, expected):
    assert ldwarp.Lens({"Distortion": given}).settings["Distortion"] == expected


def test_defaults_are_the_effects():
    s = ldwarp.Lens().settings
    assert s["Focal Length mm"] == 33.0
    # 3.14 cut to 16.16: 205783 / 65536.
    assert s["Filmback Width cm"] == 205783 * ULP
    assert s["Filmback Height cm"] == 205783 * ULP
    assert s["Distortion Mode"] == "Remove Distortion"
    assert s["Anamorphic Squeeze"] == 1.0
    assert s["Distortion"] == 0.0
    assert "FOV Min" not in s and "FOV Max" not in s


def test_keywords_points_and_choices():
    lens = ldwarp.Lens({"Distortion": 0.1, "FOV Min": (10, 20.5)}, Distortion=0.25,
                       **{"Distortion Mode": 1})
    s = lens.settings
    assert s["Distortion"] == 0.25  # the keyword wins over the dict
    assert s["FOV Min"] == (10.0, 20.5)
    assert s["Distortion Mode"] == "Apply Distortion"
    assert "'Distortion': 0.25" in repr(lens)
    assert repr(lens).startswith("ldwarp.Lens({")


@pytest.mark.parametrize(
    "settings, param",
    [
        ({"Distortion": 100}, "Distortion=100"),
        ({"distortion": 0.1}, "distortion=0.1"),
        ({"No Such Thing": 1}, "No Such Thing=1"),
        ({"Distortion Mode": "Sideways"}, "Distortion Mode=Sideways"),
        ({"Distortion": "much"}, "Distortion=much"),
    ],
)
def test_bad_settings_raise_the_command_lines_message(exe, tmp_path, settings, param):
    with pytest.raises(ValueError) as e:
        ldwarp.Lens(settings)
    expected = cli_error(exe, "render", str(tmp_path / "in.png"), str(tmp_path / "out.png"),
                         "--param", param)
    assert str(e.value) == expected


@pytest.mark.parametrize("value", [True, None, [1, 2, 3], {"x": 1}])
def test_values_of_other_types_are_refused(value):
    with pytest.raises(ValueError, match="Distortion"):
        ldwarp.Lens({"Distortion": value})


def test_settings_must_be_a_dict():
    with pytest.raises(ValueError, match="dict"):
        ldwarp.Lens([("Distortion", 0.1)])


def test_from_file_reads_a_lens_file_as_the_command_line(exe, tmp_path):
    path = tmp_path / "lens.json"
    path.write_text(json.dumps({"Distortion": 0.1, "FOV Max": [100, 50],
                                "Distortion Mode": "Apply Distortion"}))
    lens = ldwarp.Lens.from_file(str(path))
    assert lens.settings == ldwarp.Lens({"Distortion": 0.1, "FOV Max": (100, 50),
                                         "Distortion Mode": 1}).settings


@pytest.mark.parametrize(
    "content, error",
    [
        (None, FileNotFoundError),             # no file
        ("{not json", ValueError),
        ("[1, 2]", ValueError),
        ('{"Distortion": 11}', ValueError),
    ],
)
def test_from_file_errors(exe, tmp_path, content, error):
    path = tmp_path / "lens.json"
    if content is not None:
        path.write_text(content)
    with pytest.raises(error) as e:
        ldwarp.Lens.from_file(str(path))
    expected = cli_error(exe, "render", str(tmp_path / "in.png"), str(tmp_path / "out.png"),
                         "--lens", str(path))
    if isinstance(e.value, OSError):
        # OSError(errno, message, path): the command line's message is its strerror.
        assert (e.value.errno, e.value.strerror, e.value.filename) == (errno.ENOENT, expected,
                                                                        str(path))
    else:
        assert str(e.value) == expected


def test_at_gives_each_frames_lens_of_a_keyed_file(exe, tmp_path):
    path = tmp_path / "zoom.json"
    path.write_text(json.dumps({"Distortion": {"1001": 0.1, "1011": 0.2},
                                "Filmback Width cm": 3.6}))
    lens = ldwarp.Lens.from_file(str(path))
    assert lens.animated and not lens.at(1006).animated
    # The keys are 16.16 values 6554 (0.1) and 13107 (0.2). Frame 1006 is half way: 6554 + 6553 / 2
    # = 9830.5, rounded half away from zero to 9831. Held outside the keys.
    assert lens.at(1006).settings["Distortion"] == 9831 / 65536
    assert lens.at(1001).settings["Distortion"] == 6554 / 65536
    assert lens.at(900).settings["Distortion"] == 6554 / 65536
    assert lens.at(2000).settings["Distortion"] == 13107 / 65536
    assert lens.at(1006).settings["Filmback Width cm"] == round(3.6 * 65536) / 65536
    # A frame's lens maps points as the same values given plainly.
    plain = ldwarp.Lens({"Distortion": lens.at(1006).settings["Distortion"],
                         "Filmback Width cm": 3.6})
    points = np.array([[0.25, 0.75], [0.9, 0.1]])
    assert lens.at(1006).undistort(points).tobytes() == plain.undistort(points).tobytes()

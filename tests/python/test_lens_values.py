"""Lenses as values: equal by their settings, hashable, pickled and copied; keyed values from a
dict, and lens files written with every key that read back to the same lens, in Python and in
`ldwarp render`."""

import copy
import json
import pickle

import numpy as np
import pytest

import ldwarp
from support import EVERY_COEFFICIENT, read_image, run, write_image, noise_image

ULP = 1.0 / 65536.0
KEYED = {**EVERY_COEFFICIENT, "Distortion": {1001: 0.05, "1011": 0.25},
         "FOV Max": {1001: (16, 12), 1011: (15, 13)}, "Distortion Mode": {1001: "Remove Distortion",
                                                                         1006: 1}}


@pytest.mark.parametrize("a, b, equal", [
    ({}, {"Distortion": 0}, True),                       # unset is the default
    ({"Distortion": 0.1}, {"Distortion": 0.1 + 0.3 * ULP}, True),   # the same 16.16 value
    ({"Distortion": 0.1}, {"Distortion": 0.1 + ULP}, False),
    ({"Distortion Mode": 1}, {"Distortion Mode": "Apply Distortion"}, True),
    ({}, {"FOV Min": (0, 0)}, False),                    # a point's default is the layer's
    ({"Distortion": 0.1}, {"Distortion": {1: 0.1}}, False),        # keyed is not plain
    ({"Distortion": {1: 0.1, 9: 0.2}}, {"Distortion": {"9": 0.2, "1": 0.1}}, True),
])
def test_equal_by_settings(a, b, equal):
    la, lb = ldwarp.Lens(a), ldwarp.Lens(b)
    assert (la == lb) is equal and (la != lb) is not equal
    if equal:
        assert hash(la) == hash(lb)


def test_not_equal_to_other_things():
    assert ldwarp.Lens() != {} and ldwarp.Lens() != "lens"


@pytest.mark.parametrize("settings", [{}, EVERY_COEFFICIENT, KEYED])
def test_pickled_and_copied_as_the_same_lens(settings):
    lens = ldwarp.Lens(settings)
    for back in (pickle.loads(pickle.dumps(lens)), copy.copy(lens), copy.deepcopy(lens)):
        assert back == lens and back.settings == lens.settings
    assert type(pickle.loads(pickle.dumps(lens))) is ldwarp.Lens
    points = np.array([[0.2, 0.3], [0.9, 0.7]])
    assert pickle.loads(pickle.dumps(lens)).undistort(points).tobytes() == \
        lens.undistort(points).tobytes()


def test_keyed_values_from_a_dict_are_those_of_a_lens_file(tmp_path):
    path = tmp_path / "keyed.json"
    path.write_text(json.dumps({"Distortion": {"1001": 0.05, "1011": 0.25},
                                "FOV Max": {"1001": [16, 12], "1011": [15, 13]}}))
    from_file = ldwarp.Lens.from_file(path)
    from_dict = ldwarp.Lens({"Distortion": {1001: 0.05, 1011: 0.25},
                             "FOV Max": {1001: (16, 12), "1011": np.array([15, 13])}})
    assert from_dict == from_file and from_dict.animated
    # 0.05 and 0.25 are 3277 and 16384 in 16.16; half way, (3277 + 16384) / 2 = 9830.5 -> 9831.
    assert from_dict.at(1006).settings["Distortion"] == 9831 * ULP
    assert from_dict.settings["Distortion"] == {1001: 3277 * ULP, 1011: 16384 * ULP}
    assert from_dict.at(1006).settings["FOV Max"] == (15.5, 12.5)


@pytest.mark.parametrize("value, message", [
    ({}, "no keys"),
    ({"first": 0.1}, "not a frame number"),
    ({1.5: 0.1}, "not a frame number"),
    ({" 1": 0.1}, "not a frame number"),
    ({1001: 11}, "outside the valid range"),
])
def test_bad_keys_are_refused(value, message):
    with pytest.raises(ValueError, match=message):
        ldwarp.Lens({"Distortion": value})


def test_to_dict_writes_every_key():
    d = ldwarp.Lens(KEYED).to_dict()
    assert json.loads(json.dumps(d)) == d  # a lens file as it stands
    assert d["Distortion"] == {"1001": 3277 * ULP, "1011": 16384 * ULP}
    assert d["FOV Max"] == {"1001": [16.0, 12.0], "1011": [15.0, 13.0]}
    assert d["Distortion Mode"] == {"1001": "Remove Distortion", "1006": "Apply Distortion"}
    # Every parameter of the effect, the unset field of view aside.
    assert set(d) == {p for p in ldwarp.Lens().settings} | {"FOV Max"}
    assert ldwarp.Lens(d) == ldwarp.Lens(KEYED)


def test_a_saved_lens_reads_back_in_python_and_in_ldwarp_render(exe, tmp_path):
    lens = ldwarp.Lens(KEYED)
    path = tmp_path / "lens.json"
    lens.save(path)
    assert ldwarp.Lens.from_file(str(path)) == lens
    folder = tmp_path / "plates"
    folder.mkdir()
    for i, f in enumerate((1001, 1006, 1011)):
        write_image(folder / f"p.{f}.png", noise_image(12, 16, 4, np.uint8, seed=i))
    run(exe, "render", str(folder / "p.%04d.png"), str(tmp_path / "cli.%04d.png"),
        "--frames", "1001,1006,1011", "--lens", str(path), "--per-frame")
    for f in (1001, 1006, 1011):
        frame = read_image(folder / f"p.{f}.png")
        expected = read_image(tmp_path / f"cli.{f}.png")
        assert ldwarp.render(frame, lens.at(f), alpha="straight").tobytes() == expected.tobytes()


def test_save_replaces_a_file_whole_and_reports_errors(tmp_path):
    path = tmp_path / "lens.json"
    path.write_text("old")
    ldwarp.Lens(Distortion=0.1).save(path)
    assert ldwarp.Lens.from_file(path) == ldwarp.Lens(Distortion=0.1)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["lens.json"]
    with pytest.raises(FileNotFoundError):
        ldwarp.Lens().save(tmp_path / "no" / "lens.json")


def test_settings_of_an_animated_lens_show_its_keys():
    lens = ldwarp.Lens({"Distortion": {1001: 0.05, 1011: 0.25}})
    assert lens.settings["Distortion"] == {1001: 3277 * ULP, 1011: 16384 * ULP}
    assert lens.at(1011).settings["Distortion"] == 16384 * ULP
    assert "1011" in repr(lens)

"""`ldwarp solve --holdout`, `--report` and `--report-dir` on the views test_solve.py shoots (a
barrel lens put into eight chessboard views by the effect), and the report opened in a real
browser (Debian's Chromium, headless; skipped when it is not installed).

A held-out view's residual is worked out here again from the data the report holds (its detected
corners) and the lens file the solve wrote, through the module's own undistort and a total least
squares line per row and column in numpy: the solve's figure must be that of the solved lens."""

import base64
import json
import os
import re
import shutil
import subprocess
import tempfile

import numpy as np
import pytest

import ldwarp
from support import run
from test_solve import BOARD, FILMBACK, barrel_files, barrel_views, boards  # noqa: F401 fixtures

PARAMETERS = ["Distortion", "Anamorphic Squeeze", "Curvature X", "Curvature Y",
              "Quartic Distortion", "Lens Center Offset x cm", "Lens Center Offset y cm"]


def solve(exe, files, tmp_path, *args, check=True):
    out = tmp_path / "lens.json"
    return out, run(exe, "solve", str(out), "--chessboard", "13x7", *map(str, files),
                    "--filmback", "3.25x1.828125", *args, check=check)


def straightness(corners, columns, rows, lens, width, height):
    """Distances of the undistorted corners from their rows' and columns' least-squares lines:
    pixel (x, y) is unit ((x + 0.5) / W, (y - 0.5) / H) in the effect's convention."""
    c = np.asarray(corners, dtype=np.float64)
    unit = np.column_stack([(c[:, 0] + 0.5) / width, (c[:, 1] - 0.5) / height])
    u = lens.undistort(unit)
    q = np.column_stack([u[:, 0] * width - 0.5, u[:, 1] * height + 0.5]).reshape(rows, columns, 2)
    distances = []
    for line in [q[r] for r in range(rows)] + [q[:, k] for k in range(columns)]:
        centred = line - line.mean(axis=0)
        normal = np.linalg.svd(centred)[2][-1]  # the scatter's minor axis
        distances.extend(centred @ normal)
    return np.array(distances)


def test_held_out_views_are_measured_with_the_solved_lens(barrel_files, exe, tmp_path):
    files, _, _ = barrel_files
    out, p = solve(exe, files, tmp_path, "--holdout", "2", "--report-dir", str(tmp_path / "r"))
    printed = p.stdout.splitlines()
    # Of 8 views, those at ranks floor((i + 1/2) 8 / 2) = 2 and 6 are held out.
    assert printed[0] == ("chessboard 13x7: found in 8 of 8 images, 546 corners fitted (6 views), "
                          "2 held out")
    assert "held out: 2 of 8 views, through the lens the others gave" in printed
    data = json.loads((tmp_path / "r" / "solve.json").read_text())
    assert [v["image"] for v in data["held_out"]] == [2, 6]
    assert [v["image"] for v in data["views"]] == [0, 1, 3, 4, 5, 7]
    assert data["residual_count"] == 6 * 91 * 2
    lens = ldwarp.Lens.from_file(str(out))
    for view in data["held_out"]:
        d = straightness(view["corners"], 13, 7, lens, data["width"], data["height"])
        rms, largest = float(np.sqrt(np.mean(d**2))), float(np.abs(d).max())
        assert view["rms_px"] == pytest.approx(rms, rel=1e-9, abs=1e-12)
        assert view["max_px"] == pytest.approx(largest, rel=1e-9, abs=1e-12)
        name = f'"{files[view["image"]]}"'
        assert (f"  {name}  RMS {rms:.4f} px, max {largest:.4f} px over 182 distances"
                in printed), printed
        # A lens that fits the shoot straightens views it never saw about as well.
        assert rms < 0.05

    # The module holds out the same views and measures them the same way.
    _, residual = ldwarp.solve_chessboard(list(map(str, files)), BOARD, filmback=FILMBACK,
                                          holdout=2)
    assert [h["image"] for h in residual.held_out] == [2, 6]
    for h, view in zip(residual.held_out, data["held_out"]):
        assert (h["rms"], h["max"], h["count"]) == (view["rms_px"], view["max_px"], 182)
    assert residual.points == 546


def test_holdout_needs_a_view_left_to_fit(barrel_views, barrel_files, exe, tmp_path):
    files, _, _ = barrel_files
    with pytest.raises(ValueError, match=r"^--holdout 8 leaves no view to fit: the board was "
                                         r"found in 8 views$"):
        ldwarp.solve_chessboard(barrel_views, BOARD, holdout=8)
    (tmp_path / "p.txt").write_text("0 0 0 0\n")
    p = run(exe, "solve", str(tmp_path / "l.json"), "--points", str(tmp_path / "p.txt"),
            "--size", "10x10", "--holdout", "1", check=False)
    assert p.returncode == 1
    assert "--holdout leaves out chessboard views; it takes no other source" in p.stderr
    assert not (tmp_path / "l.json").exists()


@pytest.fixture(scope="module")
def report(barrel_files, exe, tmp_path_factory):
    """The report of a solve of the barrel views, one held out: the page and the folder."""
    files, _, _ = barrel_files
    folder = tmp_path_factory.mktemp("report")
    page, pictures = folder / "report.html", folder / "pictures"
    p = run(exe, "solve", str(folder / "lens.json"), "--chessboard", "13x7", *map(str, files),
            "--filmback", "3.25x1.828125", "--holdout", "1", "--report", str(page),
            "--report-dir", str(pictures))
    assert f"wrote {page}" in p.stdout.splitlines()
    return page, pictures


def test_report_is_one_self_contained_page(report):
    page, pictures = report
    text = page.read_text()
    # Nothing is fetched: every reference is inline data.
    assert re.findall(r'(?:src|href)="(?!data:)', text) == []
    assert "<link" not in text
    inline = re.findall(r'<img alt="[^"]*" data-name="([^"]+)" src="data:image/png;base64,'
                        r'([^"]+)"', text)
    names = [n for n, _ in inline]
    # Each fitted view, the held-out one, and the pictures of the whole solve.
    assert names == [f"view-{i}.png" for i in [0, 1, 2, 3, 5, 6, 7]] + [
        "held-out-4.png", "residuals.png", "coverage.png", "distortion.png", "uncertainty.png"]
    for name, encoded in inline:
        content = base64.b64decode(encoded)
        assert content.startswith(b"\x89PNG\r\n\x1a\n")
        # --report-dir holds the same pictures as files.
        assert (pictures / name).read_bytes() == content
    assert sorted(os.listdir(pictures)) == sorted(names + ["solve.json"])
    data = json.loads((pictures / "solve.json").read_text())
    for p in data["parameters"]:
        assert f"<td>{p['name']}</td><td class=\"n\">{p['value']:.10g}</td>" in text
        if p["free"]:
            assert f"{p['deviation']:.2g}</td></tr>" in text
    worst = data["uncertainty"]["worst"]
    assert (f"least certain at ({worst['x']:.1f}, {worst['y']:.1f}) px: one standard deviation "
            f"{worst['sigma_px']:.4f} px") in text
    # The worst point is the grid's largest standard deviation, and lies where no board reached
    # as far: at the frame's edge.
    sigma = np.array(data["uncertainty"]["sigma_px"])
    assert worst["sigma_px"] == sigma.max() > 0
    assert worst["x"] in (-0.5, data["width"] - 0.5) or worst["y"] in (-0.5, data["height"] - 0.5)


def test_report_fails_cleanly_without_its_python(barrel_files, exe, tmp_path):
    files, _, _ = barrel_files
    env = dict(os.environ, LDWARP_PYTHON=str(tmp_path / "no-python"))
    out = tmp_path / "lens.json"
    p = subprocess.run([exe, "solve", str(out), "--chessboard", "13x7", *map(str, files),
                        "--report", str(tmp_path / "r.html")], capture_output=True, text=True,
                       env=env)
    assert p.returncode == 1
    assert p.stderr.strip().splitlines()[-1].startswith(
        f"ldwarp: wrote {out}, but not the report: cannot run the report's Python")
    assert out.exists() and not (tmp_path / "r.html").exists()
    assert [n for n in os.listdir(tmp_path) if n.startswith(".")] == []


def chromium(*args):
    """Headless Chromium on `args`, in a profile of its own, touching no network; its output."""
    browser = shutil.which("chromium")
    if browser is None:
        pytest.skip("chromium is not installed (scripts/bootstrap installs it)")
    with tempfile.TemporaryDirectory() as profile:
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        p = subprocess.run([browser, *flags, *args], capture_output=True, text=True, timeout=180,
                           stdin=subprocess.DEVNULL)
    assert p.returncode == 0, p.stderr
    return p.stdout


def test_report_loads_in_a_browser(report, tmp_path):
    page, _ = report
    url = page.resolve().as_uri()
    dom = chromium("--virtual-time-budget=10000", "--dump-dom", url)
    # The page's own script counts the pictures that loaded with a size.
    loaded = re.search(r'data-images-loaded="(\d+) of (\d+)"', dom)
    assert loaded, dom[:2000]
    assert loaded.group(1) == loaded.group(2) == "12"
    for name in PARAMETERS:
        assert f"<td>{name}</td>" in dom
    shot = tmp_path / "report.png"
    chromium(f"--screenshot={shot}", "--window-size=1200,3000", url)
    import OpenImageIO as oiio
    pixels = oiio.ImageInput.open(str(shot)).read_image("uint8")
    assert pixels.shape[:2] == (3000, 1200)
    # Text and pictures, not a blank page.
    assert (pixels[..., :3] < 128).mean() > 0.01

#!/usr/bin/env python3
"""The report of `ldwarp solve --report`: the data the solve wrote (solve.json, see
solve/solve_report.h) drawn with matplotlib, as one self-contained HTML page (every picture
inline, nothing fetched) and, with --png-dir, the same pictures as PNG files.

    solve_report.py DATA.json [--html PAGE.html] [--png-dir DIR]

ldwarp runs it with the Python the build found (LDWARP_PYTHON names another) and the paths as
arguments. Files are written under a temporary name beside them and renamed when complete."""

import argparse
import base64
import html
import io
import json
import math
import os
import sys
import tempfile

try:
    import matplotlib
    matplotlib.use("Agg")  # no display: pictures only
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib.path import Path
except ImportError as missing:
    print(f"solve_report.py: {missing.name} is not installed: the report draws with matplotlib "
          f"and numpy (Debian: python3-matplotlib)", file=sys.stderr)
    sys.exit(1)

DPI = 100


def read_grey(path):
    """A view's pixels as grey 0..1, or None when no reader here takes the file."""
    try:
        import OpenImageIO as oiio
        inp = oiio.ImageInput.open(path)
        if inp:
            pixels = inp.read_image("float")
            inp.close()
            if pixels is not None:
                pixels = np.asarray(pixels, dtype=np.float32)
                if pixels.ndim == 3:
                    pixels = (pixels[..., :3].mean(axis=2) if pixels.shape[2] >= 3
                              else pixels[..., 0])
                return pixels
    except ImportError:
        pass
    try:
        pixels = plt.imread(path).astype(np.float32)
        if pixels.ndim == 3:
            pixels = pixels[..., :3].mean(axis=2)
        return pixels / (pixels.max() if pixels.max() > 1 else 1)
    except Exception:  # a format matplotlib cannot read: the view is drawn without its image
        return None


def nice_scale(largest, width):
    """A magnification of 1, 2 or 5 times a power of ten that draws the largest residual vector
    at no more than a twentieth of the frame's width."""
    if largest <= 0:
        return 1
    want = width / 20 / largest
    power = 10 ** math.floor(math.log10(want))
    return next(step * power for step in (5, 2, 1) if step * power <= want)


def frame_axes(data, title, figsize=None):
    w, h = data["width"], data["height"]
    fig, ax = plt.subplots(figsize=figsize or (9, 9 * h / w + 0.8), dpi=DPI)
    ax.set_xlim(-0.5, w - 0.5)
    ax.set_ylim(h - 0.5, -0.5)
    ax.set_aspect("equal")
    ax.set_title(title, fontsize=10)
    ax.set_xlabel("x (px)")
    ax.set_ylabel("y (px)")
    return fig, ax


def view_figure(data, view, scale, held):
    w, h = data["width"], data["height"]
    kind = "held out" if held else "fitted"
    fig, ax = frame_axes(
        data, f"{os.path.basename(view['label'])} ({kind}): RMS {view['rms_px']:.4f} px, "
        f"max {view['max_px']:.4f} px; residual vectors x{scale:g}")
    grey = read_grey(view["path"]) if view.get("path") else None
    if grey is not None and grey.shape == (h, w):
        ax.imshow(grey, cmap="gray", vmin=0, vmax=1, extent=(-0.5, w - 0.5, h - 0.5, -0.5),
                  interpolation="nearest")
    corners = np.array(view["corners"])
    vectors = np.array(view["residuals"])
    ax.plot(corners[:, 0], corners[:, 1], "o", ms=3, mfc="none",
            color="tab:orange" if held else "tab:cyan")
    ax.quiver(corners[:, 0], corners[:, 1], vectors[:, 0] * scale, vectors[:, 1] * scale,
              angles="xy", scale_units="xy", scale=1, color="red", width=0.002)
    return fig


def pairs_figure(data, scale):
    fig, ax = frame_axes(data, f"pairs: residual vectors x{scale:g} (undistorted position less "
                               "the wanted one)")
    p = np.array(data["pairs"])
    ax.plot(p[:, 0], p[:, 1], ".", ms=2, color="tab:blue")
    ax.quiver(p[:, 0], p[:, 1], p[:, 2] * scale, p[:, 3] * scale, angles="xy", scale_units="xy",
              scale=1, color="red", width=0.002)
    return fig


def residual_figure(data):
    fig, ax = plt.subplots(figsize=(8, 3.6), dpi=DPI)
    fitted = np.concatenate([np.array(v["distances"]) for v in data["views"]]) if data["views"] \
        else np.hypot(*np.array(data["pairs"])[:, 2:].T) if data["pairs"] else np.zeros(0)
    held = [np.array(v["distances"]) for v in data["held_out"]]
    everything = np.concatenate([fitted] + held) if held else fitted
    top = max(1e-6, float(np.abs(everything).max()) if everything.size else 1.0)
    lo = -top if data["lines"] else 0.0
    bins = np.linspace(lo, top, 41)
    ax.hist(fitted, bins=bins, color="tab:blue", alpha=0.8, label=f"fitted ({fitted.size})")
    if held:
        h = np.concatenate(held)
        ax.hist(h, bins=bins, color="tab:orange", alpha=0.6, label=f"held out ({h.size})")
    ax.set_xlabel("signed distance of a corner from its line (px)" if data["lines"]
                  else "distance of the undistorted position from the wanted one (px)")
    ax.set_ylabel("count")
    ax.set_title(f"residuals: RMS {data['rms_px']:.4f} px, max {data['max_px']:.4f} px over "
                 f"{data['residual_count']}", fontsize=10)
    ax.legend()
    fig.tight_layout()
    return fig


def board_outline(view):
    """The board's outer corners in order round it: the first row, the last column, the last row
    back and the first column up."""
    c = np.array(view["corners"]).reshape(view["rows"], view["columns"], 2)
    return np.concatenate([c[0, :], c[1:, -1], c[-1, -2::-1], c[-2:0:-1, 0]])


def coverage_figure(data):
    w, h = data["width"], data["height"]
    everything = data["views"] + data["held_out"]
    fig, ax = frame_axes(data, "coverage: how many views' boards reach each part of the frame "
                               "(white: none)")
    cells_x, cells_y = 96, max(2, round(96 * h / w))
    gx = (np.arange(cells_x) + 0.5) * w / cells_x - 0.5
    gy = (np.arange(cells_y) + 0.5) * h / cells_y - 0.5
    points = np.array([(x, y) for y in gy for x in gx])
    count = np.zeros(len(points))
    for v in everything:
        count += Path(board_outline(v)).contains_points(points)
    count = count.reshape(cells_y, cells_x)
    shown = np.ma.masked_where(count == 0, count)
    image = ax.imshow(shown, cmap="viridis", extent=(-0.5, w - 0.5, h - 0.5, -0.5),
                      vmin=0.5, vmax=max(1.5, count.max() + 0.5), interpolation="nearest")
    for v in everything:
        o = board_outline(v)
        ax.plot(np.append(o[:, 0], o[0, 0]), np.append(o[:, 1], o[0, 1]), lw=0.8,
                color="tab:orange" if v in data["held_out"] else "black")
    fig.colorbar(image, ax=ax, shrink=0.7, label="views")
    uncovered = 100.0 * float((count == 0).mean())
    ax.text(0.01, 0.01, f"never reached: {uncovered:.1f}% of the frame", transform=ax.transAxes,
            fontsize=9, color="black", backgroundcolor="white")
    return fig, uncovered


def distortion_figure(data):
    w, h = data["width"], data["height"]
    d = data["distortion"]
    dx, dy = np.array(d["dx"]), np.array(d["dy"])
    magnitude = np.hypot(dx, dy)
    fig, ax = frame_axes(data, f"the solved lens: displacement |undistort(p) - p| (px), largest "
                               f"{magnitude.max():.2f} px; the plate's grid undistorted")
    image = ax.imshow(magnitude, cmap="magma", extent=(d["xs"][0], d["xs"][-1], d["ys"][-1],
                                                       d["ys"][0]), interpolation="bilinear")
    ax.contour(d["xs"], d["ys"], magnitude, levels=8, colors="white", linewidths=0.4, alpha=0.6)
    for line in data["grid_lines"]:
        p = np.array(line)
        ax.plot(p[:, 0], p[:, 1], color="cyan", lw=0.7)
    ax.set_xlim(min(-0.5, min(min(p[0] for p in l) for l in data["grid_lines"])) - 2,
                max(w - 0.5, max(max(p[0] for p in l) for l in data["grid_lines"])) + 2)
    ax.set_ylim(max(h - 0.5, max(max(p[1] for p in l) for l in data["grid_lines"])) + 2,
                min(-0.5, min(min(p[1] for p in l) for l in data["grid_lines"])) - 2)
    ax.plot([-0.5, w - 0.5, w - 0.5, -0.5, -0.5], [-0.5, -0.5, h - 0.5, h - 0.5, -0.5],
            color="white", lw=1, ls="--")
    fig.colorbar(image, ax=ax, shrink=0.7, label="px")
    return fig


def uncertainty_figure(data):
    u = data["uncertainty"]
    sigma = np.array(u["sigma_px"])
    worst = u["worst"]
    fig, ax = frame_axes(data, f"uncertainty of the undistortion (one standard deviation, px); "
                               f"worst {worst['sigma_px']:.4f} px at ({worst['x']:.1f}, "
                               f"{worst['y']:.1f})")
    image = ax.imshow(sigma, cmap="inferno", extent=(u["xs"][0], u["xs"][-1], u["ys"][-1],
                                                     u["ys"][0]), interpolation="bilinear")
    ax.plot([worst["x"]], [worst["y"]], "x", color="cyan", ms=10, mew=2)
    fig.colorbar(image, ax=ax, shrink=0.7, label="px")
    return fig


def png_bytes(fig):
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png", dpi=DPI, bbox_inches="tight")
    plt.close(fig)
    return buffer.getvalue()


def write_atomically(path, content):
    """`content` (bytes) to `path`: a temporary file beside it, flushed, renamed over it."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
    try:
        # A file of the user's, made as any other: read-write as the umask allows.
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(fd, 0o666 & ~umask)
        with os.fdopen(fd, "wb") as f:
            f.write(content)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def parameter_rows(data):
    rows = [("Filmback Width cm", f"{data['filmback_cm'][0]:.10g}", "held", ""),
            ("Filmback Height cm", f"{data['filmback_cm'][1]:.10g}", "held", "")]
    for p in data["parameters"]:
        deviation = f"{p['deviation']:.2g}" if "deviation" in p else ""
        rows.append((p["name"], f"{p['value']:.10g}", "fitted" if p["free"] else "held",
                     deviation))
    return rows


def page(data, pictures, uncovered):
    e = html.escape
    out = ["<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\">",
           f"<title>ldwarp solve: {e(data['lens_file'])}</title>",
           "<style>body{font-family:sans-serif;max-width:960px;margin:1em auto;color:#222}"
           "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:2px 8px;"
           "text-align:left}td.n{text-align:right;font-family:monospace}"
           "img{max-width:100%;display:block;margin:0.5em 0}</style></head><body>",
           f"<h1>Lens solve: {e(data['lens_file'])}</h1>",
           f"<p>{e(data['summary'])}; image {data['width']} x {data['height']} px.</p>",
           f"<p id=\"residual\">Residual: RMS {data['rms_px']:.4f} px, max {data['max_px']:.4f} px"
           f" over {data['residual_count']} "
           f"{'distances of corners from their lines' if data['lines'] else 'positions'}.</p>"]
    if data["warnings"]:
        out.append("<ul>" + "".join(f"<li>warning: {e(w)}</li>" for w in data["warnings"]) +
                   "</ul>")
    out.append("<h2>Parameters</h2><table id=\"parameters\"><tr><th>parameter</th><th>value</th>"
               "<th></th><th>standard deviation</th></tr>")
    for name, value, note, deviation in parameter_rows(data):
        out.append(f"<tr><td>{e(name)}</td><td class=\"n\">{value}</td><td>{note}</td>"
                   f"<td class=\"n\">{deviation}</td></tr>")
    out.append("</table>")
    if data["held_out"]:
        out.append("<h2>Held out</h2><p>Views left out of the fit, measured with the lens the "
                   "others gave: a lens that fits the shoot, not only its own views, straightens "
                   "these about as well.</p><table id=\"held-out\"><tr><th>view</th>"
                   "<th>RMS px</th><th>max px</th></tr>")
        for v in data["held_out"]:
            out.append(f"<tr><td>{e(v['label'])}</td><td class=\"n\">{v['rms_px']:.4f}</td>"
                       f"<td class=\"n\">{v['max_px']:.4f}</td></tr>")
        out.append("</table>")
    if data["uncertainty"]:
        w = data["uncertainty"]["worst"]
        out.append(f"<p id=\"worst\">The undistortion is least certain at ({w['x']:.1f}, "
                   f"{w['y']:.1f}) px: one standard deviation {w['sigma_px']:.4f} px.</p>")
    if uncovered is not None:
        out.append(f"<p>The boards never reached {uncovered:.1f}% of the frame.</p>")
    for name, caption, content in pictures:
        encoded = base64.b64encode(content).decode("ascii")
        out.append(f"<h2>{e(caption)}</h2><img alt=\"{e(caption)}\" data-name=\"{e(name)}\" "
                   f"src=\"data:image/png;base64,{encoded}\">")
    # Says in the page itself whether every picture has loaded (a headless browser's check).
    out.append("<script>window.addEventListener('load',function(){var i=document.images,n=0;"
               "for(var k=0;k<i.length;k++)if(i[k].complete&&i[k].naturalWidth>0)n++;"
               "document.body.setAttribute('data-images-loaded',n+' of '+i.length);});</script>")
    out.append("</body></html>")
    return "\n".join(out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("data")
    parser.add_argument("--html")
    parser.add_argument("--png-dir")
    args = parser.parse_args(argv)
    with open(args.data) as f:
        data = json.load(f)

    pictures = []  # (file name, caption, PNG bytes)
    every = data["views"] + data["held_out"]
    largest = max([float(np.hypot(*np.array(v["residuals"]).T).max()) for v in every] +
                  ([float(np.hypot(*np.array(data["pairs"])[:, 2:].T).max())]
                   if data["pairs"] else [0.0]))
    scale = nice_scale(largest, data["width"])
    for v in data["views"]:
        pictures.append((f"view-{v['image']}.png", f"View {v['label']} with its residuals",
                         png_bytes(view_figure(data, v, scale, False))))
    for v in data["held_out"]:
        pictures.append((f"held-out-{v['image']}.png", f"Held-out view {v['label']}",
                         png_bytes(view_figure(data, v, scale, True))))
    if data["pairs"]:
        pictures.append(("pairs.png", "Pairs with their residuals",
                         png_bytes(pairs_figure(data, scale))))
    pictures.append(("residuals.png", "Residuals", png_bytes(residual_figure(data))))
    uncovered = None
    if every:
        fig, uncovered = coverage_figure(data)
        pictures.append(("coverage.png", "Coverage of the frame", png_bytes(fig)))
    pictures.append(("distortion.png", "Distortion of the solved lens",
                     png_bytes(distortion_figure(data))))
    if data["uncertainty"]:
        pictures.append(("uncertainty.png", "Uncertainty of the undistortion",
                         png_bytes(uncertainty_figure(data))))

    if args.png_dir:
        os.makedirs(args.png_dir, exist_ok=True)
        for name, _, content in pictures:
            write_atomically(os.path.join(args.png_dir, name), content)
    if args.html:
        write_atomically(args.html, page(data, pictures, uncovered).encode("utf-8"))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (OSError, ValueError, KeyError) as exc:
        print(f"solve_report.py: {exc}", file=sys.stderr)
        sys.exit(1)

"""Helpers of the Python module's suite: the command line to compare with, and image files
written and read through OpenImageIO's own Python module (independent of ldwarp's image code)."""

import subprocess

import numpy as np
import OpenImageIO as oiio

CHANNEL_NAMES = {1: ["Y"], 2: ["Y", "A"], 3: ["R", "G", "B"], 4: ["R", "G", "B", "A"]}
OIIO_TYPES = {np.uint8: "uint8", np.uint16: "uint16", np.float32: "float"}


def run(exe, *args, stdin=None, check=True):
    """ldwarp with `args`; the completed process."""
    p = subprocess.run([exe, *args], input=stdin, capture_output=True, text=True)
    if check and p.returncode != 0:
        raise AssertionError(f"ldwarp {' '.join(args)} failed: {p.stderr}")
    return p


def cli_error(exe, *args):
    """The one-line message of a failing ldwarp command, without its "ldwarp: " prefix."""
    p = run(exe, *args, check=False)
    assert p.returncode == 1, p.stderr
    line = p.stderr.strip().splitlines()[-1]
    assert line.startswith("ldwarp: ")
    return line[len("ldwarp: "):]


def write_image(path, pixels):
    """An (H, W, C) array as a straight-alpha file of its own type (PNG for integers, TIFF for
    float)."""
    h, w, c = pixels.shape
    spec = oiio.ImageSpec(w, h, c, OIIO_TYPES[pixels.dtype.type])
    spec.channelnames = tuple(CHANNEL_NAMES[c])
    spec.alpha_channel = c - 1 if c in (2, 4) else -1
    spec.attribute("oiio:UnassociatedAlpha", 1)
    out = oiio.ImageOutput.create(str(path))
    assert out.open(str(path), spec), oiio.geterror()
    assert out.write_image(pixels), out.geterror()
    out.close()


def read_image(path):
    """A file's pixels in its own data type, as (H, W, C), stored values (no premultiplication)."""
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    inp = oiio.ImageInput.open(str(path), config)
    assert inp, oiio.geterror()
    pixels = inp.read_image(inp.spec().format)
    inp.close()
    return pixels


def noise_image(h, w, c, dtype, seed):
    """Seeded noise over the whole range of `dtype`, alpha included (float a little outside
    0..1)."""
    rng = np.random.default_rng(seed)
    if dtype == np.float32:
        return rng.uniform(-0.1, 1.2, size=(h, w, c)).astype(np.float32)
    top = np.iinfo(dtype).max
    return rng.integers(0, top + 1, size=(h, w, c), dtype=np.int64).astype(dtype)


# Every coefficient away from its default, the lens centre off the filmback centre: every term of
# the model takes part.
EVERY_COEFFICIENT = {
    "Focal Length mm": 35.0,
    "Filmback Width cm": 3.6,
    "Filmback Height cm": 2.4,
    "Lens Center Offset x cm": 0.05,
    "Lens Center Offset y cm": -0.03,
    "Distortion": 0.1,
    "Anamorphic Squeeze": 1.2,
    "Curvature X": 0.05,
    "Curvature Y": -0.03,
    "Quartic Distortion": 0.02,
}


def params_of(settings):
    """--param arguments for `settings`, values with 17 significant digits."""
    args = []
    for name, value in settings.items():
        text = ",".join(f"{v:.17g}" for v in value) if isinstance(value, tuple) else (
            value if isinstance(value, str) else f"{value:.17g}")
        args += ["--param", f"{name}={text}"]
    return args

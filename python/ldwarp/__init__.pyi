"""Lens distortion for compositing: the lens model on points, the effect on numpy images, STMaps
and frame sequences, and the lens solve from chessboard views, OpenCV calibrations or point pairs,
with the results of the `ldwarp` command line, bit for bit.

Conventions:
- Unit coordinates (Lens.undistort, Lens.distort): 0..1 across the lens's field of view (by
  default the filmback, the whole image), as `ldwarp map` takes them.
- Pixel coordinates (Lens.undistort_pixels, Lens.distort_pixels, solve_points, "FOV Min" and
  "FOV Max"): pixel (i, j) centred at integer (i, j), x to the right, y down. With the default
  field of view, unit u = (x + 0.5) / W and v = (y - 0.5) / H (the offsets of x and y are
  opposite: the lens's centre lies half a pixel below the image's middle in y).
- STMaps: s = (x + 0.5) / W, t = 1 - (y + 0.5) / H for the sample position (x, y).
- Images: (H, W) grey or (H, W, C) with C = 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA; uint8,
  uint16 (0..65535) or float32; alpha premultiplied (as OpenImageIO reads every file) unless
  alpha="straight".
"""

import os
from typing import (Any, Callable, Dict, Iterable, List, Literal, Mapping, Optional, Sequence,
                    Tuple, Union)

import numpy as np
import numpy.typing as npt

__version__: str

# A path, as the os module takes one.
StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# A number, numpy's scalars and 0-d arrays included.
Number = Union[float, int, np.floating[Any], np.integer[Any], npt.NDArray[Any]]
# One value: a number (sliders), (x, y) in layer pixels (the field of view), a choice's name or
# number ("Distortion Mode").
PlainValue = Union[Number, str, Tuple[Number, Number], Sequence[Number]]
# A value, or values keyed by frame ({1001: 0.1, "1100": 0.12}), as a lens file keys them.
SettingValue = Union[PlainValue, Mapping[Union[int, str], PlainValue]]
Mode = Optional[Literal["remove", "apply"]]
Path = Literal["smart", "plain"]
Depth = Optional[Union[Literal[8, 16], Literal["8", "16", "float"]]]
Overscan = Optional[Union[int, str]]  # pixels, "P%" or "auto"
Filter = Literal["bilinear", "bicubic", "lanczos3"]
Alpha = Literal["premultiplied", "straight"]
Threads = Optional[int]
# (H, W) or (H, W, C) pixels.
Image = npt.NDArray[Union[np.uint8, np.uint16, np.float32]]
# A view of a chessboard: a path, or pixels.
View = Union[StrPath, Image]
Filmback = Optional[Tuple[float, float]]
Fit = Optional[Union[str, Sequence[str]]]
Params = Optional[Mapping[str, float]]
# Whole pixels: (width, height).
Size = Tuple[int, int]

def effect_module() -> str:
    """The path of the effect module this module loads."""

class Lens:
    """The effect's parameter values by the names the effect registers, with the command line's
    rounding to 1/65536, valid ranges and defaults. A value: immutable, == by settings (an unset
    parameter equals its default), hashable, pickled and copied as its settings."""

    def __init__(self, settings: Optional[Mapping[str, SettingValue]] = None,
                 **kw: SettingValue) -> None: ...
    @staticmethod
    def from_file(path: StrPath) -> "Lens":
        """The lens of a JSON lens file, as `ldwarp render --lens` reads it."""
    @staticmethod
    def from_opencv(K: npt.ArrayLike, dist: npt.ArrayLike, size: Size, *,
                    filmback: Filmback = None, fit: Fit = None,
                    params: Params = None) -> Tuple["Lens", "Residual"]:
        """The lens closest to an OpenCV calibration (3 x 3 K; 4, 5, 8, 12 or 14 coefficients,
        every one taking part in OpenCV's mapping), as `ldwarp solve --opencv` fits it."""
    def at(self, frame: int) -> "Lens":
        """The lens of one frame of an animated lens."""
    @property
    def animated(self) -> bool: ...
    @property
    def settings(self) -> Dict[str, Any]:
        """Every setting by parameter name as the effect sees it; keyed ones as {frame: value}."""
    def to_dict(self) -> Dict[str, Any]:
        """Every setting as a lens file holds it (json.dump writes a lens file of it)."""
    def save(self, path: StrPath) -> None:
        """Writes the lens file of to_dict(), whole or not at all."""
    def undistort(self, points: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """(N, 2), (N, 1, 2) or (2,) unit coordinates through the model's undistort; the same
        shape back."""
    def distort(self, points: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """Unit coordinates through the model's distort, the inverse of undistort."""
    def undistort_pixels(self, points: npt.ArrayLike, size: Size) -> npt.NDArray[np.float64]:
        """Pixel positions of an image of `size` (see the conventions above) through the
        model's undistort; the same shape back."""
    def distort_pixels(self, points: npt.ArrayLike, size: Size) -> npt.NDArray[np.float64]:
        """Pixel positions through the model's distort: where a "Remove Distortion" render
        samples the plate for each."""
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

def render(image: Image, lens: Lens, mode: Mode = None, path: Path = "smart",
           depth: Depth = None, overscan: Overscan = None, filter: Filter = "bilinear", *,
           alpha: Alpha = "premultiplied", threads: Threads = None) -> Image:
    """An (H, W) or (H, W, C) image through the effect, as `ldwarp render` renders the same
    pixels (premultiplied: as an OpenEXR file of them; straight: as a PNG)."""

class Warp:
    """The sample positions of a render, computed once for images of width x height, applied
    to any number of them; each result the bytes of render() with the same settings."""

    def __init__(self, lens: Lens, width: int, height: int, *, mode: Mode = None,
                 overscan: Overscan = None, filter: Filter = "bilinear",
                 frame: Optional[int] = None) -> None: ...
    def __call__(self, image: Image, *, alpha: Alpha = "premultiplied", threads: Threads = None,
                 out: Optional[Image] = None) -> Image: ...
    def stmap(self) -> npt.NDArray[np.float32]:
        """The positions as an (H', W', 2) STMap of (s, t) over the output."""
    @property
    def lens(self) -> Lens: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def output_size(self) -> Size:
        """(width, height) of the results, with the overscan border."""

def stmap(width: int, height: int, lens: Lens, mode: Mode = None, *,
          threads: Threads = None) -> npt.NDArray[np.float32]:
    """The effect's sample positions as an (H, W, 2) array of (s, t)."""

def render_shot(input: StrPath, output: StrPath,
                frames: Optional[Union[str, int, Iterable[int]]], lens: Lens,
                progress: Optional[Callable[[int, int], object]] = None, *,
                mode: Mode = None, threads: Threads = 0, path: Path = "smart",
                depth: Depth = None,
                data_type: Optional[Literal["uint8", "uint16", "half", "float"]] = None,
                overscan: Overscan = None,
                overscan_frames: Optional[Union[str, int, Iterable[int]]] = None,
                per_frame: bool = False,
                filter: Filter = "bilinear",
                compression: Optional[str] = None,
                nearest_channels: Optional[Sequence[str]] = None,
                skip_deep_parts: bool = False,
                frame_overscan: Optional[Union[int, str]] = None) -> List[str]:
    """An image file or a frame sequence through the effect, as `ldwarp render` renders it; the
    keywords after mode are the command line's render options of the same names."""

def overscan(lens: Lens, width: int, height: int, *,
             frames: Optional[Union[str, int, Iterable[int]]] = None) -> dict[str, Any]:
    """The room a width x height plate needs through the lens, undistorted ("remove") and
    distorted ("apply"), as `ldwarp overscan --json` prints it; "auto" is what
    overscan="auto" pads."""

class SolveWarning(UserWarning):
    """What a solve warns of (a view without the board, a fit left open, a lens beyond the
    model): the lines `ldwarp solve` prints as warnings."""

class Residual:
    """What a solve measured, in pixels, for the lens it returned."""

    @property
    def rms(self) -> float: ...
    @property
    def max(self) -> float: ...
    @property
    def count(self) -> int:
        """The number of residuals: two a corner, one a pair."""
    @property
    def points(self) -> int:
        """The corners of every board found, or the pairs."""
    @property
    def images(self) -> int:
        """The images the board was found in (0 for the other sources)."""
    @property
    def skipped(self) -> List[int]:
        """The positions in `images` of the views without the board."""
    @property
    def deviations(self) -> Dict[str, float]:
        """The standard deviation of each fitted parameter; empty when not determined."""
    @property
    def determined(self) -> bool: ...
    @property
    def warnings(self) -> List[str]: ...
    @property
    def summary(self) -> str: ...
    @property
    def held_out(self) -> list[dict[str, Any]]:
        """The views left out of the fit (holdout): {"image", "rms", "max", "count"} each,
        measured with the solved lens."""

def solve_chessboard(images: Iterable[View], board: Tuple[int, int], *,
                     filmback: Filmback = None, fit: Fit = None,
                     params: Params = None, holdout: int = 0) -> Tuple[Lens, Residual]:
    """A lens from views of a chessboard of (columns, rows) inner corners, as
    `ldwarp solve --chessboard` solves it. Views without the board are skipped (Residual.skipped,
    and a SolveWarning each); none with it raises ValueError."""

def solve_points(distorted: npt.ArrayLike, undistorted: npt.ArrayLike, size: Size, *,
                 filmback: Filmback = None, fit: Fit = None,
                 params: Params = None) -> Tuple[Lens, Residual]:
    """A lens from (N, 2) pixel positions (see the conventions above) and the undistorted
    positions they map to, as `ldwarp solve --points` solves it."""

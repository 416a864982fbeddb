"""Lens distortion for compositing: the lens model on points, the effect on numpy images, STMaps
and frame sequences, and the lens solve from chessboard views, OpenCV calibrations or point pairs,
with the results of the `ldwarp` command line, bit for bit."""

import os
from typing import Callable, Iterable, Literal, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

SettingValue = Union[float, int, str, Tuple[float, float], Sequence[float]]
Mode = Optional[Literal["remove", "apply"]]
Path = Literal["smart", "plain"]
Depth = Optional[Union[Literal[8, 16], Literal["8", "16", "float"]]]
Overscan = Optional[Union[int, str]]  # pixels, "P%" or "auto"
# A view of a chessboard: a path, or (H, W) / (H, W, C) pixels of uint8, uint16 or float32.
View = Union[str, bytes, os.PathLike, npt.NDArray[Union[np.uint8, np.uint16, np.float32]]]
Filmback = Optional[Tuple[float, float]]
Fit = Optional[Union[str, Sequence[str]]]
Params = Optional[Mapping[str, float]]

def effect_module() -> str:
    """The path of the effect module this module loads."""

class Lens:
    """The effect's parameter values by the names the effect registers, with the command line's
    rounding to 1/65536, valid ranges and defaults. Immutable."""

    def __init__(self, settings: Optional[Mapping[str, SettingValue]] = None,
                 **kw: SettingValue) -> None: ...
    @staticmethod
    def from_file(path: str) -> "Lens":
        """The lens of a JSON lens file, as `ldwarp render --lens` reads it."""
    @staticmethod
    def from_opencv(K: npt.ArrayLike, dist: npt.ArrayLike, size: Tuple[int, int], *,
                    filmback: Filmback = None, fit: Fit = None,
                    params: Params = None) -> Tuple["Lens", "Residual"]:
        """The lens closest to an OpenCV calibration (3 x 3 K; 4, 5, 8, 12 or 14 coefficients,
        every one taking part in OpenCV's mapping), as `ldwarp solve --opencv` fits it."""
    def at(self, frame: int) -> "Lens": ...
    @property
    def animated(self) -> bool: ...
    @property
    def settings(self) -> dict:
        """Every setting by parameter name as the effect sees it."""
    def undistort(self, points: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """(N, 2) unit coordinates through the model's undistort."""
    def distort(self, points: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """(N, 2) unit coordinates through the model's distort."""

def render(image: npt.NDArray[Union[np.uint8, np.uint16, np.float32]], lens: Lens,
           mode: Mode = None, path: Path = "smart", depth: Depth = None,
           overscan: Overscan = None,
           filter: Literal["bilinear", "bicubic", "lanczos3"] = "bilinear") -> np.ndarray:
    """An (H, W, C) image through the effect, as `ldwarp render` renders the same pixels."""

def stmap(width: int, height: int, lens: Lens, mode: Mode = None) -> npt.NDArray[np.float32]:
    """The effect's sample positions as an (H, W, 2) array of (s, t)."""

def render_shot(input: str, output: str,
                frames: Optional[Union[str, int, Iterable[int]]], lens: Lens,
                progress: Optional[Callable[[int, int], object]] = None, *,
                mode: Mode = None, threads: int = 0, path: Path = "smart", depth: Depth = None,
                data_type: Optional[Literal["uint8", "uint16", "half", "float"]] = None,
                overscan: Overscan = None,
                overscan_frames: Optional[Union[str, int, Iterable[int]]] = None,
                per_frame: bool = False,
                filter: Literal["bilinear", "bicubic", "lanczos3"] = "bilinear",
                compression: Optional[str] = None,
                nearest_channels: Optional[Sequence[str]] = None,
                skip_deep_parts: bool = False,
                frame_overscan: Optional[Union[int, str]] = None) -> list[str]:
    """An image file or a frame sequence through the effect, as `ldwarp render` renders it; the
    keywords after mode are the command line's render options of the same names."""

def overscan(lens: Lens, width: int, height: int, *,
             frames: Optional[Union[str, int, Iterable[int]]] = None) -> dict:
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
    def skipped(self) -> list[int]:
        """The positions in `images` of the views without the board."""
    @property
    def deviations(self) -> dict[str, float]:
        """The standard deviation of each fitted parameter; empty when not determined."""
    @property
    def determined(self) -> bool: ...
    @property
    def warnings(self) -> list[str]: ...
    @property
    def summary(self) -> str: ...
    @property
    def held_out(self) -> list[dict]:
        """The views left out of the fit (holdout): {"image", "rms", "max", "count"} each,
        measured with the solved lens."""

def solve_chessboard(images: Sequence[View], board: Tuple[int, int], *,
                     filmback: Filmback = None, fit: Fit = None,
                     params: Params = None, holdout: int = 0) -> Tuple[Lens, Residual]:
    """A lens from views of a chessboard of (columns, rows) inner corners, as
    `ldwarp solve --chessboard` solves it. Views without the board are skipped (Residual.skipped,
    and a SolveWarning each); none with it raises ValueError."""

def solve_points(distorted: npt.ArrayLike, undistorted: npt.ArrayLike, size: Tuple[int, int], *,
                 filmback: Filmback = None, fit: Fit = None,
                 params: Params = None) -> Tuple[Lens, Residual]:
    """A lens from (N, 2) pixel positions and the undistorted positions they map to, as
    `ldwarp solve --points` solves it."""

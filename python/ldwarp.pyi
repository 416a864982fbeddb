"""Lens distortion for compositing: the lens model on points, the effect on numpy images, STMaps
and frame sequences, with the results of the `ldwarp` command line, bit for bit."""

from typing import Callable, Iterable, Literal, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

SettingValue = Union[float, int, str, Tuple[float, float], Sequence[float]]
Mode = Optional[Literal["remove", "apply"]]
Path = Literal["smart", "plain"]
Depth = Optional[Union[Literal[8, 16], Literal["8", "16", "float"]]]
Overscan = Optional[Union[int, str]]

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
                mode: Mode = None, path: Path = "smart", depth: Depth = None,
                overscan: Overscan = None,
                data_type: Optional[Literal["uint8", "uint16", "half", "float"]] = None,
                per_frame: bool = False, threads: int = 0) -> list[str]:
    """An image file or a frame sequence through the effect, as `ldwarp render` renders it."""

"""Lens distortion for compositing: the lens model on points, the effect on numpy images, STMaps
and frame sequences, and the lens solve from chessboard views, OpenCV calibrations or point pairs,
with the results of the `ldwarp` command line, bit for bit.

The package re-exports its extension module, ldwarp._ldwarp; its types are in __init__.pyi."""

from ldwarp._ldwarp import (
    Lens,
    Residual,
    SolveWarning,
    Warp,
    __version__,
    effect_module,
    overscan,
    render,
    render_shot,
    solve_chessboard,
    solve_points,
    stmap,
)

__all__ = [
    "Lens",
    "Residual",
    "SolveWarning",
    "Warp",
    "effect_module",
    "overscan",
    "render",
    "render_shot",
    "solve_chessboard",
    "solve_points",
    "stmap",
]

# The package's own name in reprs and pickles: a pickled Lens or Warp reads back through
# `ldwarp`, whatever the extension module's name.
for _name in __all__:
    try:
        globals()[_name].__module__ = __name__
    except (AttributeError, TypeError):
        pass
del _name

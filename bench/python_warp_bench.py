#!/usr/bin/env python3
"""The Python module's speed where a pipeline feels it, in one run:

1. ldwarp.Warp applied to a 1080p float RGBA frame against cv2.remap with precomputed float maps
   of the same positions (bilinear, transparent outside), on the same threads: one, and all
   cores (cv2.setNumThreads and threads=). Goal: the Warp within 1.5 times remap. The frame is a
   plate's: noise colour, opaque (a frame with alpha varying from pixel to pixel takes the
   sampler's premultiplied blend, which remap does not do; its figure is printed too).
2. 8 Python threads each rendering 1080p float frames with ldwarp.render(threads=1) against one
   such thread. Goal: at least 5 times the frames per second.
3. render_shot(threads=2) on a 1080p float OpenEXR sequence: the process's CPU time over the wall
   time (goal: at most 2 cores, with the command line's 15% of slack for the start).

Medians of repeated runs, wall time. Needs python3-opencv (scripts/bootstrap) for the first part.

  python_warp_bench.py [--quick]
"""
import argparse
import os
import resource
import statistics
import tempfile
import threading
import time

import numpy as np

import ldwarp

W, H = 1920, 1080
LENS = ldwarp.Lens({"Distortion": 0.1, "Curvature X": 0.05, "Quartic Distortion": 0.02,
                    "Filmback Width cm": 3.6, "Filmback Height cm": 2.025})


def median_ms(f, runs):
    f()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e3


def plate(alpha_varies):
    rng = np.random.default_rng(1)
    frame = rng.random((H, W, 4), dtype=np.float32)
    if not alpha_varies:
        frame[:, :, 3] = 1.0
    return frame


def warp_against_remap(runs):
    import cv2
    warp = ldwarp.Warp(LENS, W, H)
    st = warp.stmap()
    # The STMap's (s, t) back to sample positions in pixels: x = s W - 0.5, y = (1 - t) H - 0.5.
    map_x = (st[:, :, 0].astype(np.float64) * W - 0.5).astype(np.float32)
    map_y = ((1.0 - st[:, :, 1].astype(np.float64)) * H - 0.5).astype(np.float32)
    for threads in (1, os.cpu_count()):
        cv2.setNumThreads(threads)
        for alpha_varies in (False, True):
            frame = plate(alpha_varies)
            ours = median_ms(lambda: warp(frame, threads=threads), runs)
            theirs = median_ms(lambda: cv2.remap(frame, map_x, map_y, cv2.INTER_LINEAR,
                                                 borderMode=cv2.BORDER_CONSTANT), runs)
            what = "alpha varying" if alpha_varies else "opaque"
            goal = "" if alpha_varies else " (goal <= 1.50)"
            print(f"warp vs remap, {threads:2d} threads, {what:13s}: Warp {ours:6.2f} ms, "
                  f"cv2.remap {theirs:6.2f} ms, ratio {ours / theirs:.2f}{goal}")


def threads_against_one(frames):
    frame = plate(False)
    ldwarp.render(frame, LENS, threads=1)

    def frames_per_second(n):
        def work():
            for _ in range(frames):
                ldwarp.render(frame, LENS, threads=1)
        threads = [threading.Thread(target=work) for _ in range(n)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return n * frames / (time.perf_counter() - start)

    one = frames_per_second(1)
    eight = frames_per_second(8)
    print(f"render(threads=1) on 8 Python threads: {eight:.2f} frames/s against {one:.2f} on one, "
          f"ratio {eight / one:.2f} (goal >= 5)")


def shot_cores(frames):
    import OpenImageIO as oiio
    with tempfile.TemporaryDirectory() as work:
        frame = plate(True)
        spec = oiio.ImageSpec(W, H, 4, "half")
        spec.attribute("compression", "zip")
        for f in range(1, frames + 1):
            out = oiio.ImageOutput.create("plate.exr")
            out.open(os.path.join(work, f"plate.{f}.exr"), spec)
            out.write_image(frame)
            out.close()
        before = resource.getrusage(resource.RUSAGE_SELF)
        start = time.perf_counter()
        ldwarp.render_shot(os.path.join(work, "plate.%d.exr"), os.path.join(work, "out.%d.exr"),
                           f"1-{frames}", LENS, threads=2, per_frame=True)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_SELF)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        print(f"render_shot(threads=2), {frames} frames: {cpu / wall:.2f} cores over {wall:.2f} s "
              f"(goal <= {2 * 1.15:.2f})")


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--quick", action="store_true", help="fewer runs, for a look")
    o = a.parse_args()
    runs = 5 if o.quick else 21
    try:
        import cv2  # noqa: F401
        warp_against_remap(runs)
    except ImportError:
        print("warp vs remap: skipped, no python3-opencv")
    threads_against_one(2 if o.quick else 6)
    shot_cores(4 if o.quick else 8)


if __name__ == "__main__":
    main()

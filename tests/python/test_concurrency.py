"""Calls on several Python threads at once: no lock held across a render, each call with an effect
of its own, the same bytes as one call alone; threads= bounds a call, and the image library's
process-wide setting is held at the smallest bound while shots with bounds run, then put back."""

import threading

import numpy as np
import OpenImageIO as oiio
import pytest

import ldwarp
from support import noise_image, write_image


def at_once(jobs):
    """Runs the callables on threads of their own, started together; their results in order."""
    start = threading.Barrier(len(jobs))
    results = [None] * len(jobs)
    errors = []

    def run(i):
        try:
            start.wait()
            results[i] = jobs[i]()
        except BaseException as e:  # noqa: B902 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


def test_renders_and_warps_at_once_give_the_bytes_of_one_alone(lens):
    images = [noise_image(64, 96, 4, dtype, seed=i)
              for i, dtype in enumerate([np.uint8, np.uint16, np.float32, np.float32])]
    other = ldwarp.Lens(Distortion=-0.2)
    warp = ldwarp.Warp(lens, 96, 64, overscan=4)
    jobs = [
        lambda: ldwarp.render(images[0], lens, threads=1),
        lambda: ldwarp.render(images[1], other, filter="bicubic"),
        lambda: ldwarp.render(images[2], lens, overscan=4, threads=2),
        lambda: warp(images[3], threads=1),
        lambda: warp(images[2]),
        lambda: ldwarp.stmap(96, 64, other),
    ]
    alone = [job() for job in jobs]
    for _ in range(3):
        together = at_once(jobs)
        assert [r.tobytes() for r in together] == [r.tobytes() for r in alone]
    assert together[3].tobytes() == ldwarp.render(images[3], lens, overscan=4).tobytes()


@pytest.fixture
def sequence(tmp_path):
    folder = tmp_path / "plates"
    folder.mkdir()
    for f in (1, 2):
        write_image(folder / f"p.{f}.png", noise_image(8, 10, 4, np.uint8, seed=f))
    return folder


def test_a_shot_bounds_the_image_library_and_puts_its_setting_back(tmp_path, sequence, lens):
    before = oiio.get_int_attribute("threads")
    seen = []
    ldwarp.render_shot(sequence / "p.%d.png", tmp_path / "o.%d.png", "1-2", lens,
                       lambda done, total: seen.append(oiio.get_int_attribute("threads")),
                       threads=3)
    assert seen == [3, 3]
    assert oiio.get_int_attribute("threads") == before


def test_shots_at_once_hold_the_smallest_bound(tmp_path, sequence, lens):
    # Each shot waits in its first progress call until the other is in its own, so both run
    # then; both must see the smaller bound, and the setting is back once both are done.
    before = oiio.get_int_attribute("threads")
    both_running = threading.Barrier(2)
    seen = {2: [], 5: []}

    def shot(bound):
        def progress(done, total):
            if done == 1:
                both_running.wait(30)
                seen[bound].append(oiio.get_int_attribute("threads"))
        return lambda: ldwarp.render_shot(sequence / "p.%d.png", tmp_path / f"b{bound}.%d.png",
                                          "1-2", lens, progress, threads=bound)

    at_once([shot(5), shot(2)])
    assert seen == {2: [2], 5: [2]}
    assert oiio.get_int_attribute("threads") == before

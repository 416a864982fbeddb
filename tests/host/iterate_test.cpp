// The iteration suites: what the pixel function receives (position plus origin, the source pixel
// there or a transparent one), the area, every pixel once on any number of threads, the first
// error ending the iteration, exceptions on worker threads, and per-thread suite counting.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "host_api/ae_effect_suites.h"
#include "tests/host/host_test_support.h"

namespace {

using host_test::Effect;
using host_test::run_in_command;
using ldw::pixels::Depth;
using ldw::pixels::Image;
using ldw_host::CommandResult;

// Runs body(iterate suite) inside a command of an instance with `threads` threads.
template <class Suite>
CommandResult with_suite(Effect& fx, const char* name,
                         const std::function<PF_Err(PF_InData*, const Suite*)>& body) {
  // Acquire and release happen in one command, so the helper itself leaves the suite balanced
  // whatever body returns. 999 marks a failed acquisition and differs from the errors the tests
  // expect. Whatever body returns becomes the command's error.
  return run_in_command(*fx.instance, [&](PF_InData* in, PF_OutData*, PF_ParamDef**) {
    const void* s = nullptr;
    if (in->pica_basicP->AcquireSuite(name, 1, &s) != kSPNoError) return PF_Err(999);
    const PF_Err err = body(in, static_cast<const Suite*>(s));
    in->pica_basicP->ReleaseSuite(name, 1);
    return err;
  });
}

// Writes what it was given: red = x, green = y, alpha = in's alpha, blue = in's red.
PF_Err echo(void*, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out) {
  *out = PF_PixelFloat{in->alpha, float(x), float(y), in->red};
  return PF_Err_NONE;
}

TEST(Iterate, OriginShiftsThePositionAndTheSourcePixel) {
  // Source 3 x 2: pixel (i, j) has alpha 1 and red 10 i + j + 1.
  Image src(3, 2, Depth::kFloat);
  // Red starts at 1, so a source pixel can't be mistaken for the transparent one, whose channels
  // are 0. Pixel (2, 1) holds 22.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i)
      src.at<PF_PixelFloat>(i, j) = PF_PixelFloat{1, float(10 * i + j + 1), 0, 0};
  // The destination is 4 x 3, larger than the source, so even the unshifted cases read outside it
  // on the right and at the bottom. The two shifted origins also cross the left and top edges. An
  // origin of {0, 0} must act like the plain iterate call.
  struct {
    bool with_origin;
    PF_Point origin;
  } cases[] = {{false, {0, 0}}, {true, {0, 0}}, {true, {-1, 1}}, {true, {2, -1}}};
  for (int threads : {1, 3}) {
    Effect fx;
    fx.instance->set_threads(threads);
    for (const auto& c : cases) {
      Image dst(4, 3, Depth::kFloat);
      const CommandResult r = with_suite<PF_iterateFloatSuite1>(
          fx, kPFIterateFloatSuite, [&](PF_InData* in, const PF_iterateFloatSuite1* it) {
            // The plain call takes no origin; its case holds {0, 0}, so the checks below can add
            // c.origin in both branches.
            return c.with_origin
                       ? it->iterate_origin(in, 0, 3, src.get(), nullptr, &c.origin, nullptr, echo,
                                            dst.get())
                       : it->iterate(in, 0, 3, src.get(), nullptr, nullptr, echo, dst.get());
          });
      ASSERT_EQ(r.err, PF_Err_NONE);
      for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 4; ++dx) {
          // With h = -1 and v = 1, destination pixel (0, 0) is given position (-1, 1), outside the
          // source, so alpha and blue are 0. Pixel (1, 0) is given (0, 1), whose source red is 2.
          const int x = dx + c.origin.h, y = dy + c.origin.v;
          const bool inside = x >= 0 && x < 3 && y >= 0 && y < 2;
          const PF_PixelFloat& got = dst.at<PF_PixelFloat>(dx, dy);
          // Exact comparison works because small whole numbers have exact float values.
          EXPECT_EQ(got.red, float(x)) << dx << "," << dy;
          EXPECT_EQ(got.green, float(y)) << dx << "," << dy;
          EXPECT_EQ(got.alpha, inside ? 1.0f : 0.0f) << dx << "," << dy;
          EXPECT_EQ(got.blue, inside ? float(10 * x + y + 1) : 0.0f) << dx << "," << dy;
        }
    }
  }
}

// Writes alpha only and leaves its input pixel alone, so it can run without a source and shows
// exactly which pixels were visited.
PF_Err mark(void*, A_long, A_long, PF_Pixel8*, PF_Pixel8* out) {
  out->alpha = 255;
  return PF_Err_NONE;
}

// A new destination has alpha 0, so after one iteration with mark the alpha channel is a map of
// the visited pixels.
TEST(Iterate, CoversTheAreaClippedToTheDestinationAndNothingElse) {
  struct {
    const char* what;
    bool null_area;
    PF_Rect area;
    // Right and bottom are exclusive: {1, 1, 3, 2} is the two pixels (1, 1) and (2, 1). Clipping
    // {-2, 2, 9, 7} to the 5 x 4 destination leaves {0, 2, 5, 4}, the last two rows.
    PF_Rect covered;
  } cases[] = {
      {"whole destination", true, {}, {0, 0, 5, 4}},
      {"inner area", false, {1, 1, 3, 2}, {1, 1, 3, 2}},
      {"area beyond the edges", false, {-2, 2, 9, 7}, {0, 2, 5, 4}},
      {"empty area", false, {3, 1, 3, 4}, {0, 0, 0, 0}},
      {"inverted area", false, {4, 3, 1, 1}, {0, 0, 0, 0}},
  };
  Effect fx;
  fx.instance->set_threads(4);
  for (const auto& c : cases) {
    Image dst(5, 4, Depth::k8);
    const CommandResult r = with_suite<PF_Iterate8Suite1>(
        fx, kPFIterate8Suite, [&](PF_InData* in, const PF_Iterate8Suite1* it) {
          return it->iterate(in, 0, 4, nullptr, c.null_area ? nullptr : &c.area, nullptr, mark,
                             dst.get());
        });
    // An empty or inverted area is no error; the iteration succeeds without visiting a pixel.
    EXPECT_EQ(r.err, PF_Err_NONE) << c.what;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool in_area = x >= c.covered.left && x < c.covered.right && y >= c.covered.top &&
                             y < c.covered.bottom;
        EXPECT_EQ(dst.at<PF_Pixel8>(x, y).alpha, in_area ? 255 : 0)
            << c.what << " " << x << "," << y;
      }
  }
}

// The refcon of visit: one counter per destination pixel, row by row. The threads share the
// counters through the pointer, so the vector must outlive the iteration and keep its size.
struct Visits {
  int width;
  std::vector<std::atomic<int>>* count;
};

// Runs on several threads at once, so the counter is raised atomically; out is the pixel of this
// call alone.
PF_Err visit(void* refcon, A_long x, A_long y, PF_Pixel16*, PF_Pixel16* out) {
  const Visits* v = static_cast<const Visits*>(refcon);
  (*v->count)[std::size_t(y) * std::size_t(v->width) + std::size_t(x)].fetch_add(1);
  // The sampling suite per pixel, as the kernels take it.
  const void* s = nullptr;
  // A pixel function is handed no PF_InData, so it reaches the basic suite through the static
  // accessor.
  const SPBasicSuite* basic = ldw_host::EffectInstance::basic_suite();
  if (basic->AcquireSuite(kPFSampling16Suite, 1, &s) != kSPNoError) return 998;
  basic->ReleaseSuite(kPFSampling16Suite, 1);
  // The value depends on the position alone, which makes outputs of different runs comparable. The
  // largest here, 36 * 7 + 60 * 3 = 432, fits in 16 bits.
  out->red = A_u_short(x * 7 + y * 3);
  return PF_Err_NONE;
}

TEST(Iterate, EveryPixelOnceAndTheSameOutputOnAnyNumberOfThreads) {
  const int w = 37, h = 61;  // odd sizes, more rows than threads
  Image reference;
  for (int threads : {1, 2, 7, 16}) {
    Effect fx;
    fx.instance->set_threads(threads);
    std::vector<std::atomic<int>> count(std::size_t(w) * h);
    // Before C++20 a default-constructed std::atomic holds no defined value, so the counters are
    // zeroed explicitly.
    for (auto& c : count)
      c.store(0);
    Visits v{w, &count};
    Image dst(w, h, Depth::k16);
    const CommandResult r = with_suite<PF_iterate16Suite1>(
        fx, kPFIterate16Suite, [&](PF_InData* in, const PF_iterate16Suite1* it) {
          return it->iterate(in, 0, h, nullptr, nullptr, &v, visit, dst.get());
        });
    ASSERT_EQ(r.err, PF_Err_NONE) << threads;
    // A skipped pixel would show 0 here, and one handed to two threads would show 2.
    for (std::size_t i = 0; i < count.size(); ++i)
      ASSERT_EQ(count[i].load(), 1) << i;
    // Acquisitions on every worker thread are all counted, and balanced.
    for (const auto& b : r.accounting.suites)
      if (b.name == kPFSampling16Suite) {
        // One acquisition per pixel: 37 * 61 = 2257.
        EXPECT_EQ(b.acquired, std::uint64_t(w) * h);
        EXPECT_EQ(b.released, std::uint64_t(w) * h);
      }
    EXPECT_TRUE(r.ok()) << r.accounting.describe();
    // The first round, on one thread, supplies the reference for the later ones.
    if (reference.empty())
      reference = dst.clone();
    else
      EXPECT_TRUE(dst.same_pixels(reference)) << threads;
  }
}

struct Failing {
  A_long fail_x, fail_y;
  std::atomic<int>* visited;
};

// Counts the visit before testing for the fault, so the failing pixel is included in visited
// although its alpha stays 0.
PF_Err fail_at(void* refcon, A_long x, A_long y, PF_Pixel8*, PF_Pixel8* out) {
  const Failing* f = static_cast<const Failing*>(refcon);
  f->visited->fetch_add(1);
  if (x == f->fail_x && y == f->fail_y) return PF_Interrupt_CANCEL;
  out->alpha = 255;
  return PF_Err_NONE;
}

// Iterates all of `dst` with fail_at on `threads` threads; the fault is at (fail_x, fail_y).
struct FailingRun {
  CommandResult result;
  int visited;
};
// The counter and the refcon live on this stack frame; the count is read after the command has
// returned, when the iteration is over.
FailingRun iterate_failing(int threads, A_long fail_x, A_long fail_y, Image& dst) {
  Effect fx;
  fx.instance->set_threads(threads);
  std::atomic<int> visited{0};
  Failing f{fail_x, fail_y, &visited};
  const A_long rows = dst.height();
  const CommandResult r = with_suite<PF_Iterate8Suite1>(
      fx, kPFIterate8Suite, [&](PF_InData* in, const PF_Iterate8Suite1* it) {
        return it->iterate(in, 0, rows, nullptr, nullptr, &f, fail_at, dst.get());
      });
  return {r, visited.load()};
}

TEST(Iterate, TheFirstErrorEndsTheIterationAndIsReturned) {
  // One thread: row-major order, so nothing after (2, 1) of a 5 x 4 destination is visited.
  {
    Image dst(5, 4, Depth::k8);
    const FailingRun run = iterate_failing(1, 2, 1, dst);
    EXPECT_EQ(run.result.err, PF_Interrupt_CANCEL);
    // Row 0 gives five visits, row 1 gives three: (0, 1), (1, 1) and the failing (2, 1).
    EXPECT_EQ(run.visited, 5 + 3);
    EXPECT_EQ(dst.at<PF_Pixel8>(1, 1).alpha, 255);
    EXPECT_EQ(dst.at<PF_Pixel8>(3, 1).alpha, 0);
    EXPECT_EQ(dst.at<PF_Pixel8>(0, 3).alpha, 0);
  }
  // Many threads: the error comes back and the rest of its row is not visited.
  {
    Image dst(400, 300, Depth::k8);
    // The fault is on the very first pixel, yet other threads may already be working on other
    // rows. The visit count therefore varies from run to run, and only an upper bound can be
    // checked.
    const FailingRun run = iterate_failing(8, 0, 0, dst);
    EXPECT_EQ(run.result.err, PF_Interrupt_CANCEL);
    EXPECT_EQ(dst.at<PF_Pixel8>(1, 0).alpha, 0);
    EXPECT_LT(run.visited, 400 * 300);
  }
}

PF_Err throw_int(void*, A_long x, A_long y, PF_Pixel8*, PF_Pixel8*) {
  if (x == 3 && y == 20) throw PF_Err(1234);
  return PF_Err_NONE;
}
PF_Err throw_other(void*, A_long x, A_long y, PF_Pixel8*, PF_Pixel8*) {
  if (x == 3 && y == 20) throw std::runtime_error("not an error code");
  return PF_Err_NONE;
}
// The pixel function gets a null refcon, so its destination is a function-local static. C++11
// makes its first construction thread-safe, which matters when several workers arrive together.
Image& nested_destination() {
  static Image w(2, 2, Depth::k8);
  return w;
}

// Returns the inner iteration's error as its own, so the refusal travels out through the outer
// iteration to the command result.
PF_Err iterate_inside(void*, A_long, A_long, PF_Pixel8*, PF_Pixel8*) {
  const void* s = nullptr;
  ldw_host::EffectInstance::basic_suite()->AcquireSuite(kPFIterate8Suite, 1, &s);
  PF_InData in{};
  const PF_Err err = static_cast<const PF_Iterate8Suite1*>(s)->iterate(
      &in, 0, 1, nullptr, nullptr, nullptr, mark, nested_destination().get());
  // Released before the error is returned, so the refused call still leaves its acquisition
  // paired.
  ldw_host::EffectInstance::basic_suite()->ReleaseSuite(kPFIterate8Suite, 1);
  return err;
}

// An exception that escapes a std::thread's function ends the process, so it must be caught on the
// worker and carried back as an error code. Running with one thread and with six demands the same
// code in both cases.
TEST(Iterate, ExceptionsOnWorkerThreadsEndTheIterationWithAnError) {
  struct {
    const char* what;
    PF_IteratePixel8Func fn;
    PF_Err err;
  } cases[] = {{"thrown error code keeps its value", throw_int, 1234},
               {"anything else becomes 512", throw_other, PF_Err_INTERNAL_STRUCT_DAMAGED},
               {"an iteration inside a pixel function is refused", iterate_inside,
                PF_Err_BAD_CALLBACK_PARAM}};
  for (const auto& c : cases)
    for (int threads : {1, 6}) {
      Effect fx;
      fx.instance->set_threads(threads);
      Image dst(8, 40, Depth::k8);
      const CommandResult r = with_suite<PF_Iterate8Suite1>(
          fx, kPFIterate8Suite, [&](PF_InData* in, const PF_Iterate8Suite1* it) {
            return it->iterate(in, 0, 40, nullptr, nullptr, nullptr, c.fn, dst.get());
          });
      EXPECT_EQ(r.err, c.err) << c.what << ", " << threads << " threads";
      // The failure belongs to the effect's command, so it shows in err and not as a fault found
      // by the host.
      EXPECT_TRUE(r.host_error.empty()) << r.host_error;
    }
}

TEST(Iterate, RefusesADestinationOfAnotherDepthOrNone) {
  Effect fx;
  Image dst16(4, 4, Depth::k16);
  const CommandResult r = with_suite<PF_Iterate8Suite1>(
      fx, kPFIterate8Suite, [&](PF_InData* in, const PF_Iterate8Suite1* it) {
        // The null destination is checked inside the body because a command returns a single
        // error; that slot goes to the depth mismatch below.
        EXPECT_EQ(it->iterate(in, 0, 4, nullptr, nullptr, nullptr, mark, nullptr),
                  PF_Err_BAD_CALLBACK_PARAM);
        return it->iterate(in, 0, 4, nullptr, nullptr, nullptr, mark, dst16.get());
      });
  EXPECT_EQ(r.err, PF_Err_BAD_CALLBACK_PARAM);
  // The refusal must come before any pixel is written: the destination still equals a new image.
  EXPECT_TRUE(dst16.same_pixels(Image(4, 4, Depth::k16)));
}

}  // namespace

// `ldwarp render --farm slurm` through a real Slurm cluster that this test starts for itself (see
// slurm_cluster.h). A cluster that does not start fails every case with the reason and the
// daemons' logs; nothing here is skipped.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>

#include "farm/outputs.h"
#include "farm/process.h"
#include "farm/job_file.h"
#include "farm/slurm.h"
#include "slurm_cluster.h"
#include "tests/farm/farm_test_support.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cases share one cluster, since starting it takes seconds, but each gets a folder of its own.
// Jobs of earlier cases therefore stay visible to Slurm in later ones, and a case has to look at
// its own job id or compare the queue before and after.
class FarmRender : public ::testing::Test {
 protected:
  static std::unique_ptr<ldw_test::slurm_cluster> cluster;
  static std::string cluster_problem;

  static void SetUpTestSuite() {
    cluster = std::make_unique<ldw_test::slurm_cluster>();
    // The reason is stored rather than asserted here, so that SetUp() can fail each case with it.
    cluster_problem = cluster->start();
  }
  static void TearDownTestSuite() {
    // This has to come before the reset below: destroying the cluster stops it, and stop() removes
    // the folder unless keep_folder() was called first.
    if (::testing::UnitTest::GetInstance()->failed_test_count() > 0) {
      cluster->keep_folder();
      std::cerr << "the cluster's folder is kept: " << cluster->folder() << "\n" << cluster->logs();
    }
    cluster.reset();
  }

  // A folder whose name a shell would act on: it must reach every command as plain text.
  fs::path dir;
  void SetUp() override {
    ASSERT_TRUE(cluster_problem.empty()) << cluster_problem;
    // If a shell expanded this name, $(touch pwned) would leave a file that TearDown() looks for.
    // The spaces, quotes and semicolon break a command that does not quote it, and the percent
    // sign is special in frame patterns such as o.%04d.png.
    dir = test_files::fresh_test_folder("ldwarp_farm_") / "shot 50% $(touch pwned) 'q' \"d\" ;x";
    fs::create_directories(dir / "farm");
    fs::create_directories(dir / "local");
  }
  void TearDown() override {
    // The file would appear in the working folder of the shell that ran the command: the test's
    // folder for ldwarp, or this process's own for a command started from here.
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    // A failed case keeps its files for inspection. The test also covers a failed SetUp(), after
    // which dir is still empty. The parent goes because dir is a subfolder of the fresh test
    // folder.
    if (!HasFailure()) fs::remove_all(dir.parent_path());
  }

  // ldwarp with `args`, run in the test's folder.
  ldw::program_output ldwarp(const std::vector<std::string>& args) const {
    return farm_test::run_in(dir, {}, LDWARP_EXE, args);
  }

  // Frame `frame` of a plate: RGBA, each channel a different function of position and frame.
  void write_plate(const std::string& name, int frame, int w, int h, OIIO::TypeDesc type) const {
    std::string path = (dir / name).string();
    OIIO::ImageSpec spec(w, h, 4, type);
    std::vector<float> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float* p = &px[(std::size_t(y) * w + x) * 4];
        // At x = 2 in frame 1001 this is (14 + 13013) % 256 = 227, stored as 227/255. The frame
        // number shifts the pattern, so an output made from the wrong plate shows up in the pixel
        // comparison.
        p[0] = float((x * 7 + frame * 13) % 256) / 255.0f;
        p[1] = float((y * 11 + frame * 5) % 256) / 255.0f;
        p[2] = float((x * y + frame) % 256) / 255.0f;
        // Alpha runs from 128/255 to 255/255, so no pixel is fully transparent.
        p[3] = float(128 + (x + y + frame) % 128) / 255.0f;
      }
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec)) << path;
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
    out->close();
  }

  std::string frame_path(const std::string& folder, const std::string& ext, int frame) const {
    // The number is not padded, which agrees with the %04d of the commands because the frames here
    // have four digits.
    return (dir / folder / ("o." + std::to_string(frame) + ext)).string();
  }

  // The job folder whose job-id file holds `id`.
  fs::path job_folder(const std::string& id) const {
    // The iterator throws if the farm folder does not exist, which ends the case as a failure.
    for (const auto& e : fs::directory_iterator(dir / "farm" / ".ldwarp-farm")) {
      std::ifstream in(e.path() / "job-id");
      std::string text;
      // Reading with >> drops the line end and skips a folder whose job-id file is absent or
      // empty.
      if (in >> text && text == id) return e.path();
    }
    ADD_FAILURE() << "no job folder for job " << id;
    return {};
  }

  // Standard output has to be the job id and a line end, nothing else, so that a script can use it
  // directly: "17\n" gives "17", while a second line or a missing line end fails the last check.
  // The checks are not fatal, so the caller still gets a string.
  static std::string job_id(const ldw::program_output& r) {
    std::string id = r.out.substr(0, r.out.find('\n'));
    EXPECT_FALSE(id.empty()) << r.err;
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << r.out;
    EXPECT_EQ(r.out, id + "\n");
    return id;
  }

  // Polls until no task of the array is active and returns the final state by task index. After an
  // error or a time-out the failure is already recorded and the map is empty, so a caller
  // comparing states fails as well.
  static std::map<int, std::string> wait_until_ended(const std::string& id) {
    for (int i = 0; i < 1200; ++i) {
      ldw::result<std::map<int, std::string>> s = ldw::array_task_states(id);
      EXPECT_TRUE(s) << s.message();
      // A plain return stands in for ASSERT, which works only in functions that return void.
      if (!s) return {};
      bool active = false;
      for (const auto& [task, state] : *s)
        active = active || ldw::task_state_active(state);
      if (!active) return *s;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "job " << id << " did not end in 120 s";
    return {};
  }

  // ldwarp with `render` (a render into local/) succeeds, and frames first .. last of farm/ have
  // its pixels.
  void expect_like_local_render(const std::vector<std::string>& render, const std::string& ext,
                                int first, int last) const {
    const ldw::program_output local = ldwarp(render);
    // A fatal failure returns from this helper but not from the test, so callers that must not go
    // on wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(local.exit_code, 0) << local.err;
    for (int f = first; f <= last; ++f)
      expect_same_pixels(frame_path("farm", ext, f), frame_path("local", ext, f));
  }

  // Every pixel of two files, as floats, and their shapes, are the same.
  static void expect_same_pixels(const std::string& a, const std::string& b) {
    auto ia = OIIO::ImageInput::open(a), ib = OIIO::ImageInput::open(b);
    ASSERT_TRUE(ia) << a;
    ASSERT_TRUE(ib) << b;
    const OIIO::ImageSpec &sa = ia->spec(), &sb = ib->spec();
    ASSERT_EQ(sa.width, sb.width) << a;
    ASSERT_EQ(sa.height, sb.height) << a;
    ASSERT_EQ(sa.nchannels, sb.nchannels) << a;
    // Both files are read as floats below, so a difference in stored type would go unnoticed
    // without this check.
    ASSERT_EQ(sa.format, sb.format) << a;
    std::vector<float> pa(sa.image_pixels() * sa.nchannels), pb(pa.size());
    ASSERT_TRUE(ia->read_image(0, 0, 0, sa.nchannels, OIIO::TypeDesc::FLOAT, pa.data()));
    ASSERT_TRUE(ib->read_image(0, 0, 0, sb.nchannels, OIIO::TypeDesc::FLOAT, pb.data()));
    // The comparison is exact, with no tolerance: a farm render has to repeat the local one bit
    // for bit in value. Counting first gives one message per file instead of one per channel
    // value.
    std::size_t differ = 0;
    for (std::size_t i = 0; i < pa.size(); ++i)
      differ += pa[i] != pb[i];
    EXPECT_EQ(differ, 0u) << a << " and " << b;
  }

  // Joins the tasks' frames in task order, so comparing the result with a range also checks the
  // order and that no frame is listed twice.
  static std::vector<int> job_frames(const fs::path& folder) {
    ldw::result<ldw::farm_job> job = ldw::read_farm_job(ldw::job_file_path(folder.string()));
    EXPECT_TRUE(job) << job.message();
    std::vector<int> frames;
    if (job)
      for (const auto& t : job->tasks)
        frames.insert(frames.end(), t.begin(), t.end());
    return frames;
  }
};

std::unique_ptr<ldw_test::slurm_cluster> FarmRender::cluster;
std::string FarmRender::cluster_problem;

using farm_test::range;

// Takes one set of outputs through four submissions: a first render, a repeat with nothing left to
// do, changed settings that leave the files alone, and the same settings with --force.
TEST_F(FarmRender, ArrayOfFourTasksGivesTheLocalRendersPixels) {
  for (int f = 1001; f <= 1040; ++f)
    write_plate("plate." + std::to_string(f) + ".png", f, 32, 24, OIIO::TypeDesc::UINT8);
  // ldwarp runs inside dir, so the relative name in --lens finds this file. The temporary stream
  // closes at the end of the statement, before the command starts.
  std::ofstream(dir / "lens.json") << R"({"Distortion": 0.05, "Distortion Mode": 2})";
  const std::vector<std::string> settings = {"--frames",   "1001-1040", "--lens",
                                             "lens.json",  "--param",   "Distortion=0.1",
                                             "--overscan", "10%"};
  // `a` is a copy, so the shared settings stay as they are. The extras go last, which puts the
  // later Distortion=0.2 after the 0.1 in the settings.
  auto with = [&](std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), settings.begin(), settings.end());
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  ldw::program_output farm = ldwarp(with({"render", "plate.%04d.png", "farm/o.%04d.png"},
                                         {"--farm", "slurm", "--chunk", "10", "--wait"}));
  ASSERT_EQ(farm.exit_code, 0) << farm.err;
  // Even with --wait, standard output holds just the id; the summary checked next goes to standard
  // error.
  const std::string id = job_id(farm);
  EXPECT_NE(farm.err.find("all 40 frames rendered"), std::string::npos) << farm.err;

  // One array of four tasks, ten frames each, in order; every task completed and left a log.
  const fs::path folder = job_folder(id);
  ldw::result<ldw::farm_job> job = ldw::read_farm_job(ldw::job_file_path(folder.string()));
  ASSERT_TRUE(job) << job.message();
  ASSERT_EQ(job->tasks.size(), 4u);
  for (int t = 0; t < 4; ++t) {
    // Task 2, for example, has to hold 1021 to 1030.
    EXPECT_EQ(job->tasks[t], range(1001 + 10 * t, 1010 + 10 * t)) << "task " << t;
    EXPECT_TRUE(fs::exists(ldw::task_log_path(folder.string(), t))) << "task " << t;
  }
  // The job has ended by now, but Slurm can still report it: the cluster's MinJobAge=600 keeps
  // finished jobs in the controller's memory for ten minutes, and there is no accounting database
  // to ask instead.
  std::map<int, std::string> states = wait_until_ended(id);
  EXPECT_EQ(states, (std::map<int, std::string>{
                        {0, "COMPLETED"}, {1, "COMPLETED"}, {2, "COMPLETED"}, {3, "COMPLETED"}}));

  ASSERT_NO_FATAL_FAILURE(expect_like_local_render(
      with({"render", "plate.%04d.png", "local/o.%04d.png"}, {"-q"}), ".png", 1001, 1040));

  // Again: every output is complete, so nothing is queued.
  ldw::program_output again = ldwarp(with({"render", "plate.%04d.png", "farm/o.%04d.png"},
                                          {"--farm", "slurm", "--chunk", "10", "--wait"}));
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // No id on standard output means that no job was submitted.
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("all 40 frames of farm/o.%04d.png are complete"), std::string::npos)
      << again.err;

  // Other settings: complete outputs still count as done, but the command says so; --force
  // renders every frame with the new settings.
  std::vector<std::string> changed =
      with({"render", "plate.%04d.png", "farm/o.%04d.png"},
           {"--farm", "slurm", "--wait", "--param", "Distortion=0.2"});
  ldw::program_output kept = ldwarp(changed);
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(kept.out, "");
  // The warning has to name the first job, the one that made these files, and the kind of setting
  // that differs.
  EXPECT_NE(kept.err.find("warning: job " + id +
                          " rendered farm/o.%04d.png with other settings (params)"),
            std::string::npos)
      << kept.err;
  changed.push_back("--force");
  ldw::program_output forced = ldwarp(changed);
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  // With --force the complete files do not shorten the list: the new job holds the whole range
  // again.
  EXPECT_EQ(job_frames(job_folder(job_id(forced))), range(1001, 1040));
  expect_like_local_render(
      with({"render", "plate.%04d.png", "local/o.%04d.png"}, {"-q", "--param", "Distortion=0.2"}),
      ".png", 1001, 1040);
}

// --overscan auto with a lens that grows over the shot: every task pads by the lenses of all the
// frames (the job file gives it them), not by its own, so its frames are the local render's and
// the submission's check of which are complete finds them all.
TEST_F(FarmRender, OverscanAutoPadsEveryTaskByTheWholeShotsLenses) {
  for (int f = 1001; f <= 1006; ++f)
    write_plate("plate." + std::to_string(f) + ".png", f, 32, 24, OIIO::TypeDesc::UINT8);
  // Distortion is 0 at frame 1001 and strongest at 1006. In chunks of two, the first task holds
  // 1001 and 1002, so padding worked out from its own frames would be smaller than the shot needs.
  std::ofstream(dir / "keyed.json") << R"({"Distortion": {"1001": 0.0, "1006": 0.25}})";
  const std::vector<std::string> settings = {"--frames",   "1001-1006",  "--lens",
                                             "keyed.json", "--overscan", "auto"};
  auto with = [&](std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), settings.begin(), settings.end());
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const std::vector<std::string> submit = with({"render", "plate.%04d.png", "farm/o.%04d.png"},
                                               {"--farm", "slurm", "--chunk", "2", "--wait"});
  ldw::program_output farm = ldwarp(submit);
  ASSERT_EQ(farm.exit_code, 0) << farm.err;
  const std::string id = job_id(farm);
  ldw::result<ldw::farm_job> job = ldw::read_farm_job(ldw::job_file_path(job_folder(id).string()));
  ASSERT_TRUE(job) << job.message();
  // The job file carries the whole shot's range, which is how a task learns of lenses outside its
  // own chunk.
  EXPECT_EQ(job->render.overscan_frames, "1001-1006");
  ASSERT_NO_FATAL_FAILURE(expect_like_local_render(
      with({"render", "plate.%04d.png", "local/o.%04d.png"}, {"-q"}), ".png", 1001, 1006));
  // Frame 1001 has zero distortion, so a width above the plate's 32 can only come from the lenses
  // of other frames.
  auto first = OIIO::ImageInput::open(frame_path("farm", ".png", 1001));
  ASSERT_TRUE(first);
  EXPECT_GT(first->spec().width, 32) << "the first frame's own lens needs no padding";

  ldw::program_output again = ldwarp(submit);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("all 6 frames of farm/o.%04d.png are complete"), std::string::npos)
      << again.err;
}

TEST_F(FarmRender, FailedTaskIsNamedAndTheSameCommandRendersWhatItLeft) {
  for (int f = 1001; f <= 1020; ++f)
    write_plate("plate." + std::to_string(f) + ".exr", f, 40, 30, OIIO::TypeDesc::HALF);
  // Frame 1015's header is whole and its pixels are not: submission accepts it, its task fails
  // there after writing 1011 to 1014.
  const fs::path bad = dir / "plate.1015.exr";
  // The full content is kept to repair the plate before the second submission.
  const std::string whole = test_files::file_text(bad);
  std::ofstream(bad, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() * 2 / 3);
  // --threads asks Slurm for that many CPUs per task, and each task works on what it was given.
  const std::vector<std::string> cmd = {
      "render", "plate.%04d.exr", "farm/o.%04d.exr", "--frames",  "1001-1020",
      "--farm", "slurm",          "--wait",          "--threads", "2"};
  ldw::program_output first = ldwarp(cmd);
  // A failed task makes the command fail, yet the job id still has to be on standard output, as
  // the next line checks.
  EXPECT_EQ(first.exit_code, 1) << first.err;
  const std::string id = job_id(first);
  const fs::path folder = job_folder(id);
  const std::string log = ldw::task_log_path(folder.string(), 1);
  // The task stops at the unreadable frame instead of skipping it, so 1016 to 1020 are reported
  // along with 1015.
  EXPECT_NE(first.err.find("ldwarp: task 1 (frames 1011-1020) FAILED without frames 1015-1020; "
                           "log: " +
                           log + "\n"),
            std::string::npos)
      << first.err;
  // Task 0 succeeded, so the report must not mention it.
  EXPECT_EQ(first.err.find("task 0 ("), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("1 of 2 tasks failed"), std::string::npos) << first.err;
  const std::string log_text = test_files::file_text(log);
  EXPECT_NE(log_text.find("frame 1015: cannot read"), std::string::npos) << log_text;
  // rfind with position 0 matches at the start of the text only, so this line has to open the log.
  // Its 2 threads come from --threads.
  EXPECT_EQ(
      log_text.rfind("ldwarp: task 1 of 2: frames 1011-1020 of farm/o.%04d.exr on 2 threads\n", 0),
      0u)
      << log_text;
  for (int f = 1001; f <= 1020; ++f)
    EXPECT_EQ(fs::exists(frame_path("farm", ".exr", f)), f < 1015) << f;

  std::ofstream(bad, std::ios::binary | std::ios::trunc) << whole;
  ldw::program_output second = ldwarp(cmd);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The repeated command has to queue the six frames left over and none of the fourteen already
  // done.
  EXPECT_EQ(job_frames(job_folder(job_id(second))), range(1015, 1020));
  // The local render is not given --threads 2, so this also checks that the thread count does not
  // change the pixels.
  expect_like_local_render(
      {"render", "plate.%04d.exr", "local/o.%04d.exr", "--frames", "1001-1020", "-q"}, ".exr", 1001,
      1020);
}

TEST_F(FarmRender, CancelledTaskLeavesNoPartialFileAndResumeRendersExactlyTheMissingFrames) {
  // Frames large enough, and rendered one by one through the effect, for a task to be caught
  // between two frames.
  for (int f = 1001; f <= 1020; ++f)
    write_plate("plate." + std::to_string(f) + ".exr", f, 1024, 768, OIIO::TypeDesc::HALF);
  // Without --wait the command returns once the job is queued, which leaves the test free to act
  // while it runs.
  const std::vector<std::string> cmd = {
      "render", "plate.%04d.exr", "farm/o.%04d.exr", "--frames",    "1001-1020", "--farm",
      "slurm",  "--param",        "Distortion=0.2",  "--per-frame", "--chunk",   "10"};
  ldw::program_output submitted = ldwarp(cmd);
  ASSERT_EQ(submitted.exit_code, 0) << submitted.err;
  const std::string id = job_id(submitted);

  // While the job runs, the same command is refused: two jobs would write the same frames.
  ldw::program_output twice = ldwarp(cmd);
  EXPECT_EQ(twice.exit_code, 1);
  EXPECT_EQ(twice.out, "");
  EXPECT_NE(twice.err.find("job " + id + " is still rendering"), std::string::npos) << twice.err;

  // Width, height and channels of a finished frame. No overscan is asked for, so they equal the
  // plate's.
  const ldw::output_shape shape{1024, 768, 4};
  // Keeps the order of `frames`, so the result can be compared directly with a range.
  auto complete = [&](const std::vector<int>& frames) {
    std::vector<int> done;
    for (int f : frames)
      if (ldw::output_complete(frame_path("farm", ".exr", f), shape)) done.push_back(f);
    return done;
  };
  bool caught = false;
  // Up to 12000 waits of 5 ms, or 60 s. The short wait lets the cancel land while frames are still
  // left, and two finished frames give the resume something it has to leave alone.
  for (int i = 0; i < 12000 && !caught; ++i) {
    caught = complete(range(1011, 1020)).size() >= 2;
    if (!caught) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(caught) << "task 1 wrote fewer than 2 frames in 60 s";
  // The suffix _1 cancels one element of the array, so task 0 has to run to its end undisturbed.
  ldw::result<ldw::program_output> cancel = ldw::run_program({"scancel", id + "_1"});
  ASSERT_TRUE(cancel && cancel->exit_code == 0) << (cancel ? cancel->err : cancel.message());
  std::map<int, std::string> states = wait_until_ended(id);
  EXPECT_EQ(states[0], "COMPLETED");
  EXPECT_EQ(states[1], "CANCELLED");

  // Only complete outputs under their own names; no temporary or partial file of any kind.
  std::set<std::string> expected_names;
  for (int f = 1001; f <= 1020; ++f)
    expected_names.insert("o." + std::to_string(f) + ".exr");
  for (const auto& e : fs::directory_iterator(dir / "farm")) {
    std::string name = e.path().filename().string();
    // The job folders live here too and are not outputs.
    if (name == ".ldwarp-farm") continue;
    EXPECT_TRUE(expected_names.count(name)) << "left behind: " << name;
    EXPECT_TRUE(ldw::output_complete(e.path().string(), shape)) << "incomplete: " << name;
  }
  EXPECT_EQ(complete(range(1001, 1010)), range(1001, 1010));
  // How far task 1 got depends on timing, so the missing frames are worked out from the disk
  // instead of being fixed numbers.
  std::vector<int> done = complete(range(1011, 1020)), missing;
  for (int f = 1011; f <= 1020; ++f)
    if (std::find(done.begin(), done.end(), f) == done.end()) missing.push_back(f);
  // With nothing missing, the resume below would have nothing to render and would prove nothing.
  ASSERT_FALSE(missing.empty()) << "task 1 finished all its frames before the cancel reached it";

  // The two values together show a rewrite: a file replaced by a rename gets another inode, and
  // one written in place gets a new time.
  struct identity {
    ino_t inode;
    fs::file_time_type written;
  };
  std::map<int, identity> before;
  for (int f = 1001; f <= 1020; ++f) {
    struct stat st {};
    // Frames not rendered yet fail the stat and stay out of the map, so the later check covers
    // finished files alone.
    if (::stat(frame_path("farm", ".exr", f).c_str(), &st) == 0)
      before[f] = {st.st_ino, fs::last_write_time(frame_path("farm", ".exr", f))};
  }

  std::vector<std::string> resume = cmd;
  resume.push_back("--wait");
  ldw::program_output resumed = ldwarp(resume);
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_EQ(job_frames(job_folder(job_id(resumed))), missing);
  // With 13 frames complete, for example, the text is "7 of 20 frames to render (13 complete
  // already)".
  EXPECT_NE(resumed.err.find(std::to_string(missing.size()) + " of 20 frames to render (" +
                             std::to_string(20 - missing.size()) + " complete already)"),
            std::string::npos)
      << resumed.err;
  for (const auto& [f, id_before] : before) {
    struct stat st {};
    ASSERT_EQ(::stat(frame_path("farm", ".exr", f).c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, id_before.inode) << "frame " << f << " was written again";
    EXPECT_EQ(fs::last_write_time(frame_path("farm", ".exr", f)), id_before.written) << f;
  }

  // The range covers frames from both jobs, so those made after the resume are held to the same
  // pixels as those made before the cancel.
  expect_like_local_render({"render", "plate.%04d.exr", "local/o.%04d.exr", "--frames", "1001-1020",
                            "--param", "Distortion=0.2", "--per-frame", "-q"},
                           ".exr", 1001, 1020);
}

TEST_F(FarmRender, BadSettingFailsAtSubmissionWithTheLocalMessage) {
  // The gap at 1003 serves the case with frames 1001-1005.
  for (int f : {1001, 1002, 1004, 1005})
    write_plate("plate." + std::to_string(f) + ".png", f, 16, 12, OIIO::TypeDesc::UINT8);
  struct tcase {
    std::vector<std::string> args;
  };
  // Each is refused by the render here too; the farm refuses it with the same line and status.
  const tcase cases[] = {
      {{"--frames", "1001-1002", "--param", "Distortion=abc"}},
      {{"--frames", "1001-1002", "--param", "No Such Parameter=1"}},
      {{"--frames", "1001-1002", "--param", "Distortion Mode=Sideways"}},
      {{"--frames", "1001-1002", "--lens", "missing.json"}},
      {{"--frames", "1001-1002", "--overscan", "5x"}},
      {{"--frames", "1001-1002x0"}},
      {{"--frames", "1001-1005"}},  // 1003 is missing
      {{"--frames", "1001-1002", "--depth", "12"}},
      {{"--frames", "1001-1002", "--plugin", "no_such_module.so"}},
      {{"--frames", "1001-1002", "--param", "Anamorphic Squeeze=0"}},  // gives no image
  };
  // Jobs of earlier cases may still be listed, finished ones included, so the test compares two
  // listings instead of expecting an empty queue. With --array, tasks are listed one by one.
  ldw::result<ldw::program_output> queue_before =
      ldw::run_program({"squeue", "--noheader", "--states=all", "--array", "--format=%i"});
  ASSERT_TRUE(queue_before && queue_before->exit_code == 0);
  for (const tcase& c : cases) {
    std::vector<std::string> farm = {"render", "plate.%04d.png", "farm/o.%04d.png",
                                     "-q",     "--farm",         "slurm"};
    // Apart from the farm options, the two commands differ in the output folder alone. The
    // messages are compared as a whole, so one that named the output path would not match.
    std::vector<std::string> local = {"render", "plate.%04d.png", "local/o.%04d.png", "-q"};
    farm.insert(farm.end(), c.args.begin(), c.args.end());
    local.insert(local.end(), c.args.begin(), c.args.end());
    ldw::program_output f = ldwarp(farm), l = ldwarp(local);
    std::string what = c.args.back();
    // Without this, a setting that both commands accept would pass the comparisons of status and
    // message.
    EXPECT_NE(l.exit_code, 0) << what;
    EXPECT_EQ(f.exit_code, l.exit_code) << what << ": " << f.err;
    EXPECT_EQ(f.err, l.err) << what;
    // One line end means one line of message, with no usage text or second error after it.
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
    EXPECT_EQ(f.out, "") << what;
  }
  // Only the farm has partitions.
  ldw::program_output p = ldwarp({"render", "plate.%04d.png", "farm/o.%04d.png", "--frames",
                                  "1001-1002", "--farm", "slurm", "--partition", "farm; rm -rf"});
  // The name is refused by its form, before a job exists, so the text after the semicolon gets no
  // chance to act as a command.
  EXPECT_EQ(p.exit_code, 1);
  EXPECT_EQ(p.err.rfind("ldwarp: --partition \"farm; rm -rf\": expected a partition name", 0), 0u)
      << p.err;

  ldw::result<ldw::program_output> queue_after =
      ldw::run_program({"squeue", "--noheader", "--states=all", "--array", "--format=%i"});
  ASSERT_TRUE(queue_after && queue_after->exit_code == 0);
  EXPECT_EQ(queue_after->out, queue_before->out) << "a job was queued";
  // A refused submission must not even create the folder that holds the jobs.
  EXPECT_FALSE(fs::exists(dir / "farm" / ".ldwarp-farm"));
}

// Two processes race for the same outputs. Either may win, so the test first finds out which one
// did and then holds the other to one of two refusals.
TEST_F(FarmRender, OfTwoSubmissionsAtOnceForTheSameOutputsOneIsQueued) {
  for (int f = 1001; f <= 1004; ++f)
    write_plate("plate." + std::to_string(f) + ".png", f, 16, 12, OIIO::TypeDesc::UINT8);
  const std::vector<std::string> cmd = {"render", "plate.%04d.png", "farm/o.%04d.png", "--frames",
                                        "1001-1004", "--farm", "slurm"};
  // Each thread writes its own element, and the join comes before both are read, so no lock is
  // needed.
  ldw::program_output runs[2];
  {
    std::thread other([&] { runs[1] = ldwarp(cmd); });
    runs[0] = ldwarp(cmd);
    other.join();
  }
  // If run 0 failed, run 1 is taken as the queued one. The next check catches both failing, and
  // the check on `refused` catches both succeeding.
  const int queued = runs[0].exit_code == 0 ? 0 : 1;
  ASSERT_EQ(runs[queued].exit_code, 0) << runs[0].err << runs[1].err;
  const ldw::program_output& refused = runs[1 - queued];
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_EQ(refused.out, "");
  // Refused by the lock while the other was being made, or by its job once it was queued.
  const std::string id = job_id(runs[queued]);
  // Which message appears depends on how far the winner had got, so both are accepted.
  EXPECT_TRUE(refused.err.find("another submission for \"farm/o.%04d.png\" is being made") !=
                  std::string::npos ||
              refused.err.find("job " + id + " is still rendering") != std::string::npos)
      << refused.err;
  // The job has to end before TearDown() removes the folder its tasks write to. Its states do not
  // matter here.
  wait_until_ended(id);

  // The job's folders are the user's alone.
  for (const fs::path& folder : {dir / "farm" / ".ldwarp-farm", job_folder(id)}) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link in place of the folder would not pass on
    // its target's mode.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those have to be clear
    // as well.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  // Plain files beside the job folders are not counted. One folder in total means that the refused
  // submission left none behind.
  std::size_t jobs = 0;
  for (const auto& e : fs::directory_iterator(dir / "farm" / ".ldwarp-farm"))
    jobs += e.is_directory();
  EXPECT_EQ(jobs, 1u);
}

}  // namespace

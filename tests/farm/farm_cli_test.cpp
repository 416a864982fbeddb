// The farm's command line without a scheduler: one chunk for any queue's array job, one task of a
// farm job from its job file, and the option combinations that are refused.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>

#include "farm/process.h"
#include "farm/job_file.h"
#include "farm/job_folder.h"
#include "tests/farm/farm_test_support.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

using farm_test::range;
using test_files::file_text;

// Each test runs the built ldwarp program as a child process in a fresh folder of 25 small plates,
// then checks its exit code, its messages and the files it left. SetUp makes the plates plus the
// folders out and whole, which the renders write to. Tests either pass options straight to
// ldwarp() or fill in a job from job_of(), write it as settings.json and have a task read it.
// Pixels are checked by comparing files with those of a second, local render, so no reference
// images are stored.
class FarmCli : public ::testing::Test {
 protected:
  fs::path dir;

  // A job of `in` -> `out` in the test's folder, with the built module recorded as a submission
  // records it.
  ldw::farm_job job_of(const std::string& in, const std::string& out) const {
    // Only the fields common to the tests are set: chunk, tasks and the render options stay at
    // their defaults until the test fills them in. The relative patterns in and out are meant to
    // be read from job.dir, not from the folder the task starts in.
    ldw::farm_job job;
    job.dir = dir.string();
    job.render.in = in;
    job.render.out = out;
    // The plug-in has to stand beside the ldwarp executable, since its path is built from that
    // program's folder.
    job.render.plugin = (fs::path(LDWARP_EXE).parent_path() / "zev_classic_ld.so").string();
    job.module = *ldw::identify_module(job.render.plugin);
    return job;
  }
  void SetUp() override {
    dir = test_files::fresh_test_folder("ldwarp_farm_cli_");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "whole");
    // Frames 1001 to 1025 are 25 plates, which is not a multiple of the chunk size 10 used below,
    // so the last chunk is a short one.
    for (int f = 1001; f <= 1025; ++f) {
      std::string path = (dir / ("plate." + std::to_string(f) + ".png")).string();
      OIIO::ImageSpec spec(12, 8, 3, OIIO::TypeDesc::UINT8);
      // The values depend on the frame number, so a frame rendered from the wrong plate shows up
      // in a byte comparison. Neighbouring frames differ by 7 in each byte, and the first and last
      // by 24 * 7 = 168, which is still below 256, so no two plates are alike.
      std::vector<unsigned char> px(12 * 8 * 3);
      for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<unsigned char>((i * 29 + std::size_t(f) * 7) % 256);
      auto out = OIIO::ImageOutput::create(path);
      // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an incomplete
      // set of plates.
      ASSERT_TRUE(out && out->open(path, spec));
      ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data()));
      out->close();
    }
  }
  void TearDown() override {
    // After a failure the folder stays on disk, so that the plates, job files and outputs can be
    // looked at.
    if (!HasFailure()) fs::remove_all(dir);
  }

  // ldwarp in the test's folder, with `env` (NAME=VALUE) added to its environment and the
  // scheduler's own variables removed.
  ldw::program_output ldwarp(const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}) const {
    // Without these removals, a test run that is itself inside a Slurm job would hand its own task
    // number and core count to ldwarp. The caller's variables follow the removals, so a test can
    // still set SLURM_ARRAY_TASK_ID itself.
    std::vector<std::string> env_args = {
        "--unset=SLURM_ARRAY_TASK_ID", "--unset=SLURM_CPUS_PER_TASK", "--unset=SLURM_CPUS_ON_NODE"};
    env_args.insert(env_args.end(), env.begin(), env.end());
    return farm_test::run_in(dir, env_args, LDWARP_EXE, args);
  }

  // Lists the frames of o.####.png that exist in the folder, in ascending order, so the result
  // compares directly with range(). It looks only at 1001 to 1025; a file under any other name
  // goes unnoticed.
  std::vector<int> written(const std::string& folder) const {
    std::vector<int> frames;
    for (int f = 1001; f <= 1025; ++f)
      if (fs::exists(dir / folder / ("o." + std::to_string(f) + ".png"))) frames.push_back(f);
    return frames;
  }

  // The chunk's files are the same bytes as the same frames of one render of the whole list.
  void expect_like_whole_render(const std::vector<int>& frames) {
    // The parameter must be the one the test gave its own render, or the bytes would differ for
    // that reason alone. A failed assertion here leaves only this helper; the calling test goes
    // on.
    ASSERT_EQ(ldwarp({"render", "plate.%04d.png", "whole/o.%04d.png", "--frames", "1001-1025",
                      "--param", "Distortion=0.1", "-q"})
                  .exit_code,
              0);
    for (int f : frames) {
      std::string name = "o." + std::to_string(f) + ".png";
      EXPECT_EQ(file_text(dir / "out" / name), file_text(dir / "whole" / name)) << name;
    }
  }
};

// Chunks of 10 split the frames into task 0 with 1001-1010, task 1 with 1011-1020 and task 2 with
// 1021-1025.
TEST_F(FarmCli, ChunkAndTaskRenderOnlyThatChunk) {
  const std::vector<std::string> render = {
      "render",  "plate.%04d.png", "out/o.%04d.png", "--frames", "1001-1025",
      "--param", "Distortion=0.1", "--chunk",        "10",       "-q"};
  std::vector<std::string> last = render;
  last.insert(last.end(), {"--task", "2"});
  ldw::program_output r = ldwarp(last);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(written("out"), range(1021, 1025));  // the short last chunk

  // Without --task, the queue's variable says which chunk.
  r = ldwarp(render, {"SLURM_ARRAY_TASK_ID=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The folder is not emptied between the runs: 1021-1025 from task 2 are still there, and task 1
  // adds 1011-1020.
  std::vector<int> both = range(1011, 1025);
  EXPECT_EQ(written("out"), both);
  expect_like_whole_render(both);
}

TEST_F(FarmCli, TaskPastTheLastChunkIsRefused) {
  struct tcase {
    std::vector<std::string> task;
    std::vector<std::string> env;
    std::string message;
  };
  // 25 frames in chunks of 10 round up to 3 tasks, so 3 is the first number past the end. The
  // message names the source of the number, the option or the variable.
  const tcase cases[] = {
      {{"--task", "3"}, {}, "ldwarp: --task 3: the frames make 3 tasks, numbered from 0 to 2\n"},
      {{},
       {"SLURM_ARRAY_TASK_ID=7"},
       "ldwarp: SLURM_ARRAY_TASK_ID 7: the frames make 3 tasks, numbered from 0 to 2\n"},
      {{"--task", "-1"}, {}, "ldwarp: --task \"-1\": expected a task number from 0\n"},
  };
  for (const tcase& c : cases) {
    std::vector<std::string> args = {
        "render", "plate.%04d.png", "out/o.%04d.png", "--frames", "1001-1025", "--chunk", "10"};
    args.insert(args.end(), c.task.begin(), c.task.end());
    ldw::program_output r = ldwarp(args, c.env);
    // These refusals exit with 1, while the contradictory options of the next test exit with 2.
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_TRUE(written("out").empty());
  }
}

TEST_F(FarmCli, ContradictoryOptionsAreUsageErrors) {
  const std::vector<std::string> base = {"render", "plate.%04d.png", "out/o.%04d.png", "--frames",
                                         "1001-1025"};
  struct tcase {
    std::vector<std::string> more;
    const char* message;
  };
  // The case with --chunk alone relies on ldwarp() removing SLURM_ARRAY_TASK_ID, which would
  // otherwise supply the task number. The --settings case is contradictory because base already
  // names IN, OUT and --frames.
  const tcase cases[] = {
      {{"--task", "1"}, "--task needs --chunk N"},
      {{"--chunk", "10"}, "--chunk needs --task I"},
      {{"--wait"}, "go with --farm slurm"},
      {{"--force"}, "go with --farm slurm"},
      {{"--partition", "render"}, "go with --farm slurm"},
      {{"--farm", "slurm", "--task", "1"}, "give one of them"},
      {{"--farm", "pbs"}, "--farm"},
      {{"--chunk", "0"}, "--chunk"},
      {{"--settings", "job.json"}, "give no IN, OUT or other render option"},
  };
  for (const tcase& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.more.begin(), c.more.end());
    ldw::program_output r = ldwarp(args);
    EXPECT_EQ(r.exit_code, 2) << c.more[0] << ": " << r.err;
    // Only a part of the message is looked for, so the wording around it can change without
    // breaking the table.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(written("out").empty()) << c.more[0];
  }
  // No job.json exists in the folder, so this also shows that the clash of options is what gets
  // reported, not the absent file.
  ldw::program_output extra =
      ldwarp({"render", "--settings", "job.json", "--param", "Distortion=1"});
  EXPECT_EQ(extra.exit_code, 2);
  EXPECT_NE(extra.err.find("give no IN, OUT or other render option"), std::string::npos)
      << extra.err;
  ldw::program_output no_in = ldwarp({"render"});
  EXPECT_EQ(no_in.exit_code, 2);
  EXPECT_EQ(no_in.err, "ldwarp: IN is required\n");
}

TEST_F(FarmCli, SettingsRenderTheTaskOfTheJobFileInItsFolder) {
  ldw::farm_job job = job_of("plate.%04d.png", "out/o.%04d.png");
  job.render.params = {"Distortion=0.1"};
  job.chunk = 10;
  // The second task has a gap at 1012, so the frames must come from the list in the file; counting
  // on from the first frame by the chunk size would give others.
  job.tasks = {range(1001, 1010), {1011, 1013, 1014}};
  const fs::path file = dir / "job" / "settings.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << ldw::farm_job_text(job);

  // Run from another folder, as Slurm may: the job file says where the patterns are.
  std::vector<std::string> argv = {"env",
                                   "--chdir=/",
                                   "SLURM_ARRAY_TASK_ID=1",
                                   "--unset=SLURM_CPUS_PER_TASK",
                                   "SLURM_CPUS_ON_NODE=3",
                                   LDWARP_EXE,
                                   "render",
                                   "--settings",
                                   file.string()};
  // This calls run_program directly because ldwarp() would start the program in the test's folder.
  ldw::result<ldw::program_output> r = ldw::run_program(argv);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->exit_code, 0) << r->err;
  // Only the first line is compared. It shows the frame list shortened to 1011,1013-1014 and the 3
  // threads taken from SLURM_CPUS_ON_NODE.
  EXPECT_EQ(r->err.substr(0, r->err.find('\n')),
            "ldwarp: task 1 of 2: frames 1011,1013-1014 of out/o.%04d.png on 3 threads");
  EXPECT_EQ(written("out"), (std::vector<int>{1011, 1013, 1014}));
  expect_like_whole_render({1011, 1013, 1014});
  EXPECT_EQ(r->err.find("stats:"), std::string::npos) << "no --stats, no stats";

  // --stats in the job file, or given to the task, reaches the task's render.
  job.render.stats = true;
  std::ofstream(file, std::ios::trunc) << ldw::farm_job_text(job);
  // The first pass has stats set in the job file and no option; the second clears it in the file
  // and passes --stats, so each source is tested without the other.
  for (bool given : {false, true}) {
    std::vector<std::string> args = argv;
    args.back() = file.string();
    if (given) {
      job.render.stats = false;
      std::ofstream(file, std::ios::trunc) << ldw::farm_job_text(job);
      args.push_back("--stats");
    }
    r = ldw::run_program(args);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->exit_code, 0) << r->err;
    // The outputs of the earlier run are still in place, so 3 of 3 also shows that a task renders
    // its frames again instead of skipping them.
    EXPECT_NE(r->err.find("\nstats: 3 of 3 frames written"), std::string::npos) << r->err;
    EXPECT_NE(r->err.find("\n  cores "), std::string::npos) << r->err;
  }

  // A job file changed by hand so that two tasks share a frame is refused before any render.
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  // Task 1 now starts with 1010, the last frame of task 0.
  job.tasks[1][0] = 1010;
  std::ofstream(file, std::ios::trunc) << ldw::farm_job_text(job);
  r = ldw::run_program(argv);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->err,
            "ldwarp: farm job file \"" + file.string() + "\": frame 1010 is in \"tasks\" twice\n");
  EXPECT_TRUE(written("out").empty());
}

TEST_F(FarmCli, ATaskRendersWithTheOptionsOfItsJobFile) {
  // The options that change the pixels, each away from its default: the task's files are those of
  // a local render given the same options.
  ldw::farm_job job = job_of("plate.%04d.png", "out/o.%04d.png");
  job.render.params = {"Distortion=0.1"};
  job.render.filter = "lanczos3";
  job.render.overscan = "2";
  job.render.depth = "16";
  job.render.data_type = "uint16";
  job.render.per_frame = true;
  job.chunk = 2;
  job.tasks = {{1001, 1002}, {1003}};
  const fs::path file = dir / "job" / "settings.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << ldw::farm_job_text(job);
  ldw::program_output task = ldwarp({"render", "--settings", file.string(), "--task", "0", "-q"});
  ASSERT_EQ(task.exit_code, 0) << task.err;
  EXPECT_EQ(task.err, "") << "-q silences the task's note too";

  const std::vector<std::string> options = {
      "--param", "Distortion=0.1", "--filter",   "lanczos3", "--overscan", "2", "--depth", "16",
      "-d",      "uint16",         "--per-frame"};
  std::vector<std::string> local = {"render",   "plate.%04d.png", "whole/o.%04d.png",
                                    "--frames", "1001-1002",      "-q"};
  local.insert(local.end(), options.begin(), options.end());
  ASSERT_EQ(ldwarp(local).exit_code, 0);
  // Drops all the options except the first two, --param and its value, so this render differs from
  // the other one only in the options under test. Of the 17 arguments, the 11 options go and 2
  // come back, which leaves 8.
  std::vector<std::string> plain(local.begin(), local.end() - std::ptrdiff_t(options.size()) + 2);
  plain[2] = "plain/o.%04d.png";
  fs::create_directories(dir / "plain");
  ASSERT_EQ(ldwarp(plain).exit_code, 0);
  for (int f : {1001, 1002}) {
    const std::string name = "o." + std::to_string(f) + ".png";
    EXPECT_EQ(file_text(dir / "out" / name), file_text(dir / "whole" / name)) << name;
    // The control: if the options had no effect on the bytes, the equality above would hold even
    // for a task that ignored them.
    EXPECT_NE(file_text(dir / "out" / name), file_text(dir / "plain" / name)) << name;
  }
  EXPECT_EQ(written("out"), (std::vector<int>{1001, 1002}));
}

}  // namespace

namespace {

// No task writes over a plate that another frame of its job reads: frame 1 of x.%04d.png goes to
// x.1%03d.png, that is x.1001.png, the input of frame 1001.
TEST_F(FarmCli, NoTaskWritesAnOutputThatIsAnotherFramesInput) {
  // Both inputs have to exist, so that the refusal is about the clash of names and not about a
  // plate that cannot be found.
  for (const char* name : {"x.0001.png", "x.1001.png"})
    fs::copy_file(dir / "plate.1001.png", dir / name);
  const std::string plate = file_text(dir / "x.1001.png");
  ldw::farm_job job = job_of("x.%04d.png", "x.1%03d.png");
  job.chunk = 1;
  // The two frames are in different tasks, so task 0 can find the clash only by looking beyond its
  // own frame.
  job.tasks = {{1}, {1001}};
  const fs::path file = dir / "job" / "settings.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << ldw::farm_job_text(job);

  const std::vector<std::string> render = {"render", "x.%04d.png", "x.1%03d.png", "--frames",
                                           "1,1001"};
  struct tcase {
    std::vector<std::string> more;
  };
  const tcase cases[] = {
      {{"--chunk", "1", "--task", "0"}},
      {{"--farm", "slurm"}},  // else frame 1 would count as complete: a plate is at its name
      {{"--farm", "slurm", "--force"}},
      {{}},
  };
  const std::string message =
      "ldwarp: frame 1: cannot write \"x.1001.png\": it is the input \"x.1001.png\" of frame "
      "1001; write the output to another file\n";
  for (const tcase& c : cases) {
    std::vector<std::string> args = render;
    args.insert(args.end(), c.more.begin(), c.more.end());
    ldw::program_output r = ldwarp(args);
    EXPECT_EQ(r.exit_code, 1) << (c.more.empty() ? "here" : c.more[0]);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(file_text(dir / "x.1001.png"), plate);
    // The outputs would land in the test's folder itself, so this is where a submission would keep
    // its farm folder; the refusal comes before it is made.
    EXPECT_FALSE(fs::exists(dir / ".ldwarp-farm"));
  }
  ldw::program_output task = ldwarp({"render", "--settings", file.string(), "--task", "0"});
  EXPECT_EQ(task.exit_code, 1);
  EXPECT_EQ(task.err, message);
  EXPECT_EQ(file_text(dir / "x.1001.png"), plate);
}

TEST_F(FarmCli, ASubmissionIsRefusedWhileAnotherForTheSameOutputsIsUnderWay) {
  // The other submission holds the lock of the outputs in the farm's folder; this one is refused
  // before it looks at the queue.
  const fs::path farm = dir / "out" / ".ldwarp-farm";
  fs::create_directories(farm);
  ::chmod(farm.c_str(), 0700);
  // The lock is taken on the absolute, normalized output pattern, and it has to match the one
  // ldwarp works out from the relative pattern for the two to collide. The variable other keeps it
  // held while the command runs.
  ldw::result<ldw::submission_lock> other = ldw::submission_lock::take(
      farm.string(), (dir / "out/o.%04d.png").lexically_normal().string(), "out/o.%04d.png");
  ASSERT_TRUE(other) << other.message();
  ldw::program_output r = ldwarp({"render", "plate.%04d.png", "out/o.%04d.png", "--frames",
                                  "1001-1025", "--farm", "slurm"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "ldwarp: another submission for \"out/o.%04d.png\" is being made at this moment; once "
            "it is queued, the same command again submits the frames it left\n");
  EXPECT_EQ(r.out, "");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(farm))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left.size(), 1u) << "no job folder, only the lock";
}

TEST_F(FarmCli, ATaskRefusesAJobFolderOthersCanWrite) {
  ldw::farm_job job = job_of("plate.%04d.png", "out/o.%04d.png");
  job.chunk = 1;
  job.tasks = {{1001}};
  const fs::path file = dir / "job" / "settings.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << ldw::farm_job_text(job);
  ::chmod(file.parent_path().c_str(), 0775);
  // The folder has mode 0775 by now, so its group may write to it but other users may not, which
  // is why the message speaks of the group.
  ldw::program_output r = ldwarp({"render", "--settings", file.string(), "--task", "0"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ldwarp: the job's folder \"" + file.parent_path().string() +
                       "\": its group can write to it; anyone who can write there could run "
                       "programs as you\n");
  EXPECT_TRUE(written("out").empty());
}

}  // namespace

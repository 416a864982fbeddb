// The farm's pieces that need no scheduler: the job file, the split into tasks, what a task learns
// from its environment, when an output counts as complete, and how sbatch and the job script are
// called.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>
#include <nlohmann/json.hpp>

#include "farm/outputs.h"
#include "farm/process.h"
#include "farm/job_file.h"
#include "farm/job_folder.h"
#include "farm/slurm.h"
#include "farm/tasks.h"
#include "lens_files/param_values.h"
#include "lens_files/settings.h"
#include "plates/frame_sequence.h"
#include "tests/farm/farm_test_support.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

using farm_test::range;

// Each row is checked two ways. The sizes show that a task takes up to the chunk's frames and only
// the last is shorter: 25 frames by 10 give 10, 10 and 5. The tasks joined end to end must equal
// the input, which catches a frame dropped, repeated or moved. The list 9, 3, 7, 1 shows that
// frames are not sorted on the way.
TEST(FarmTasks, SplitKeepsOrderAndEveryFrameOnce) {
  struct tcase {
    std::vector<int> frames;
    int chunk;
    std::vector<std::size_t> sizes;
  };
  const tcase cases[] = {
      {range(1001, 1040), 10, {10, 10, 10, 10}},
      {range(1, 25), 10, {10, 10, 5}},
      {range(1, 3), 10, {3}},
      {{9, 3, 7, 1}, 1, {1, 1, 1, 1}},
  };
  for (const tcase& c : cases) {
    std::vector<std::vector<int>> tasks = ldw::split_frames(c.frames, c.chunk);
    std::vector<std::size_t> sizes;
    std::vector<int> joined;
    for (const auto& t : tasks) {
      sizes.push_back(t.size());
      joined.insert(joined.end(), t.begin(), t.end());
    }
    EXPECT_EQ(sizes, c.sizes) << "chunk " << c.chunk;
    EXPECT_EQ(joined, c.frames) << "chunk " << c.chunk;
  }
}

// Text and parser are tested as a pair, so a list written by one is read by the other. Two
// neighbours already make a run: 1009 and 1010 become "1009-1010". In "-3-1" the first minus is a
// sign and the second the range's dash. The last row ends at the largest int, where a loop that
// counts one past the end of its range would overflow.
TEST(FarmTasks, FrameListTextReadsBackAsTheSameFrames) {
  struct tcase {
    std::vector<int> frames;
    std::string text;
  };
  const tcase cases[] = {
      {range(1001, 1010), "1001-1010"},
      {{1001, 1002, 1003, 1007, 1009, 1010}, "1001-1003,1007,1009-1010"},
      {{7}, "7"},
      {{5, 4, 3}, "5,4,3"},  // descending frames are not a run
      {{-3, -2, -1, 0, 1}, "-3-1"},
      {{2147483646, 2147483647}, "2147483646-2147483647"},
  };
  for (const tcase& c : cases) {
    EXPECT_EQ(ldw::frame_list_text(c.frames), c.text);
    ldw::result<std::vector<int>> back = ldw::parse_frame_list(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.message();
    EXPECT_EQ(*back, c.frames) << c.text;
  }
}

// The second argument is the name the error message gives the value, so a user sees whether the
// option or the environment variable was wrong. With 4 tasks the indices run from 0 to 3, and 4 is
// the first one refused.
TEST(FarmTasks, TaskIndexIsAWholeNumberBelowTheTaskCount) {
  EXPECT_EQ(*ldw::parse_task_index("0", "--task", 4), 0);
  EXPECT_EQ(*ldw::parse_task_index("3", "--task", 4), 3);
  ldw::result<int> past = ldw::parse_task_index("4", "SLURM_ARRAY_TASK_ID", 4);
  ASSERT_FALSE(past);
  EXPECT_NE(past.message().find("SLURM_ARRAY_TASK_ID 4"), std::string::npos) << past.message();
  EXPECT_NE(past.message().find("from 0 to 3"), std::string::npos) << past.message();
  // Text that a lenient number parser would take in part is refused whole: "1.5" and "1 " start
  // with a valid 1, and " 1" has only a leading blank. The row of nines exceeds even 64 bits, so
  // it has to fail as out of range and not wrap to some small index.
  for (const char* bad : {"", "-1", "1.5", " 1", "1 ", "x", "99999999999999999999"})
    EXPECT_FALSE(ldw::parse_task_index(bad, "--task", 4)) << "\"" << bad << "\"";
}

// A null pointer stands for a variable that is not set. A count that is zero, negative or not
// wholly a number is treated like an unset one, so "two" with 8 on the node gives 8, and "4x" with
// nothing to fall back on gives 0, the answer for an unknown count.
TEST(FarmTasks, CpusComeFromThePerTaskCountElseTheNodeCount) {
  struct tcase {
    const char* per_task;
    const char* on_node;
    int cpus;
  };
  const tcase cases[] = {
      {"4", "16", 4},     {nullptr, "16", 16},   {"0", "8", 8},   {"two", "8", 8},
      {"4x", nullptr, 0}, {nullptr, nullptr, 0}, {"-2", "-2", 0},
  };
  for (const tcase& c : cases)
    EXPECT_EQ(ldw::allocated_cpus(c.per_task, c.on_node), c.cpus)
        << (c.per_task ? c.per_task : "unset") << " / " << (c.on_node ? c.on_node : "unset");
}

// A job that parses as it stands, which the tests below change one thing at a time. It sets no
// module identity, so tests that need one add it themselves.
ldw::farm_job sample_job() {
  ldw::farm_job job;
  // Text a shell would act on stays text: it is data in the file and is never run.
  job.dir = "/shots/a b/$(touch pwned)/'q' \"d\" 50%";
  job.render.in = "plate.%04d.exr";
  job.render.out = "out;rm -rf ~/out.####.exr";
  job.render.plugin = "/opt/ldwarp/zev_classic_ld.so";
  job.render.lens = "/shots/job/lens.json";
  job.render.params = {"Distortion=0.1", "Distortion Mode=Apply Distortion", "FOV Min=1,2"};
  job.render.path = "plain";
  job.render.depth = "16";
  job.render.data_type = "half";
  job.render.overscan = "10%";
  job.render.per_frame = true;
  job.render.filter = "lanczos3";
  job.render.stats = true;
  job.chunk = 3;
  // The last task holds a single frame while the chunk is 3. The tests of refused files rely on
  // this shape: they overwrite frame 1007 through tasks[2][0] and replace the third task with one
  // too long or empty.
  job.tasks = {{1001, 1002, 1003}, {1004, 1005, 1006}, {1007}};
  return job;
}

// A value of every option other than its default and allowed for it: the choice furthest from the
// default, texts that are absolute paths holding what a shell or a format string would act on.
ldw::render_options every_option_changed() {
  ldw::render_options o;
  // The table's lines have different types, since each points at a member of its own type, so the
  // lambda is generic and is compiled once per type. The decay strips the const reference from the
  // line's type before its value_type is asked for.
  ldw::render_option::for_each([&](const auto& line) {
    using T = typename std::decay_t<decltype(line)>::value_type;
    T& v = o.*line.member;
    if constexpr (std::is_same_v<T, std::string>) {
      // At this point v still holds the default, as o was just default-constructed. The last
      // choice is taken unless it is the default, in which case the first is, so an option needs
      // at least two choices to end up changed.
      if (line.choices.count > 0)
        v = line.choices.names[line.choices.count - 1] == v
                ? line.choices.names[0]
                : line.choices.names[line.choices.count - 1];
      else
        v = "/x/" + std::string(line.key) + " $(q) \"d\" 50%.####";
    } else if constexpr (std::is_same_v<T, bool>) {
      v = !v;
    } else if constexpr (std::is_same_v<T, int>) {
      // A minimum above the maximum marks an option without a range, and then a value 7 above the
      // default will do. With a range, the maximum is the value that is both allowed and far from
      // the default.
      v = line.min <= line.max ? line.max : v + 7;
    } else {
      v = {std::string(line.key) + ",a", "Z"};
    }
  });
  return o;
}

// Walks the option table instead of naming options, so an option added to the table is covered
// without a change here. For a kept option the value has to be in the JSON and come back equal;
// for one that is not kept, the member has to be absent and the parsed job has to show the
// default.
TEST(FarmJobFile, EveryOptionTheTableKeepsReadsBackAndNoOtherIsWritten) {
  ldw::farm_job job = sample_job();
  job.render = every_option_changed();
  const ldw::render_options defaults;
  const std::string text = ldw::farm_job_text(job);
  const nlohmann::json written = nlohmann::json::parse(text)["render"];
  ldw::result<ldw::farm_job> back = ldw::parse_farm_job(text, "job.json");
  ASSERT_TRUE(back) << back.message();
  EXPECT_EQ(back->dir, job.dir);
  EXPECT_EQ(back->chunk, 3);
  EXPECT_EQ(back->tasks, job.tasks);
  // Counts the kept options, to be compared with the number of members written. The walk alone
  // looks only for keys it knows, so a member outside the table would go unnoticed without this
  // count.
  std::size_t kept = 0;
  ldw::render_option::for_each([&](const auto& line) {
    const auto& given = job.render.*line.member;
    const auto& read = back->render.*line.member;
    // If the given value equalled the default, a lost option would read back as equal and the
    // checks below would prove nothing. The assertion leaves only this call of the lambda; the
    // walk goes on with the next option.
    ASSERT_NE(given, defaults.*line.member) << line.key << ": the test's value is the default";
    if (line.job == ldw::render_option::job_file::not_kept) {
      EXPECT_FALSE(written.contains(line.key)) << line.key;
      EXPECT_EQ(read, defaults.*line.member) << line.key;
    } else {
      ++kept;
      EXPECT_TRUE(written.contains(line.key)) << line.key;
      EXPECT_EQ(read, given) << line.key;
    }
  });
  EXPECT_EQ(written.size(), kept);
}

TEST(FarmJobFile, FilesWrittenBeforeStillRead) {
  // Written by earlier versions, to the byte: with "stats" and before "overscan_frames", and from
  // before "stats" existed.
  const std::string with_stats = R"({
  "chunk": 3,
  "dir": "/shots/a",
  "format": "ldwarp farm job",
  "render": {
    "compression": "piz",
    "data_type": "half",
    "depth": "16",
    "filter": "lanczos3",
    "in": "plate.%04d.exr",
    "lens": "/shots/a/out/.ldwarp-farm/job-1/lens.json",
    "nearest_channels": [
      "Z",
      "mask"
    ],
    "out": "out/o.%04d.exr",
    "overscan": "10%",
    "params": [
      "Distortion=0.1"
    ],
    "path": "plain",
    "per_frame": true,
    "plugin": "/opt/ldwarp/zev_classic_ld.so",
    "stats": true
  },
  "tasks": [
    [
      1001,
      1002,
      1003
    ],
    [
      1004
    ]
  ],
  "version": 1
}
)";
  // The expected job is filled in by hand and not parsed from the text, so that a mistake shared
  // by the reader and the writer cannot cancel itself out.
  ldw::farm_job expected;
  expected.dir = "/shots/a";
  expected.chunk = 3;
  expected.tasks = {{1001, 1002, 1003}, {1004}};
  ldw::render_options& r = expected.render;
  r.in = "plate.%04d.exr";
  r.out = "out/o.%04d.exr";
  r.plugin = "/opt/ldwarp/zev_classic_ld.so";
  r.lens = "/shots/a/out/.ldwarp-farm/job-1/lens.json";
  r.params = {"Distortion=0.1"};
  r.path = "plain";
  r.depth = "16";
  r.data_type = "half";
  r.overscan = "10%";
  r.per_frame = true;
  r.filter = "lanczos3";
  r.compression = "piz";
  r.nearest_channels = {"Z", "mask"};
  r.stats = true;
  // Then with "overscan_frames"; today's with "frame_overscan" and "skip_deep_parts" too.
  auto with_line = [](std::string text, const std::string& after, const std::string& line) {
    text.insert(text.find(after) + after.size(), line);
    return text;
  };
  // The JSON library writes an object's keys in alphabetical order, which settles where each later
  // member belongs: "overscan_frames" follows "overscan", "frame_overscan" follows "filter", and
  // "skip_deep_parts" comes between "plugin" and "stats".
  const std::string with_overscan_frames =
      with_line(with_stats, "\n    \"overscan\": \"10%\",", "\n    \"overscan_frames\": \"\",");
  const std::string current = with_line(
      with_line(with_overscan_frames, "\n    \"filter\": \"lanczos3\",",
                "\n    \"frame_overscan\": \"\","),
      "\n    \"plugin\": \"/opt/ldwarp/zev_classic_ld.so\",", "\n    \"skip_deep_parts\": false,");
  // Compares the whole text, so indentation, key order and the final newline count as part of the
  // format along with the values.
  EXPECT_EQ(ldw::farm_job_text(expected), current) << "the format changed";

  std::string without_stats = with_stats;
  // "stats" is the last member of "render", so the comma to remove is the one before it. Leaving
  // that comma would make the text invalid JSON and the test would fail for the wrong reason.
  const std::string stats_line = ",\n    \"stats\": true";
  without_stats.erase(without_stats.find(stats_line), stats_line.size());
  // Pointers to the strings, not copies, so that the loop can tell by address which text it is on
  // and expect a different "stats" for the one without it.
  const std::string* const texts[] = {&current, &with_overscan_frames, &with_stats, &without_stats};
  for (const std::string* text : texts) {
    ldw::result<ldw::farm_job> job = ldw::parse_farm_job(*text, "job.json");
    ASSERT_TRUE(job) << job.message();
    EXPECT_EQ(job->dir, expected.dir);
    EXPECT_EQ(job->tasks, expected.tasks);
    ldw::render_option::for_each([&](const auto& line) {
      // The expected job has stats on, but a file without the member has to read as the default,
      // off. The other members that older texts lack need no such case, because the expected job
      // leaves them at their defaults too.
      if (text == &without_stats && std::string(line.key) == "stats")
        EXPECT_FALSE(job->render.stats);
      else
        EXPECT_EQ(job->render.*line.member, expected.render.*line.member) << line.key;
    });
  }
}

TEST(FarmJobFile, RefusesAFileNotExactlyOfItsForm) {
  using json = nlohmann::json;
  // One refused file: the name of the case, a change to an otherwise valid job, and a part of the
  // message that has to come back. The message part names the member or the rule, so a file
  // refused for some other reason does not pass.
  struct tcase {
    const char* what;
    std::function<void(json&)> change;
    const char* message;
  };
  // Each row breaks one rule of the sample job. The frame 4294967296 is 2 to the power 32 and
  // would become 0 if it were narrowed to a 32-bit int without a check. "threads" is a real option
  // but belongs to the single task, so in a job file it counts as unknown.
  const tcase cases[] = {
      {"member missing", [](json& j) { j["render"].erase("lens"); }, "no member \"lens\""},
      {"unknown member", [](json& j) { j["render"]["shell"] = "rm"; }, "unknown member \"shell\""},
      {"relative folder", [](json& j) { j["dir"] = "shots"; }, "\"dir\" is not an absolute path"},
      {"no output", [](json& j) { j["render"]["out"] = ""; }, "\"out\" is empty"},
      {"relative plugin", [](json& j) { j["render"]["plugin"] = "zev.so"; },
       "\"plugin\" is not an absolute path"},
      {"relative lens", [](json& j) { j["render"]["lens"] = "lens.json"; },
       "\"lens\" is not an absolute path"},
      {"unknown path", [](json& j) { j["render"]["path"] = "fast"; }, "not smart or plain"},
      {"unknown depth", [](json& j) { j["render"]["depth"] = "32"; }, "not 8, 16 or float"},
      {"unknown filter", [](json& j) { j["render"]["filter"] = "nearest"; },
       "not bilinear, bicubic or lanczos3"},
      {"no filter", [](json& j) { j["render"]["filter"] = ""; },
       "\"filter\" is not bilinear, bicubic or lanczos3"},
      {"unknown data type", [](json& j) { j["render"]["data_type"] = "int7"; },
       "\"data_type\" is not uint8, uint16, half or float"},
      {"compression not a string", [](json& j) { j["render"]["compression"] = 9; },
       "\"compression\" is not a string"},
      {"channels not strings", [](json& j) { j["render"]["nearest_channels"] = "Z"; },
       "\"nearest_channels\" is not an array of strings"},
      {"a task's own option", [](json& j) { j["render"]["threads"] = 4; },
       "unknown member \"threads\""},
      {"params not strings", [](json& j) { j["render"]["params"] = json::array({1}); },
       "\"params\" is not an array of strings"},
      {"per_frame not bool", [](json& j) { j["render"]["per_frame"] = "yes"; },
       "not true or false"},
      {"stats not bool", [](json& j) { j["render"]["stats"] = 1; },
       "\"stats\" is not true or false"},
      {"chunk zero", [](json& j) { j["chunk"] = 0; }, "\"chunk\""},
      {"frame in two tasks", [](json& j) { j["tasks"][2][0] = 1002; },
       "frame 1002 is in \"tasks\" twice"},
      {"task longer than chunk",
       [](json& j) {
         // Four frames against a chunk of 3. The frames are new to the job, so the rule on length
         // is the one broken and not the rule on repeated frames.
         j["tasks"][2] = {1007, 1008, 1009, 1010};
       },
       "1 to \"chunk\" frames"},
      {"empty task", [](json& j) { j["tasks"][2] = json::array(); }, "1 to \"chunk\" frames"},
      {"no tasks", [](json& j) { j["tasks"] = json::array(); }, "not a list of frame lists"},
      {"frame not a number", [](json& j) { j["tasks"][2][0] = "1007"; },
       "other than frame numbers"},
      {"frame out of range", [](json& j) { j["tasks"][2][0] = 4294967296LL; },
       "other than frame numbers"},
      {"other format", [](json& j) { j["version"] = 2; }, "not a job file of this version"},
  };
  for (const tcase& c : cases) {
    // The sample is written and parsed anew for each row, so a change made by one row does not
    // carry over into the next.
    json j = json::parse(ldw::farm_job_text(sample_job()));
    c.change(j);
    ldw::result<ldw::farm_job> r = ldw::parse_farm_job(j.dump(), "/jobs/job.json");
    ASSERT_FALSE(r) << c.what;
    // rfind with position 0 can match only at the very start, so this asks whether the message
    // begins with the file's name, while the next check finds the reason anywhere in it.
    EXPECT_EQ(r.message().rfind("farm job file \"/jobs/job.json\": ", 0), 0u) << r.message();
    EXPECT_NE(r.message().find(c.message), std::string::npos) << c.what << ": " << r.message();
    EXPECT_EQ(r.kind(), ldw::error_kind::invalid_argument) << c.what;
    EXPECT_EQ(r.path(), "/jobs/job.json") << c.what;
  }
  // Text cut off in the middle, and valid JSON whose top level is not an object. Both have to come
  // back as a failed result and not as an exception of the JSON library.
  EXPECT_FALSE(ldw::parse_farm_job("{\"format\": ", "x"));
  EXPECT_FALSE(ldw::parse_farm_job("[]", "x"));
}

// Gives each test an empty folder of its own and a way to write small images into it. Other suites
// here derive from it or reuse it under another name just for the folder.
class FarmOutputs : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = test_files::fresh_test_folder("ldwarp_farm_outputs_");
    fs::create_directories(dir);
  }
  void TearDown() override {
    // After a failure the folder stays, so the images and job files that led to it can be looked
    // at.
    if (!HasFailure()) fs::remove_all(dir);
  }
  // A w x h image of `channels` channels (alpha last, named A, when `alpha`), values varying
  // per pixel.
  std::string write(const std::string& name, int w, int h, int channels, bool alpha,
                    OIIO::TypeDesc type = OIIO::TypeDesc::UINT8) {
    std::string path = (dir / name).string();
    OIIO::ImageSpec spec(w, h, channels, type);
    const std::vector<std::string> names = {"R", "G", "B", "Z", "W"};
    // The spec's constructor has already filled in default channel names. Without clearing them
    // the loop would append to that list, and there would be more names than channels.
    spec.channelnames.clear();
    // Four channels with alpha become R, G, B, A; two with alpha become Y, A; five without become
    // R, G, B, Z, W. The list of names ends there, so a call may ask for at most five colour
    // channels.
    for (int c = 0; c < channels; ++c)
      spec.channelnames.push_back(alpha && c == channels - 1 ? "A" : channels < 3 ? "Y" : names[c]);
    spec.alpha_channel = alpha ? channels - 1 : -1;
    std::vector<float> pixels(std::size_t(w) * h * channels);
    // The values run through 0/16 to 16/16 and start over. The cycle of 17 is not a multiple of
    // the channel counts used, so a channel changes from one pixel to the next.
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = float(i % 17) / 16.0f;
    auto out = OIIO::ImageOutput::create(path);
    EXPECT_TRUE(out && out->open(path, spec));
    EXPECT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    out->close();
    return path;
  }
};

TEST_F(FarmOutputs, ExpectedShapeIsTheInputsPaddedSizeAndWrittenChannels) {
  struct tcase {
    int channels;
    bool alpha;
    std::string overscan;
    ldw::output_shape shape;
  };
  // 5 x 3 inputs. 2 pixels of overscan add 4 to each side's length; 50% adds round(2.5) = 3
  // columns and round(1.5) = 2 rows on each side. Every channel is written: R, G, B, Z, W gives 5.
  const tcase cases[] = {
      {4, true, "", {5, 3, 4}},     {3, false, "", {5, 3, 3}}, {2, true, "", {5, 3, 2}},
      {1, false, "", {5, 3, 1}},    {5, false, "", {5, 3, 5}}, {4, true, "2", {9, 7, 4}},
      {4, true, "50%", {11, 7, 4}},
  };
  for (const tcase& c : cases) {
    std::string in = write("in.exr", 5, 3, c.channels, c.alpha, OIIO::TypeDesc::HALF);
    // An empty string in the table means no overscan at all and leaves the optional empty, so
    // parse_overscan sees only text that is meant to be valid.
    std::optional<ldw::overscan> o;
    if (!c.overscan.empty()) o = *ldw::parse_overscan(c.overscan);
    ldw::result<ldw::output_shape> s = ldw::expected_output(in, o);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(s->width, c.shape.width) << c.channels << " " << c.overscan;
    EXPECT_EQ(s->height, c.shape.height) << c.channels << " " << c.overscan;
    EXPECT_EQ(s->channels, c.shape.channels) << c.channels << " " << c.overscan;
  }
  // A data window inside a larger display window: the render covers both, so the output's data
  // window is the display window (10 x 6), with 2 pixels of overscan round it 14 x 10.
  {
    // The data window is 5 x 3 with its corner at (2, 1), so it spans columns 2 to 6 and rows 1 to
    // 3 of a frame with columns 0 to 9 and rows 0 to 5. Nothing sticks out, and the union of the
    // two is the frame.
    OIIO::ImageSpec spec(5, 3, 4, OIIO::TypeDesc::HALF);
    spec.x = 2;
    spec.y = 1;
    spec.full_x = spec.full_y = 0;
    spec.full_width = 10;
    spec.full_height = 6;
    const std::string in = (dir / "window.exr").string();
    auto out = OIIO::ImageOutput::create(in);
    std::vector<float> pixels(5 * 3 * 4, 0.5f);
    ASSERT_TRUE(out && out->open(in, spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    out->close();
    ldw::result<ldw::output_shape> plain = ldw::expected_output(in, std::nullopt);
    ASSERT_TRUE(plain) << plain.message();
    EXPECT_EQ(plain->width, 10);
    EXPECT_EQ(plain->height, 6);
    ldw::result<ldw::output_shape> padded = ldw::expected_output(in, *ldw::parse_overscan("2"));
    ASSERT_TRUE(padded) << padded.message();
    EXPECT_EQ(padded->width, 14);
    EXPECT_EQ(padded->height, 10);
    // --overscan auto's padding, which comes from the lens, for the display window's size; and
    // its error as the output's.
    ldw::result<ldw::output_shape> measured =
        ldw::expected_output(in, [](int w, int h) -> ldw::result<ldw::padding> {
          // These checks run inside the call and show which size the callback is given: the 10 x 6
          // window that is rendered, not the 5 x 3 of the stored pixels.
          EXPECT_EQ(w, 10);
          EXPECT_EQ(h, 6);
          return ldw::padding{3, 1};
        });
    ASSERT_TRUE(measured) << measured.message();
    // The padding counts for each side: 10 + 2 * 3 = 16 columns, and in the next check 6 + 2 * 1 =
    // 8 rows.
    EXPECT_EQ(measured->width, 16);
    EXPECT_EQ(measured->height, 8);
    // The callback's error has to come out word for word, with no text about reading the image put
    // in front, since the image itself was read without trouble.
    ldw::result<ldw::output_shape> refused = ldw::expected_output(
        in, [](int, int) -> ldw::result<ldw::padding> { return ldw::error{"no bounds"}; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "no bounds");
  }
  ldw::result<ldw::output_shape> missing =
      ldw::expected_output((dir / "none.png").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "cannot read \"" + (dir / "none.png").string() + "\": no such file");
  EXPECT_EQ(missing.kind(), ldw::error_kind::not_found);
  EXPECT_EQ(missing.errno_value(), ENOENT);
  EXPECT_EQ(missing.path(), (dir / "none.png").string());
}

// The shape follows what a render reads and writes: every part's data window, the frame a file
// without windows holds (--frame-overscan), and the frame alone where the output has no windows
// and the render no overscan.
TEST_F(FarmOutputs, ExpectedShapeFollowsPartsFramesAndOutputsWithoutWindows) {
  // Writes an image of one or more parts. The first open is given the specs of all parts together,
  // and each later part is then opened in append mode before its pixels are written. The first
  // part is open already, which is why the loop skips the append for it.
  auto write_parts = [&](const std::string& name, std::vector<OIIO::ImageSpec> specs) {
    const std::string path = (dir / name).string();
    auto out = OIIO::ImageOutput::create(path);
    EXPECT_TRUE(out && out->open(path, int(specs.size()), specs.data())) << OIIO::geterror();
    for (std::size_t k = 0; k < specs.size(); ++k) {
      const OIIO::ImageSpec& p = specs[k];
      if (k > 0) {
        EXPECT_TRUE(out->open(path, p, OIIO::ImageOutput::AppendSubimage));
      }
      std::vector<float> px(std::size_t(p.width) * p.height * p.nchannels, 0.25f);
      EXPECT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
    }
    out->close();
    return path;
  };
  // Every part made here has the same 6 x 4 display window at the origin and differs only in its
  // data window, channels and name. The parts of one EXR file need distinct names.
  auto spec = [](int x, int y, int w, int h, int channels, const char* name) {
    OIIO::ImageSpec p(w, h, channels, OIIO::TypeDesc::HALF);
    p.x = x;
    p.y = y;
    p.full_x = p.full_y = 0;
    p.full_width = 6;
    p.full_height = 4;
    p.attribute("name", name);
    return p;
  };
  // A data window beyond the 6 x 4 display window; a second part below and right of the first.
  const std::string beyond = write_parts("beyond.exr", {spec(-1, -1, 8, 6, 4, "rgba")});
  // The first part covers columns 0 to 4 and rows 0 to 2, the second columns 3 to 6 and rows 2 to
  // 5. Together with the 6 x 4 frame that is columns 0 to 6 and rows 0 to 5, hence 7 x 6. The
  // expected channel count is the first part's 4, not the sum of both parts.
  const std::string parts =
      write_parts("parts.exr", {spec(0, 0, 5, 3, 4, "rgba"), spec(3, 2, 4, 4, 1, "depth")});
  const std::string plain = write("plain.tif", 12, 8, 4, true);
  // Reads the file as one that holds a border of 1 pixel round its frame, so the 12 x 8 TIFF has a
  // frame of 10 x 6. The two readings after it ask for the frame alone, one with that border and
  // one without.
  ldw::output_reading frame_1px;
  frame_1px.read.frame_overscan = *ldw::parse_overscan("1");
  ldw::output_reading alone = frame_1px;
  alone.frame_alone = true;
  ldw::output_reading beyond_alone;
  beyond_alone.frame_alone = true;
  struct tcase {
    const char* what;
    std::string in;
    std::string overscan;
    ldw::output_reading how;
    ldw::output_shape shape;
  };
  // In the row with a border, 50% is measured on the 10 x 6 frame but added round the whole image,
  // because the border is rendered too: 12 + 2 * 5 = 22 and 8 + 2 * 3 = 14. Without a border it is
  // measured on the image: 12 + 2 * 6 = 24 and 8 + 2 * 4 = 16.
  const tcase cases[] = {
      {"data window beyond the frame", beyond, "", {}, {8, 6, 4}},
      {"the same into a PNG: the frame alone", beyond, "", beyond_alone, {6, 4, 4}},
      {"every part's data window", parts, "", {}, {7, 6, 4}},
      {"every part's, with overscan", parts, "1", {}, {9, 8, 4}},
      // 50% of the image (12 x 8) adds 6 and 4 on each side; of the frame (10 x 6), 5 and 3.
      {"a TIFF's whole image", plain, "50%", {}, {24, 16, 4}},
      {"a TIFF's frame less its border", plain, "50%", frame_1px, {22, 14, 4}},
      {"a TIFF's frame alone", plain, "", alone, {10, 6, 4}},
  };
  for (const tcase& c : cases) {
    std::optional<ldw::overscan> o;
    if (!c.overscan.empty()) o = *ldw::parse_overscan(c.overscan);
    ldw::result<ldw::output_shape> s = ldw::expected_output(c.in, o, c.how);
    ASSERT_TRUE(s) << c.what << ": " << s.message();
    EXPECT_EQ(s->width, c.shape.width) << c.what;
    EXPECT_EQ(s->height, c.shape.height) << c.what;
    EXPECT_EQ(s->channels, c.shape.channels) << c.what;
  }
  // A border of 7 pixels on each side takes 14 from a 12 x 8 image and leaves no frame. The
  // message has to name the option, so the user knows which value to change.
  ldw::output_reading misfit;
  misfit.read.frame_overscan = *ldw::parse_overscan("7");
  ldw::result<ldw::output_shape> refused = ldw::expected_output(plain, std::nullopt, misfit);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("--frame-overscan"), std::string::npos) << refused.message();
}

// A job file that cannot be read says so with the file system's kind, errno and path.
using FarmJobFiles = FarmOutputs;
TEST_F(FarmJobFiles, AJobFileThatCannotBeReadHasTheKindOfItsErrno) {
  // A regular file where the second case's path expects a folder, which makes the system answer
  // ENOTDIR instead of ENOENT. The stream is a temporary, so the file is written and closed by the
  // end of this statement.
  std::ofstream((dir / "plain").string()) << "not a folder";
  struct tcase {
    std::string file;
    ldw::error_kind kind;
    int errno_value;
  };
  const tcase cases[] = {
      {(dir / "none.json").string(), ldw::error_kind::not_found, ENOENT},
      {(dir / "plain/job.json").string(), ldw::error_kind::not_a_directory, ENOTDIR},
  };
  for (const tcase& c : cases) {
    ldw::result<ldw::farm_job> r = ldw::read_farm_job(c.file);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.message(), "cannot read the farm job file \"" + c.file + "\"");
    // Compares the names of the kinds, so a failure prints readable words. Both sides have to
    // agree in the same way on errno and path, which callers can then use without taking the
    // message apart.
    EXPECT_EQ(ldw::kind_name(r.kind()), std::string(ldw::kind_name(c.kind))) << c.file;
    EXPECT_EQ(r.errno_value(), c.errno_value) << c.file;
    EXPECT_EQ(r.path(), c.file);
  }
}

// Starts from a file that counts as complete and then varies one thing at a time: one column more,
// one row more, one channel fewer, no file, and a folder under an output's name. Existing under
// the right name is therefore not enough.
TEST_F(FarmOutputs, CompleteOnlyWhenTheWholeFileReadsBackWithItsShape) {
  const ldw::output_shape shape{64, 40, 4};
  std::string good = write("good.exr", 64, 40, 4, true, OIIO::TypeDesc::FLOAT);
  EXPECT_TRUE(ldw::output_complete(good, shape));
  EXPECT_FALSE(ldw::output_complete(write("wide.exr", 65, 40, 4, true), shape));
  EXPECT_FALSE(ldw::output_complete(write("tall.exr", 64, 41, 4, true), shape));
  EXPECT_FALSE(ldw::output_complete(write("rgb.exr", 64, 40, 3, false), shape));
  EXPECT_FALSE(ldw::output_complete((dir / "missing.exr").string(), shape));
  fs::create_directories(dir / "folder.exr");
  EXPECT_FALSE(ldw::output_complete((dir / "folder.exr").string(), shape));
  // The header survives, the pixels do not.
  const std::string whole = test_files::file_text(good);
  // An EXR file keeps its header at the front, so the first half of the bytes still states 64 x 40
  // with 4 channels. Only reading the pixels shows that the rest is gone, as with a render that
  // was stopped while writing.
  std::ofstream((dir / "cut.exr"), std::ios::binary) << whole.substr(0, whole.size() / 2);
  EXPECT_FALSE(ldw::output_complete((dir / "cut.exr").string(), shape));
}

// Each option is one element with its value attached, so the blank in the folder's name needs no
// quoting. Only the log path has its percent sign doubled, because sbatch expands patterns there
// and has to fill in the task number for %a; the working folder and the script's arguments are
// passed as they are.
TEST(FarmSlurm, SbatchGetsOneArgumentPerOptionWithPercentSignsDoubled) {
  ldw::slurm_array job;
  job.job_folder = "/shots/50% a/.ldwarp-farm/job-1";
  job.ldwarp = "/opt/bin/ldwarp";
  job.tasks = 4;
  job.partition = "render";
  job.cpus_per_task = 3;
  const std::vector<std::string> expected = {
      "sbatch",
      "--parsable",
      "--job-name=ldwarp-render",
      "--array=0-3",
      "--chdir=/shots/50% a/.ldwarp-farm/job-1",
      "--output=/shots/50%% a/.ldwarp-farm/job-1/task-%a.log",
      "--partition=render",
      "--cpus-per-task=3",
      "/shots/50% a/.ldwarp-farm/job-1/job.sh",
      "/opt/bin/ldwarp",
      "/shots/50% a/.ldwarp-farm/job-1/settings.json",
  };
  EXPECT_EQ(ldw::sbatch_command(job), expected);
  // An empty partition and a CPU count of 0 mean that nothing was asked for, and both options are
  // left out, 9 arguments instead of 11. They come after --array, so its index 3 holds in both
  // commands. A single task still gets a range, 0-0.
  job.partition.clear();
  job.cpus_per_task = 0;
  job.tasks = 1;
  std::vector<std::string> plain = ldw::sbatch_command(job);
  EXPECT_EQ(plain[3], "--array=0-0");
  EXPECT_EQ(plain.size(), expected.size() - 2);
}

// A partition may be a list with commas, but an empty entry, a blank, shell characters or a
// leading dash are refused; the dash would make the value look like another option. For the
// folder, blanks, quotes, dollar and percent signs are accepted, while a backslash or a line break
// is not.
TEST(FarmSlurm, PartitionAndFolderNamesThatSlurmWouldMisreadAreRefused) {
  for (const char* ok : {"render", "gpu_a100", "long-2.x", "a,b"})
    EXPECT_TRUE(ldw::check_partition(ok)) << ok;
  for (const char* bad : {"", "a b", "a;b", "--qos=high", "$(x)", ",a", "a,", "a,,b", "a\nb"})
    EXPECT_FALSE(ldw::check_partition(bad)) << bad;
  EXPECT_TRUE(ldw::check_job_folder_name("/shots/50% 'q' $(x)/.ldwarp-farm"));
  EXPECT_FALSE(ldw::check_job_folder_name("/shots/a\\b/.ldwarp-farm"));
  EXPECT_FALSE(ldw::check_job_folder_name("/shots/a\nb/.ldwarp-farm"));
}

// A task in COMPLETING is still winding down and counts as active, although its name is close to
// COMPLETED, which has ended. Matching on a common beginning of the two words would therefore give
// a wrong answer.
TEST(FarmSlurm, TaskStatesThatMeanTheTaskHasEnded) {
  for (const char* active : {"PENDING", "RUNNING", "CONFIGURING", "COMPLETING", "SUSPENDED"})
    EXPECT_TRUE(ldw::task_state_active(active)) << active;
  for (const char* ended : {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL"})
    EXPECT_FALSE(ldw::task_state_active(ended)) << ended;
}

// printf applies its format to each argument in turn, so the brackets show where one argument ends
// and the next begins. That makes a split, a joined or a dropped argument visible, even the empty
// one at the end, which prints as a bare pair of brackets.
TEST(FarmProcess, ArgumentsReachTheProgramUnchanged) {
  const std::vector<std::string> args = {"a b", "$(echo x)", "'q'", "\"d\"", "*", "x;y", ""};
  std::vector<std::string> argv = {"printf", "[%s]"};
  argv.insert(argv.end(), args.begin(), args.end());
  ldw::result<ldw::program_output> r = ldw::run_program(argv);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "[a b][$(echo x)]['q'][\"d\"][*][x;y][]");

  // A program that ran and failed is still a successful result: exit code 3 is data for the caller
  // to judge, and the two output streams are kept apart.
  ldw::result<ldw::program_output> both =
      ldw::run_program({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->exit_code, 3);
  EXPECT_EQ(both->out, "out\n");
  EXPECT_EQ(both->err, "err\n");

  // Here nothing could be started, which is a failed result and not an exit code. Callers have to
  // check the result before they look at the code.
  ldw::result<ldw::program_output> none = ldw::run_program({"ldwarp-no-such-program"});
  ASSERT_FALSE(none);
  EXPECT_NE(none.message().find("ldwarp-no-such-program"), std::string::npos);
}

TEST(FarmSlurm, TheJobScriptHandsItsArgumentsOnAsData) {
  // The process id keeps test runs at the same time apart. An id can come round again, so a folder
  // left behind under the same name is removed first.
  fs::path dir = fs::temp_directory_path() / ("ldwarp_farm_script_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string script = ldw::job_script_path(dir.string());
  ASSERT_TRUE(ldw::write_job_file(script, ldw::slurm_job_script,
                                  ldw::job_file_mode(ldw::job_readers::user, true)));
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  // The script has to be executable and closed to everyone but its owner. The mask keeps the
  // permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // echo stands in for ldwarp: it prints what the script would run ldwarp with.
  const std::string job_file =
      (dir / "a b $(touch pwned) 'q' \"d\" `x` ; * %a/settings.json").string();
  ldw::result<ldw::program_output> r = ldw::run_program({"sh", script, "/bin/echo", job_file});
  ASSERT_TRUE(r) << r.message();
  // The path has to appear in the output as it was given. A substitution that ran would change the
  // text and could leave a file named pwned, which the next checks look for both in the working
  // folder and in the test's own.
  EXPECT_EQ(r->out, "render --settings " + job_file + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  fs::remove_all(dir);
}

}  // namespace

namespace {

// The trust boundary of a job's folder: what a task reads and loads must be the user's own.
class FarmTrust : public FarmOutputs {
 protected:
  // The real effect module from the build tree, whose folder is set as a macro at compile time.
  // The tests read it and copy its bytes but do not write to it.
  std::string module = (fs::path(LDWARP_MODULE_DIR) / "zev_classic_ld.so").string();

  // A job folder as a submission leaves it: a private folder with a job file and a lens copy, the
  // job recording the module's identity.
  fs::path make_job(ldw::farm_job* out = nullptr) {
    const fs::path job = dir / "out" / ".ldwarp-farm" / "job-1";
    fs::create_directories(job);
    // create_directories follows the umask, which may leave a folder writable by the group, and
    // such a folder is refused. Setting both folders to 0700 makes the untouched job pass under
    // whatever umask the tests run with.
    for (const fs::path& f : {dir / "out" / ".ldwarp-farm", job})
      ::chmod(f.c_str(), 0700);
    ldw::farm_job j = sample_job();
    j.dir = dir.string();
    j.render.plugin = module;
    j.render.lens = (job / "lens.json").string();
    j.module = *ldw::identify_module(module);
    EXPECT_TRUE(ldw::write_job_file(j.render.lens, "{\"Distortion\": 0.1}\n", 0600));
    EXPECT_TRUE(ldw::write_job_file(ldw::job_file_path(job.string()), ldw::farm_job_text(j), 0600));
    // Hands the job back so that a test can change a field and write the file again with the
    // remaining fields intact, including the recorded module identity.
    if (out) *out = j;
    return job;
  }
};

TEST_F(FarmTrust, TheFarmsFoldersAreTheUsersAloneWhateverTheUmask) {
  // With this umask a folder created with default permissions would come out as 0775, writable by
  // the group. The farm's folders have to get their exact modes regardless. The umask belongs to
  // the whole process and so is put back at the end.
  const mode_t before = ::umask(002);
  struct tcase {
    ldw::job_readers readers;
    mode_t folder, file, script;
  };
  const tcase cases[] = {
      {ldw::job_readers::user, 0700, 0600, 0700},
      {ldw::job_readers::group, 0750, 0640, 0750},
  };
  for (const tcase& c : cases) {
    // Each kind of reader gets an output folder of its own, so the second round creates its farm
    // folder anew and does not meet the one made with the first round's mode.
    const fs::path out = dir / ("out" + std::to_string(int(c.readers)));
    fs::create_directories(out);
    ldw::result<std::string> farm = ldw::farm_folder(out.string(), c.readers);
    ASSERT_TRUE(farm) << farm.message();
    ldw::result<std::string> job = ldw::create_job_folder(*farm, c.readers);
    ASSERT_TRUE(job) << job.message();
    for (const std::string& folder : {*farm, *job}) {
      struct stat st {};
      // lstat does not follow links, so the mode is that of the entry itself. The mask 07777
      // includes the setuid, setgid and sticky bits, which must be clear as well.
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.folder) << folder;
    }
    EXPECT_EQ(ldw::job_file_mode(c.readers, false), int(c.file));
    EXPECT_EQ(ldw::job_file_mode(c.readers, true), int(c.script));
  }
  ::umask(before);
}

TEST_F(FarmTrust, AFarmFolderOthersCouldHaveWrittenIsRefused) {
  // One state of the farm folder that has to be refused. It is planted before farm_folder runs, so
  // the function finds an existing entry and must judge it instead of creating its own.
  struct tcase {
    const char* what;
    std::function<void(const fs::path&)> plant;
    const char* message;
  };
  const tcase cases[] = {
      {"a symbolic link",
       [&](const fs::path& farm) {
         fs::create_directories(dir / "elsewhere");
         fs::create_directory_symlink(dir / "elsewhere", farm);
       },
       "is a symbolic link"},
      {"group-writable",
       [](const fs::path& farm) {
         fs::create_directories(farm);
         ::chmod(farm.c_str(), 0770);
       },
       "its group can write to it"},
      {"writable by all",
       [](const fs::path& farm) {
         fs::create_directories(farm);
         ::chmod(farm.c_str(), 0777);
       },
       "its other users can write to it"},
      {"a file", [](const fs::path& farm) { std::ofstream(farm) << "x"; }, "is not a folder"},
  };
  for (const tcase& c : cases) {
    const fs::path out = dir / c.what;
    fs::create_directories(out);
    c.plant(out / ".ldwarp-farm");
    ldw::result<std::string> farm = ldw::farm_folder(out.string(), ldw::job_readers::user);
    ASSERT_FALSE(farm) << c.what;
    EXPECT_NE(farm.message().find(c.message), std::string::npos)
        << c.what << ": " << farm.message();
    // The argument was fine and the state on disk was not, so the kind must not tell the caller
    // that the command was wrong.
    EXPECT_NE(farm.kind(), ldw::error_kind::invalid_argument) << c.what;
  }
  if (::geteuid() == 0) {  // only root can give a folder to another user
    const fs::path out = dir / "theirs";
    fs::create_directories(out / ".ldwarp-farm");
    // The folder is handed to another user and group without a change to its mode, so the message
    // has to name the owner as the reason.
    ASSERT_EQ(::chown((out / ".ldwarp-farm").c_str(), 65534, 65534), 0);
    ldw::result<std::string> farm = ldw::farm_folder(out.string(), ldw::job_readers::user);
    ASSERT_FALSE(farm);
    EXPECT_NE(farm.message().find("belongs to user 65534"), std::string::npos) << farm.message();
    EXPECT_EQ(farm.kind(), ldw::error_kind::permission_denied);
  }
}

TEST_F(FarmTrust, ATaskReadsOnlyAJobThatIsTheUsersOwnAndLoadsOnlyItsModule) {
  // One change to a submitted job and the message it has to lead to. The change gets both the
  // folder on disk and the job's data, because some cases alter a file directly and others write
  // the job file again. A null message means that the job has to be accepted.
  struct tcase {
    const char* what;
    std::function<void(const fs::path& job, ldw::farm_job& j)> plant;
    const char* message;
  };
  const tcase cases[] = {
      {"as submitted", [](const fs::path&, ldw::farm_job&) {}, nullptr},
      {"group-writable job folder",
       [](const fs::path& job, ldw::farm_job&) { ::chmod(job.c_str(), 0770); }, "the job's folder"},
      {"group-writable job file",
       [](const fs::path& job, ldw::farm_job&) {
         ::chmod(ldw::job_file_path(job.string()).c_str(), 0660);
       },
       "its group can write to it"},
      {"job file a symbolic link",
       [](const fs::path& job, ldw::farm_job&) {
         // The link points to the genuine job file, still owned by the user and inside the job's
         // folder. It is refused for being a link, whatever it leads to.
         const std::string file = ldw::job_file_path(job.string());
         fs::rename(file, job / "real.json");
         fs::create_symlink(job / "real.json", file);
       },
       "is a symbolic link"},
      {"lens copy a symbolic link",
       [&](const fs::path&, ldw::farm_job& j) {
         std::ofstream(dir / "planted.json") << "{}";
         fs::remove(j.render.lens);
         fs::create_symlink(dir / "planted.json", j.render.lens);
       },
       "is a symbolic link"},
      {"lens copy others can write",
       [](const fs::path&, ldw::farm_job& j) { ::chmod(j.render.lens.c_str(), 0606); },
       "its other users can write to it"},
      {"module swapped",
       [&](const fs::path& job, ldw::farm_job& j) {
         // Another module of the same size at the recorded path.
         const fs::path swapped = dir / "swapped.so";
         // One bit in the middle of the file is flipped, so size and name tell nothing and only
         // the digest can differ. The job is then written with the new path but with the identity
         // of the original module.
         std::string bytes = test_files::file_text(module);
         bytes[bytes.size() / 2] ^= 1;
         std::ofstream(swapped, std::ios::binary) << bytes;
         j.render.plugin = swapped.string();
         ldw::write_job_file(ldw::job_file_path(job.string()), ldw::farm_job_text(j), 0600);
       },
       "is not the file this job was submitted with (its SHA-256 differs)"},
      {"module a symbolic link",
       [&](const fs::path& job, ldw::farm_job& j) {
         // The target is the very module whose identity is recorded, so size and digest would
         // match. This shows that the link is refused on its own account.
         fs::create_symlink(module, dir / "link.so");
         j.render.plugin = (dir / "link.so").string();
         ldw::write_job_file(ldw::job_file_path(job.string()), ldw::farm_job_text(j), 0600);
       },
       "is a symbolic link"},
      {"no module identity",
       [](const fs::path& job, ldw::farm_job& j) {
         // An empty identity must not mean that the check is skipped: a job that records nothing
         // to compare with is refused.
         j.module = {};
         ldw::write_job_file(ldw::job_file_path(job.string()), ldw::farm_job_text(j), 0600);
       },
       "records no identity of its effect module"},
  };
  for (const tcase& c : cases) {
    // Each row starts from a new job. The planted files lie beside the output folder and not in
    // it, so they are removed one by one; creating a link fails if its name is already taken.
    fs::remove_all(dir / "out");
    fs::remove(dir / "planted.json");
    fs::remove(dir / "swapped.so");
    fs::remove(dir / "link.so");
    ldw::farm_job j;
    const fs::path job = make_job(&j);
    c.plant(job, j);
    ldw::result<ldw::farm_job> read = ldw::read_trusted_job(ldw::job_file_path(job.string()));
    // The untouched job has to pass. Without this row, the refusals below could come from a fault
    // in the fixture's own job and would prove little.
    if (c.message == nullptr) {
      EXPECT_TRUE(read) << c.what << ": " << read.message();
      continue;
    }
    ASSERT_FALSE(read) << c.what;
    EXPECT_NE(read.message().find(c.message), std::string::npos)
        << c.what << ": " << read.message();
  }
}

TEST_F(FarmTrust, AJobOrLensFileThatIsNoRegularFileIsRefusedAtOnce) {
  // A FIFO without a writer would block an open for reading for ever, /dev/zero never ends.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The name ends like a job file and leads through a link to a device. The plain readers tested
  // here follow the link and report what it leads to, unlike the stricter check of a trusted job,
  // which refuses the link itself.
  fs::create_symlink("/dev/zero", dir / "zero.json");
  struct tcase {
    std::string path;
    const char* message;
  };
  const tcase cases[] = {
      {(dir / "fifo").string(), "it is a FIFO, not a regular file"},
      {(dir / "zero.json").string(), "it is a character device, not a regular file"},
  };
  // An empty parameter table is enough, because the files are refused before their contents could
  // matter.
  ldw::settings lens(ldw::param_table{});
  for (const tcase& c : cases) {
    ldw::result<ldw::farm_job> job = ldw::read_farm_job(c.path);
    ASSERT_FALSE(job) << c.path;
    EXPECT_EQ(job.message(), "cannot read the farm job file \"" + c.path + "\": " + c.message);
    EXPECT_EQ(job.kind(), ldw::error_kind::invalid_argument);
    ldw::status read = lens.read_lens_file(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.message(), "cannot open lens file \"" + c.path + "\": " + c.message);
  }
  // A lens file past the limit (sparse: no disk), refused with the limit.
  const fs::path big = dir / "big.json";
  std::ofstream(big) << "{}";
  // One byte past the limit. The file starts with valid JSON, but its size alone has to decide, so
  // that a huge file is not read into memory first.
  fs::resize_file(big, ldw::max_lens_file_bytes + 1);
  ldw::status read = lens.read_lens_file(big.string());
  ASSERT_FALSE(read);
  EXPECT_NE(read.message().find("it is larger than 64 MiB, the most it may be"), std::string::npos)
      << read.message();
}

TEST_F(FarmTrust, ASecondSubmissionForTheSameOutputsIsRefusedWhileTheFirstHoldsTheLock) {
  const std::string farm = (dir / ".ldwarp-farm").string();
  fs::create_directories(farm);
  ::chmod(farm.c_str(), 0700);
  // The second argument is the full output pattern that decides whether two submissions collide;
  // the third is only the name for the message. The first and second calls use different names for
  // the same pattern and still collide.
  ldw::result<ldw::submission_lock> first = ldw::submission_lock::take(farm, "/s/o.%04d.exr", "o");
  ASSERT_TRUE(first) << first.message();
  // Both locks are asked for in the same process, so the lock has to exclude a second holder there
  // too and not only between processes. The call returns an error at once instead of waiting for
  // the first to let go.
  ldw::result<ldw::submission_lock> second =
      ldw::submission_lock::take(farm, "/s/o.%04d.exr", "o.%04d.exr");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.message(),
            "another submission for \"o.%04d.exr\" is being made at this moment; once it is "
            "queued, the same command again submits the frames it left");
  // Other outputs do not wait; the same once the first has let go.
  EXPECT_TRUE(ldw::submission_lock::take(farm, "/s/p.%04d.exr", "p"));
  { ldw::submission_lock gone = std::move(first).value(); }
  // The lock was moved into `gone`, whose scope has just ended, and its destruction released it.
  // No file has to be removed by hand before the same outputs can be locked again.
  EXPECT_TRUE(ldw::submission_lock::take(farm, "/s/o.%04d.exr", "o"));
}

TEST(FarmJobFileKeys, AKeyGivenTwiceIsRefused) {
  // The repeated key is added to the text and not to a JSON object, because an object holds a key
  // only once. The library's default parse would keep one of the two values without a word, so the
  // job's parser has to notice the repetition itself.
  const std::string text = ldw::farm_job_text(sample_job());
  struct tcase {
    const char* what;
    std::string from, to;
    const char* key;
  };
  const tcase cases[] = {
      {"top level", "\"chunk\": 3,", "\"chunk\": 3, \"chunk\": 1,", "chunk"},
      {"render", "\"depth\": \"16\",", "\"depth\": \"16\", \"depth\": \"8\",", "depth"},
  };
  for (const tcase& c : cases) {
    std::string twice = text;
    // The replacement depends on how the writer lays out its text. If that changes, this stops the
    // test with the name of the case before a position that was not found is used.
    ASSERT_NE(twice.find(c.from), std::string::npos) << c.what;
    twice.replace(twice.find(c.from), c.from.size(), c.to);
    ldw::result<ldw::farm_job> r = ldw::parse_farm_job(twice, "job.json");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.message(),
              "farm job file \"job.json\": the key \"" + std::string(c.key) + "\" is given twice");
  }
  // The same key in two objects is two keys.
  ldw::farm_job with_module = sample_job();
  // A made-up identity of the right form: a size in bytes and 64 hexadecimal digits, the length of
  // a SHA-256. Parsing does not compare it with a file, so it has to come back just as it was
  // written.
  with_module.module = {12, std::string(64, 'a')};
  ldw::result<ldw::farm_job> back =
      ldw::parse_farm_job(ldw::farm_job_text(with_module), "job.json");
  ASSERT_TRUE(back) << back.message();
  EXPECT_EQ(back->module, with_module.module);
}

}  // namespace

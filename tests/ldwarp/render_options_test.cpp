// The render options' texts as the shot they ask for, and the options their table refuses.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shot/shot.h"

namespace {

// Default options are converted first and must give a complete request. The same object then has
// its fields set to texts and is converted again. The lookups by name are called directly at the
// end for further spellings, such as "8" and "bicubic", that neither conversion used.
TEST(RenderOptions, TextsBecomeTheShotTheyName) {
  ldw::render_options o;
  ldw::result<ldw::shot_request> plain = ldw::shot_request_of(o);
  // ASSERT, not EXPECT: the lines below dereference the result, so the test has to stop here if
  // there is no request to read.
  ASSERT_TRUE(plain) << plain.message();
  EXPECT_EQ(plain->path, ldw::render_path::smart);
  EXPECT_FALSE(plain->depth.has_value());
  EXPECT_EQ(plain->data_type, ldw::file_type::as_input);
  EXPECT_EQ(plain->filter, ldw::sample_filter::bilinear);
  EXPECT_FALSE(plain->nearest_channels.has_value()) << "none given: the default list";
  EXPECT_EQ(plain->software, ldw::default_software);

  // The object from above is reused, so a field not assigned here, such as threads, still has its
  // default in the second conversion.
  o.in = "plate.%04d.exr";
  o.out = "out/o.####.exr";
  o.frames = "1001-1003";
  o.overscan = "10%";
  o.path = "plain";
  o.depth = "16";
  o.data_type = "half";
  o.per_frame = true;
  o.filter = "lanczos3";
  o.compression = "dwaa:45";
  o.nearest_channels = {"mask"};
  ldw::result<ldw::shot_request> r = ldw::shot_request_of(o);
  ASSERT_TRUE(r) << r.message();
  // Paths, frames, overscan and compression are expected back as the text given: "10%" stays "10%"
  // and is not yet a number of pixels.
  EXPECT_EQ(r->input, "plate.%04d.exr");
  EXPECT_EQ(r->output, "out/o.####.exr");
  EXPECT_EQ(r->frames, "1001-1003");
  EXPECT_EQ(r->overscan, "10%");
  EXPECT_EQ(r->path, ldw::render_path::plain);
  // Comparing the optional with a plain value also fails when it is empty, so no separate
  // has_value() check is needed.
  EXPECT_EQ(r->depth, ldw::image_depth::u16);
  EXPECT_EQ(r->data_type, ldw::file_type::half);
  EXPECT_TRUE(r->per_frame);
  EXPECT_EQ(r->filter, ldw::sample_filter::lanczos3);
  EXPECT_EQ(r->compression, "dwaa:45");
  EXPECT_EQ(r->nearest_channels, std::vector<std::string>{"mask"});

  struct named {
    const char* depth;
    std::optional<ldw::image_depth> expected;
  };
  for (const named& c : {named{"8", ldw::image_depth::u8}, named{"float", ldw::image_depth::f32}})
    EXPECT_EQ(ldw::depth_named(c.depth), c.expected) << c.depth;
  EXPECT_EQ(ldw::file_type_named("uint8"), ldw::file_type::uint8);
  EXPECT_EQ(ldw::file_type_named("float"), ldw::file_type::float32);
  EXPECT_EQ(ldw::filter_named("bicubic"), ldw::sample_filter::bicubic);
}

// Each case changes one field of otherwise default options, so a refusal can be put down to that
// field. The check and the conversion must agree, down to the same message.
TEST(RenderOptions, ValuesTheirLinesDoNotAllowAreRefusedByName) {
  struct tcase {
    const char* what;
    // A plain function pointer, which a lambda converts to only if it captures nothing.
    void (*change)(ldw::render_options&);
    const char* message;  // empty: allowed
  };
  // The thread cases sit on both sides of the limits: 65536 passes, 65537 and -1 do not. 0 passes
  // here although the message's range starts at 1, while render_test.cpp expects the tool to
  // refuse a typed --threads 0.
  const tcase cases[] = {
      {"unknown path", [](ldw::render_options& o) { o.path = "fast"; },
       "path \"fast\" is not smart or plain"},
      {"empty path", [](ldw::render_options& o) { o.path = ""; },
       "path \"\" is not smart or plain"},
      {"depth not given", [](ldw::render_options& o) { o.depth = ""; }, ""},
      {"unknown depth", [](ldw::render_options& o) { o.depth = "32"; },
       "depth \"32\" is not 8, 16 or float"},
      {"unknown data type", [](ldw::render_options& o) { o.data_type = "int7"; },
       "data_type \"int7\" is not uint8, uint16, half or float"},
      {"unknown filter", [](ldw::render_options& o) { o.filter = "nearest"; },
       "filter \"nearest\" is not bilinear, bicubic or lanczos3"},
      {"all cores", [](ldw::render_options& o) { o.threads = 0; }, ""},
      {"most threads", [](ldw::render_options& o) { o.threads = 65536; }, ""},
      {"too many threads", [](ldw::render_options& o) { o.threads = 65537; },
       "threads 65537 is not from 1 to 65536"},
      {"negative threads", [](ldw::render_options& o) { o.threads = -1; },
       "threads -1 is not from 1 to 65536"},
      {"any compression", [](ldw::render_options& o) { o.compression = "zip"; }, ""},
  };
  for (const tcase& c : cases) {
    // Made anew for each case, so that one case's change cannot carry over into the next.
    ldw::render_options o;
    c.change(o);
    ldw::status s = ldw::check_render_options(o);
    // Called whatever the check returned: the conversion has to refuse a bad value by itself, even
    // if its caller did not check first.
    ldw::result<ldw::shot_request> r = ldw::shot_request_of(o);
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(s) << c.what << ": " << s.message();
      EXPECT_TRUE(r) << c.what;
    } else {
      EXPECT_EQ(s.message(), c.message) << c.what;
      // A failure here leaves the whole test, so the cases after this one are not run.
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.message(), c.message) << c.what;
    }
  }
}

}  // namespace

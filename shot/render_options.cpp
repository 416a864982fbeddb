// The render options' texts checked against their table and turned into a shot and an effect.
#include "shot/render_options.h"

#include "shot/shot.h"

namespace ldw {

namespace render_option {

std::string choices_text(const choice_list& choices) {
  std::string text;
  // " or " goes before the last name and commas before those in between; testing i == 0 first
  // keeps a single choice free of both.
  for (std::size_t i = 0; i < choices.count; ++i)
    text += (i == 0 ? "" : i + 1 == choices.count ? " or " : ", ") + std::string(choices.names[i]);
  return text;
}

std::string long_flag(const char* flag) {
  const std::string names = flag;
  const std::size_t comma = names.rfind(',');
  // "-d,--data-type" has its last comma at index 2, so the text from 3 on, "--data-type", is
  // returned; a flag without a comma comes back whole.
  return comma == std::string::npos ? names : names.substr(comma + 1);
}

}  // namespace render_option

status check_render_options(const render_options& options) {
  status checked;
  render_option::for_each([&](const auto& line) {
    using T = typename std::decay_t<decltype(line)>::value_type;
    const T& value = options.*line.member;
    // for_each cannot stop early, so once an error is held the remaining lines return here and the
    // first error is kept. A thread count of 0 passes as the default, while 70000 gives "threads
    // 70000 is not from 1 to 65536".
    if (!checked || render_option::allows(line, value)) return;
    // Flags and lists need no branch, because allows accepts every value of those types.
    if constexpr (std::is_same_v<T, std::string>)
      checked = error{std::string(line.key) + " \"" + value + "\" is not " +
                      render_option::allowed_text(line)};
    else if constexpr (std::is_same_v<T, int>)
      checked = error{std::string(line.key) + " " + std::to_string(value) + " is not " +
                      render_option::allowed_text(line)};
  });
  return checked;
}

render_path render_path_named(const std::string& text) {
  return text == "plain" ? render_path::plain : render_path::smart;
}

std::optional<image_depth> depth_named(const std::string& text) {
  if (text == "8") return image_depth::u8;
  if (text == "16") return image_depth::u16;
  if (text == "float") return image_depth::f32;
  return std::nullopt;
}

file_type file_type_named(const std::string& text) {
  if (text == "uint8") return file_type::uint8;
  if (text == "uint16") return file_type::uint16;
  if (text == "half") return file_type::half;
  if (text == "float") return file_type::float32;
  return file_type::as_input;
}

sample_filter filter_named(const std::string& text) {
  if (text == "bicubic") return sample_filter::bicubic;
  if (text == "lanczos3") return sample_filter::lanczos3;
  return sample_filter::bilinear;
}

result<shot_request> shot_request_of(const render_options& o) {
  // Has to come before the conversions: the *_named functions turn an unknown text into a default
  // without an error, so a misspelt path would quietly render as smart.
  if (status checked = check_render_options(o); !checked) return checked.error();
  shot_request request;
  request.input = o.in;
  request.output = o.out;
  request.frames = o.frames;
  request.overscan = o.overscan;
  request.overscan_frames = o.overscan_frames;
  request.path = render_path_named(o.path);
  request.depth = depth_named(o.depth);
  request.data_type = file_type_named(o.data_type);
  request.per_frame = o.per_frame;
  request.filter = filter_named(o.filter);
  request.compression = o.compression;
  // Stays unset when no list was given, since an unset list is what asks for the default channels;
  // a set but empty one would not.
  if (!o.nearest_channels.empty()) request.nearest_channels = o.nearest_channels;
  request.skip_deep_parts = o.skip_deep_parts;
  request.frame_overscan = o.frame_overscan;
  return request;
}

result<std::unique_ptr<effect>> open_effect_bounded(const effect_options& options) {
  // A count of 0 or below skips the bound and goes on to effect::open, for which 0 means all cores
  // and a negative count is an error.
  if (options.threads > 0)
    if (status s = limit_image_library_threads(options.threads); !s) return s.error();
  return effect::open(options);
}

result<configured_effect> open_configured_effect(const effect_options& options,
                                                 const std::string& lens,
                                                 const std::vector<std::string>& params) {
  // The effect is opened first because lens and params are checked against its parameter table. If
  // that check fails, fx goes out of scope and its destructor closes the module.
  result<std::unique_ptr<effect>> fx = open_effect_bounded(options);
  if (!fx) return fx.error();
  result<settings> values = settings::collect((*fx)->parameters(), lens, params);
  if (!values) return values.error();
  return configured_effect{std::move(fx.value()), std::move(values.value())};
}

result<configured_effect> open_configured_effect(const render_options& o) {
  return open_configured_effect({o.plugin, o.threads}, o.lens, o.params);
}

}  // namespace ldw

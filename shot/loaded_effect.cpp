// ldw::effect: one effect module loaded through the host, its parameters and its about text.
#include <algorithm>

#include "shot/effect_runner.h"
#include "base/guarded.h"
#include "plates/image_library.h"
#include "shot/shot.h"

namespace ldw {

// Effects may open at once on several threads: the host runs global setup once per module file,
// under that file's own lock (host/module.h), so the module's globals are written once.
effect::effect(std::unique_ptr<effect_session> session) : session_(std::move(session)) {}
effect::~effect() = default;

result<std::unique_ptr<effect>> effect::open(const effect_options& options) {
  return guarded([&]() -> result<std::unique_ptr<effect>> {
    if (options.threads < 0)
      return error{"threads must be at least 1 (or 0 for all cores), not " +
                   std::to_string(options.threads)};
    // Before the effect renders on the process pool and the pool grows: the image library's pools
    // do not survive threads the system refuses them, the process pool does.
    fit_image_library_threads();
    result<std::unique_ptr<effect_session>> s = effect_session::open(
        options.module_path.empty() ? default_module_path() : options.module_path, options.threads);
    if (!s) return s.error();
    return std::unique_ptr<effect>(new effect(std::move(s.value())));
  });
}

const param_table& effect::parameters() const {
  return session_->table();
}

result<std::string> effect::about_text() {
  return guarded([&]() -> result<std::string> {
    result<std::string> text = session_->about();
    if (!text) return text;
    // The host's texts break lines with carriage returns.
    std::string lines = *text;
    std::replace(lines.begin(), lines.end(), '\r', '\n');
    return lines;
  });
}

status effect::configure(const settings& values) {
  return guarded([&]() -> status {
    // A lens that gives no image would render black without a word.
    if (status s = check_lens_gives_image(values.lens()); !s) return s;
    return session_->apply(values.values());
  });
}

status effect::close() {
  return guarded([&] { return session_->close(); });
}

}  // namespace ldw

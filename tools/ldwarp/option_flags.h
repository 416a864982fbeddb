// The command line's flags of the render options, made from their table (shot/render_options.h):
// each line's flag, help and check, bound to a variable of the line's type.
#ifndef LDWARP_TOOL_OPTION_FLAGS_H
#define LDWARP_TOOL_OPTION_FLAGS_H

#include <string>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>

#include "shot/render_options.h"

namespace ldw_cli {

template <class T>
CLI::Option* add_option_line(CLI::App* cmd, const ldw::render_option::entry<T>& line, T& target) {
  namespace ro = ldw::render_option;
  CLI::Option* option = nullptr;
  if constexpr (std::is_same_v<T, bool>) {
    option = cmd->add_flag(line.flag, target, line.help);
  } else {
    option = cmd->add_option(line.flag, target, line.help);
  }
  if constexpr (std::is_same_v<T, std::string>) {
    if (line.choices.count > 0)
      option->check(CLI::IsMember(
          std::vector<std::string>(line.choices.names, line.choices.names + line.choices.count)));
  } else if constexpr (std::is_same_v<T, int>) {
    if (line.min <= line.max) option->check(CLI::Range(line.min, line.max));
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (line.list == ro::list_form::repeated)
      option->allow_extra_args(false);
    else
      option->delimiter(',');
  }
  return option;
}

// Every render option, in the table's order.
inline void add_render_options(CLI::App* cmd, ldw::render_options& options) {
  ldw::render_option::for_each(
      [&](const auto& line) { add_option_line(cmd, line, options.*line.member); });
}

// The option whose member is `member`, bound to `target`: the effect's options of commands other
// than render.
template <class T>
void add_option_of(CLI::App* cmd, T ldw::render_options::*member, T& target) {
  ldw::render_option::for_each([&](const auto& line) {
    if constexpr (std::is_same_v<typename std::decay_t<decltype(line)>::value_type, T>)
      if (line.member == member) add_option_line(cmd, line, target);
  });
}

}  // namespace ldw_cli

#endif  // LDWARP_TOOL_OPTION_FLAGS_H

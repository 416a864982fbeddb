/*
 * Builds one table from the effect's parameters plus a filter and an overscan, declares it to the
 * host, and reads an instance's values through it. table_of() comes first; define_params() then
 * describes the entries, and instance_params fetches a handle for each by the same script name. A
 * parameter's place in the table is the shared key: fov_min, fov_max, filter and overscan are such
 * places, and the handles and the readings of at() run parallel to it.
 */
#include "ofx/parameters.h"

#include <cctype>

#include "ofx/host_suites.h"

namespace ldw_ofx {
namespace {

// One in 16.16: a raw 98304 is 1.5. Being a double, it makes the divisions below keep their
// fractions.
constexpr double kFixedOne = 65536.0;

// "A|B" gives two choices. Empty text gives one empty choice, and a bar at the end adds an empty
// one, so the result never has zero entries.
std::vector<std::string> split_choices(const std::string& names) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = names.find('|', start);
    // Without a further bar the count is huge, and substr cuts it to the rest of the text.
    out.push_back(names.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

// The hints of the effect's parameters whose meaning changes in an OpenFX host.
std::string hint_of(const std::string& label) {
  // Matches the label exactly; a label not listed here gets an empty hint, for which
  // define_params() sets no property.
  if (label == "FOV Min")
    return "The corner of the lens's field of view that the effect calls its minimum: the "
           "source's top-left corner by default. A position in canonical coordinates (pixels at "
           "full resolution, origin bottom-left); a lens file's value (x, y), in pixels from the "
           "top-left, is (x times the pixel aspect, height - y) here.";
  if (label == "FOV Max")
    return "The opposite corner of the lens's field of view: the source's bottom-right corner by "
           "default. A lens file's value (x, y) is (x times the pixel aspect, height - y) here.";
  if (label == "Distortion Mode")
    return "Remove Distortion straightens a filmed plate; Apply Distortion puts the lens back into "
           "rendered images.";
  return "";
}

// Converts one effect parameter to the host's terms: 16.16 to doubles, percentages to fractions,
// popup choices to a count from 0. A type outside the three cases throws, which stops the whole
// table.
ofx_param effect_param(const ldw_host::ParamInfo& p) {
  ofx_param o;
  o.label = p.name;
  o.name = script_name_of(p.name);
  o.hint = hint_of(p.name);
  o.effect_index = p.index;
  switch (p.type) {
    case PF_Param_FIX_SLIDER: {
      const PF_FixedSliderDef& fd = p.def.u.fd;
      o.kind = param_kind::number;
      // The raw limits are kept beside the doubles because the frame's plan compares in 16.16.
      o.raw_min = fd.valid_min;
      o.raw_max = fd.valid_max;
      o.min = fd.valid_min / kFixedOne;
      o.max = fd.valid_max / kFixedOne;
      o.display_min = fd.slider_min / kFixedOne;
      o.display_max = fd.slider_max / kFixedOne;
      o.default_value = fd.dephault / kFixedOne;
      o.digits = fd.precision;
      break;
    }
    case PF_Param_POINT: {
      // The effect's defaults are percentages of the layer's size from its top-left corner.
      const PF_PointDef& td = p.def.u.td;
      o.kind = param_kind::point;
      // 50 percent is stored as 3276800: divided by 65536 and by 100 it gives 0.5.
      o.default_x = td.x_dephault / kFixedOne / 100.0;
      // The effect measures y down from the top and the host up from the bottom, so 0 percent
      // becomes 1.0 and 100 percent becomes 0.0.
      o.default_y = 1.0 - td.y_dephault / kFixedOne / 100.0;
      o.digits = 3;
      break;
    }
    case PF_Param_POPUP: {
      const PF_PopupDef& pd = p.def.u.pd;
      o.kind = param_kind::choice;
      o.options = split_choices(p.popup_names);
      // The popup's default counts from 1, the host's from 0; the plan adds the one back.
      o.default_option = pd.dephault - 1;
      break;
    }
    default:
      throw failure(kOfxStatErrUnsupported, "the effect's parameter \"" + p.name +
                                                "\" is of a type the plug-in does not carry over");
  }
  return o;
}

}  // namespace

// Joins the words in camel case: "FOV Min" becomes "fovMin". Labels that differ only in case or
// punctuation within a word can give the same name, while the host needs a distinct one per
// parameter.
std::string script_name_of(const std::string& label) {
  std::string out;
  bool first_word = true, word_start = true;
  for (char c : label) {
    // std::isalnum is undefined for a negative value, which a plain char can hold.
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u)) {
      // Counts as the end of the first word only once something is written, so "(K1) x" becomes
      // "k1X", with a small first letter.
      if (!out.empty()) first_word = false;
      word_start = true;
      continue;
    }
    const bool upper = !first_word && word_start;
    out += static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    word_start = false;
  }
  return out;
}

param_table table_of(const std::vector<ldw_host::ParamInfo>& effect_params) {
  param_table t;
  for (const ldw_host::ParamInfo& p : effect_params) {
    if (p.index == 0) continue;  // the input layer: the Source clip here
    t.params.push_back(effect_param(p));
    // Taken after the push, so the place is the size less one; the filter and overscan below take
    // theirs before the push, where it is the size itself.
    if (p.name == "FOV Min") t.fov_min = int(t.params.size()) - 1;
    if (p.name == "FOV Max") t.fov_max = int(t.params.size()) - 1;
  }
  // Both places are required: the plan indexes the readings with them without a check of its own.
  if (t.fov_min < 0 || t.fov_max < 0)
    throw failure(kOfxStatErrUnsupported, "the effect has no \"FOV Min\" and \"FOV Max\"");

  ofx_param filter;
  filter.name = "filter";
  filter.label = "Filter";
  filter.hint =
      "How the source is sampled between its pixels: bilinear (2 x 2), Catmull-Rom "
      "bicubic (4 x 4) or Lanczos-3 (6 x 6).";
  filter.kind = param_kind::choice;
  // The order matters: the plan uses the chosen option as an index into ldw::pixels::kFilters.
  filter.options = {"Bilinear", "Bicubic", "Lanczos-3"};
  t.filter = int(t.params.size());
  t.params.push_back(filter);

  ofx_param overscan;
  overscan.name = "overscan";
  overscan.label = "Overscan";
  overscan.hint =
      "A transparent border round the source, in percent of its width (left and "
      "right) and of its height (top and bottom): room for what removing barrel "
      "distortion pushes out of frame. The output's region of definition grows by it.";
  overscan.kind = param_kind::number;
  overscan.min = 0;
  // The plan refuses an overscan outside 0 .. 1000 with limits of its own, so a change here needs
  // the same change there. The slider shows only 0 .. 50.
  overscan.max = 1000;
  overscan.display_min = 0;
  overscan.display_max = 50;
  overscan.digits = 2;
  t.overscan = int(t.params.size());
  t.params.push_back(overscan);
  return t;
}

void define_params(OfxParamSetHandle set, const param_table& table) {
  const OfxParameterSuiteV1& suite = *suites().parameter;
  for (const ofx_param& p : table.params) {
    // The type fixes which pointers instance_params::at() must pass when it reads the value: one
    // double, two doubles or one int.
    const char* type = p.kind == param_kind::number  ? kOfxParamTypeDouble
                       : p.kind == param_kind::point ? kOfxParamTypeDouble2D
                                                     : kOfxParamTypeChoice;
    OfxPropertySetHandle handle = nullptr;
    check(suite.paramDefine(set, type, p.name.c_str(), &handle),
          "defining parameter \"" + p.name + "\"");
    const property_set props(handle);
    props.set(kOfxPropLabel, p.label);
    props.set(kOfxParamPropScriptName, p.name);
    if (!p.hint.empty()) props.set(kOfxParamPropHint, p.hint);
    props.set(kOfxParamPropAnimates, 1);
    switch (p.kind) {
      case param_kind::number:
        props.set(kOfxParamPropDefault, p.default_value);
        props.set(kOfxParamPropMin, p.min);
        props.set(kOfxParamPropMax, p.max);
        props.set(kOfxParamPropDisplayMin, p.display_min);
        props.set(kOfxParamPropDisplayMax, p.display_max);
        props.set(kOfxParamPropDigits, p.digits);
        break;
      case param_kind::point:
        props.set(kOfxParamPropDoubleType, kOfxParamDoubleTypeXYAbsolute);
        // The default is given as a fraction of the project's size, as effect_param() computed it,
        // while the values read later are absolute positions.
        props.set(kOfxParamPropDefaultCoordinateSystem, kOfxParamCoordinatesNormalised);
        props.set_doubles(kOfxParamPropDefault, {p.default_x, p.default_y});
        props.set(kOfxParamPropDigits, p.digits);
        break;
      case param_kind::choice: {
        // These pointers borrow the table's own strings, which stay in place while the options are
        // set.
        std::vector<const char*> options;
        for (const std::string& o : p.options)
          options.push_back(o.c_str());
        props.set_strings(kOfxParamPropChoiceOption, options);
        props.set(kOfxParamPropDefault, p.default_option);
        break;
      }
    }
  }
}

// Keeps a reference to the table, which must outlive this object and keep its order. A parameter
// that cannot be fetched throws instead of being skipped, so handles_[i] belongs to
// table.params[i].
instance_params::instance_params(OfxImageEffectHandle effect, const param_table& table)
    : table_(table) {
  OfxParamSetHandle set = nullptr;
  check(suites().effect->getParamSet(effect, &set), "fetching the parameters");
  for (const ofx_param& p : table.params) {
    OfxParamHandle h = nullptr;
    check(suites().parameter->paramGetHandle(set, p.name.c_str(), &h, nullptr),
          "fetching parameter \"" + p.name + "\"");
    handles_.push_back(h);
  }
}

// Returns one reading per table entry, in table order; only the fields of the entry's kind are
// filled from the host.
std::vector<param_reading> instance_params::at(OfxTime time) const {
  const OfxParameterSuiteV1& suite = *suites().parameter;
  std::vector<param_reading> values(table_.params.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    param_reading& v = values[i];
    OfxStatus s = kOfxStatOK;
    switch (table_.params[i].kind) {
      case param_kind::number:
        // The suite's call is variadic, so the compiler does not check these pointers: their
        // number and type must fit the type given in define_params().
        s = suite.paramGetValueAtTime(handles_[i], time, &v.value);
        break;
      case param_kind::point:
        s = suite.paramGetValueAtTime(handles_[i], time, &v.x, &v.y);
        break;
      case param_kind::choice:
        s = suite.paramGetValueAtTime(handles_[i], time, &v.option);
        break;
    }
    check(s, "reading parameter \"" + table_.params[i].name + "\"");
  }
  return values;
}

}  // namespace ldw_ofx

// The bundle as a host finds it: its binary and exported names, the plug-in record, and what the
// plug-in describes (contexts, depths, clips, every parameter).
#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "ofx_api/ofx_message.h"
#include "ofx_fixture.h"

namespace ofx_test {
namespace {

// Reverse-domain: three or more dot-separated labels of letters and digits, the first in lower
// case, no white space.
bool reverse_domain(const std::string& id) {
  // Starts with one empty label, so a dot opens the next one: "a.b.c" ends with three labels and
  // an empty id with one, which the count check below turns down.
  std::vector<std::string> labels(1);
  for (char c : id) {
    if (c == '.')
      labels.emplace_back();
    else if (std::isalnum(static_cast<unsigned char>(c)))
      labels.back() += c;
    else
      return false;
  }
  if (labels.size() < 3) return false;
  // A leading, trailing or doubled dot leaves an empty label behind: "com..x" splits into "com",
  // "" and "x", passes the count of three and is refused here.
  for (const std::string& l : labels)
    if (l.empty()) return false;
  // islower is false for digits too, so the first label must be lower-case letters throughout,
  // while later labels may mix cases and digits.
  return std::all_of(labels[0].begin(), labels[0].end(),
                     [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
}

// The names a shared object exports: defined, global or weak symbols of its dynamic table.
std::set<std::string> exported_names(const std::string& path) {
  // A file that cannot be opened gives no bytes, so the size check below returns an empty set and
  // the caller's comparison fails instead of reading past the buffer.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::set<std::string> names;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  // The structures used below have the 64-bit layout, so a file of another class must be turned
  // away before its section headers are read through them.
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64)
    return names;
  // e_shoff and the sh_offset values below are offsets into the file, not load addresses, which is
  // why they can be added straight to the start of the bytes.
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + eh->e_shoff);
  for (int s = 0; s < eh->e_shnum; ++s) {
    if (sections[s].sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol section, sh_link holds the index of the string table that its symbol
    // names are stored in.
    const Elf64_Shdr& strtab = sections[sections[s].sh_link];
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[s].sh_offset);
    const std::size_t n = sections[s].sh_size / sizeof(Elf64_Sym);
    for (std::size_t k = 0; k < n; ++k) {
      const int bind = ELF64_ST_BIND(syms[k].st_info);
      // Undefined entries are names the binary imports from elsewhere, and a name offset of 0
      // means no name, as in the null entry that opens an ELF symbol table.
      if (syms[k].st_shndx == SHN_UNDEF || syms[k].st_name == 0) continue;
      if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
      // st_name is an offset into the string table, where the name ends at its NUL. The set sorts
      // the names, so their order in the table does not matter to the comparison.
      names.insert(bytes.data() + strtab.sh_offset + syms[k].st_name);
    }
  }
  return names;
}

// The whole set is compared, so one extra visible symbol fails the test just as a missing entry
// point does. An unreadable binary yields an empty set and fails as well.
TEST(OfxBundle, ExportsOnlyTheEntryPoints) {
  const std::string binary = host::binary_of(bundle_path());
  EXPECT_NE(binary.find("zev_classic_ld.ofx.bundle/Contents/Linux-x86-64/zev_classic_ld.ofx"),
            std::string::npos)
      << binary;
  EXPECT_EQ(exported_names(binary),
            (std::set<std::string>{"OfxGetNumberOfPlugins", "OfxGetPlugin"}));
  // The effect module it renders through lies beside it, with its property list.
  const std::string folder = binary.substr(0, binary.find_last_of('/'));
  EXPECT_TRUE(std::ifstream(folder + "/zev_classic_ld.so").good());
  EXPECT_TRUE(std::ifstream(folder + "/zev_classic_ld.pipl").good());
}

TEST(OfxBundle, IsOneImageEffectPlugin) {
  host h(bundle_path());
  EXPECT_EQ(h.plugin_count(), 1);
  // Agrees with the export list tested above, which has no third entry point: the host is handed
  // over through the record's setHost pointer, checked below.
  EXPECT_FALSE(h.exports_set_host());
  const OfxPlugin& p = h.plugin();
  EXPECT_STREQ(p.pluginApi, "OfxImageEffectPluginAPI");
  EXPECT_EQ(p.apiVersion, 1);
  EXPECT_TRUE(reverse_domain(p.pluginIdentifier)) << p.pluginIdentifier;
  EXPECT_EQ(p.pluginVersionMajor, 1u);
  EXPECT_EQ(p.pluginVersionMinor, 0u);
  EXPECT_NE(p.setHost, nullptr);
  EXPECT_NE(p.mainEntry, nullptr);
  EXPECT_TRUE(h.faults().empty());
}

// The second round makes a new host in the same process, so static state that the first round left
// in an unusable condition would show up as a failed load, describe or render.
TEST(OfxBundle, LoadsDescribesAndUnloadsTwice) {
  for (int round = 0; round < 2; ++round) {
    host h(bundle_path());
    ASSERT_EQ(h.load_and_describe(), kOfxStatOK) << "round " << round;
    auto inst = h.create_instance(kOfxImageEffectContextFilter, 4, sample_type::byte,
                                  kOfxImageAlphaUnPremultiplied);
    ASSERT_TRUE(inst);
    inst->set_source(make_plate(9, 7, 4, sample_type::byte, 3));
    frame f;
    EXPECT_EQ(inst->render(render_request{}, &f), kOfxStatOK);
    // Destroyed before the faults are read, so that those recorded while the instance goes away
    // count too, and while the host it came from still exists.
    inst.reset();
    EXPECT_TRUE(h.faults().empty());
  }
}

// Two different answers are expected: an unknown but valid action name gets the default reply,
// whereas a null action name is a bad value.
TEST(OfxBundle, UnknownActionsGetTheDefault) {
  host h(bundle_path());
  ASSERT_EQ(h.load_and_describe(), kOfxStatOK);
  EXPECT_EQ(h.send("OfxActionThatDoesNotExist", nullptr, nullptr, nullptr), kOfxStatReplyDefault);
  EXPECT_EQ(h.send(nullptr, nullptr, nullptr, nullptr), kOfxStatErrValue);
}

// A bundle copied without the effect module beside its binary fails its Load with a message that
// names the missing module, and nothing else is sent.
class OfxBundleCopy : public test_files::folder_test {
 protected:
  OfxBundleCopy() : folder_test("ldw_ofx_copy_") {}
};

TEST_F(OfxBundleCopy, WithoutItsEffectModuleLoadFailsWithAMessage) {
  const std::filesystem::path copy = dir / "zev_classic_ld.ofx.bundle";
  // Works on a copy because the next step deletes a file, and the other tests load the bundle at
  // bundle_path().
  std::filesystem::copy(bundle_path(), copy, std::filesystem::copy_options::recursive);
  std::filesystem::remove(copy / "Contents/Linux-x86-64/zev_classic_ld.so");
  host h(copy.string());
  EXPECT_EQ(h.load_and_describe(), kOfxStatFailed);
  const std::vector<message> messages = h.plugin_messages();
  // Must stop the test when it fails, since messages[0] is read below. The exact count also
  // catches a second message sent for the same failure.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, kOfxMessageError);
  EXPECT_NE(messages[0].text.find("cannot load the effect module"), std::string::npos)
      << messages[0].text;
  EXPECT_NE(messages[0].text.find("zev_classic_ld.so"), std::string::npos) << messages[0].text;
}

using OfxDescribe = ofx_plugin_test;

// The lookups use at(), which throws for a property that was not set, so a missing property fails
// the test instead of comparing as an empty list. Lists are compared in order, so the sequence of
// contexts and depths counts too.
TEST_F(OfxDescribe, EffectProperties) {
  const auto& s = host_->effect_strings();
  const auto& i = host_->effect_ints();
  EXPECT_EQ(s.at(kOfxPropLabel), std::vector<std::string>{"ZEV Classic LD Model"});
  EXPECT_EQ(s.at(kOfxImageEffectPluginPropGrouping), std::vector<std::string>{"Transform"});
  EXPECT_FALSE(s.at(kOfxPropPluginDescription).at(0).empty());
  EXPECT_EQ(
      s.at(kOfxImageEffectPropSupportedContexts),
      (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
  EXPECT_EQ(s.at(kOfxImageEffectPropSupportedPixelDepths),
            (std::vector<std::string>{kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat}));
  EXPECT_EQ(i.at(kOfxImageEffectPropSupportsTiles), std::vector<int>{1});
  EXPECT_EQ(i.at(kOfxImageEffectPropSupportsMultiResolution), std::vector<int>{1});
  EXPECT_EQ(i.at(kOfxImageEffectPropMultipleClipDepths), std::vector<int>{0});
  EXPECT_EQ(i.at(kOfxImageEffectPropTemporalClipAccess), std::vector<int>{0});
  EXPECT_EQ(s.at(kOfxImageEffectPluginRenderThreadSafety),
            std::vector<std::string>{kOfxImageEffectRenderFullySafe});
  EXPECT_EQ(i.at(kOfxImageEffectPluginPropHostFrameThreading), std::vector<int>{0});
}

TEST_F(OfxDescribe, BothContextsHaveOneSourceAndTheOutput) {
  ASSERT_EQ(host_->contexts().size(), 2u);
  for (const auto& [context, described] : host_->contexts()) {
    SCOPED_TRACE(context);
    // A count of two together with a successful lookup of both names below shows that there is no
    // further clip, such as a mask in the general context.
    ASSERT_EQ(described.clip_strings.size(), 2u);
    for (const char* clip : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
      const auto& strings = described.clip_strings.at(clip);
      EXPECT_EQ(strings.at(kOfxImageEffectPropSupportedComponents),
                (std::vector<std::string>{kOfxImageComponentRGBA, kOfxImageComponentRGB}));
      EXPECT_EQ(described.clip_ints.at(clip).at(kOfxImageClipPropOptional), std::vector<int>{0});
      EXPECT_EQ(described.clip_ints.at(clip).at(kOfxImageEffectPropSupportsTiles),
                std::vector<int>{1});
    }
  }
}

// Every parameter, as the effect lists them (`ldwarp params`) and the plug-in adds them: label,
// script name (the label in lowerCamelCase), type, default, range and slider range.
struct expected_param {
  // Expected both as the parameter's own name and as its script name; the two are the same string.
  const char* name;
  const char* label;
  const char* type;
  // One entry for a number, one for a choice (the index of the option), two for a point.
  std::vector<double> defaults;  // a point's in normalised coordinates, y up
  // Compared for plain doubles alone. The rows for points and choices fill these with zeros that
  // are not looked at.
  double min, max, display_min, display_max;
  // The menu entries of a choice in index order; empty for the other types.
  std::vector<std::string> options;
};

// 3.14 * 65536 is 205783.04, and dropping the fraction gives 205783, so the default falls slightly
// short of 3.14. Dividing by a power of two is exact in a double, which lets the test compare with
// == and would make a literal 3.14 fail.
const double kFilmback = 205783 / 65536.0;  // the effect's 16.16 default, 3.1399993896484375

// Row order matters, because the test matches rows to described parameters by index. With y up,
// fovMin's {0, 1} is the top left corner and fovMax's {1, 0} the bottom right. Slider ranges can
// be narrower than the hard ones: overscan accepts 0 to 1000 but its slider ends at 50.
const std::vector<expected_param>& expected_params() {
  static const std::vector<expected_param> params = {
      {"focalLengthMm", "Focal Length mm", kOfxParamTypeDouble, {33}, 0, 1000, 0, 1000, {}},
      {"filmbackWidthCm",
       "Filmback Width cm",
       kOfxParamTypeDouble,
       {kFilmback},
       0,
       500,
       0,
       500,
       {}},
      {"filmbackHeightCm",
       "Filmback Height cm",
       kOfxParamTypeDouble,
       {kFilmback},
       0,
       500,
       0,
       500,
       {}},
      {"fovMin", "FOV Min", kOfxParamTypeDouble2D, {0, 1}, 0, 0, 0, 0, {}},
      {"fovMax", "FOV Max", kOfxParamTypeDouble2D, {1, 0}, 0, 0, 0, 0, {}},
      {"lensCenterOffsetXCm",
       "Lens Center Offset x cm",
       kOfxParamTypeDouble,
       {0},
       -500,
       500,
       -500,
       500,
       {}},
      {"lensCenterOffsetYCm",
       "Lens Center Offset y cm",
       kOfxParamTypeDouble,
       {0},
       -500,
       500,
       -500,
       500,
       {}},
      {"pixelAspect", "Pixel Aspect", kOfxParamTypeDouble, {1}, 0, 10, 0, 10, {}},
      {"distortionMode",
       "Distortion Mode",
       kOfxParamTypeChoice,
       {1},
       0,
       0,
       0,
       0,
       {"Apply Distortion", "Remove Distortion"}},
      {"distortion", "Distortion", kOfxParamTypeDouble, {0}, -10, 10, 0, 10, {}},
      {"anamorphicSqueeze", "Anamorphic Squeeze", kOfxParamTypeDouble, {1}, -10, 10, 0, 10, {}},
      {"curvatureX", "Curvature X", kOfxParamTypeDouble, {0}, -10, 10, 0, 10, {}},
      {"curvatureY", "Curvature Y", kOfxParamTypeDouble, {0}, -10, 10, 0, 10, {}},
      {"quarticDistortion", "Quartic Distortion", kOfxParamTypeDouble, {0}, -10, 10, 0, 10, {}},
      {"filter",
       "Filter",
       kOfxParamTypeChoice,
       {0},
       0,
       0,
       0,
       0,
       {"Bilinear", "Bicubic", "Lanczos-3"}},
      {"overscan", "Overscan", kOfxParamTypeDouble, {0}, 0, 1000, 0, 50, {}},
  };
  return params;
}

TEST_F(OfxDescribe, EveryParameterWithItsLabelNameDefaultRangeAndType) {
  for (const auto& [context, described] : host_->contexts()) {
    SCOPED_TRACE(context);
    // Has to hold before the loop, which uses the same index for both lists; a parameter added on
    // one side alone stops here instead of reading past the end.
    ASSERT_EQ(described.params.size(), expected_params().size());
    for (std::size_t k = 0; k < described.params.size(); ++k) {
      const described_param& got = described.params[k];
      const expected_param& want = expected_params()[k];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.type, want.type);
      EXPECT_EQ(got.strings.at(kOfxPropLabel), std::vector<std::string>{want.label});
      EXPECT_EQ(got.strings.at(kOfxParamPropScriptName), std::vector<std::string>{want.name});
      EXPECT_EQ(got.ints.at(kOfxParamPropAnimates), std::vector<int>{1});
      // want.type is a char pointer, so one side is made a std::string to compare the text and not
      // the addresses.
      if (want.type == std::string(kOfxParamTypeChoice)) {
        EXPECT_EQ(got.strings.at(kOfxParamPropChoiceOption), want.options);
        // The table keeps defaults as doubles, while a choice's default is an integer index:
        // distortionMode's {1} becomes 1, which selects "Remove Distortion".
        EXPECT_EQ(got.ints.at(kOfxParamPropDefault), std::vector<int>{int(want.defaults[0])});
      } else if (want.type == std::string(kOfxParamTypeDouble2D)) {
        EXPECT_EQ(got.doubles.at(kOfxParamPropDefault), want.defaults);
        EXPECT_EQ(got.strings.at(kOfxParamPropDoubleType),
                  std::vector<std::string>{kOfxParamDoubleTypeXYAbsolute});
        // Without the normalised system the default {0, 1} would be read as canonical coordinates,
        // a spot near the origin, and not as a corner of the frame.
        EXPECT_EQ(got.strings.at(kOfxParamPropDefaultCoordinateSystem),
                  std::vector<std::string>{kOfxParamCoordinatesNormalised});
      } else {
        // Exact equality is intended: the value has to arrive as the very same double, including
        // the 16.16 filmback default.
        EXPECT_EQ(got.doubles.at(kOfxParamPropDefault), want.defaults);
        EXPECT_EQ(got.doubles.at(kOfxParamPropMin), std::vector<double>{want.min});
        EXPECT_EQ(got.doubles.at(kOfxParamPropMax), std::vector<double>{want.max});
        // The display range is what a slider spans and is separate from the hard limits above:
        // distortion accepts -10 to 10, but its slider starts at 0.
        EXPECT_EQ(got.doubles.at(kOfxParamPropDisplayMin), std::vector<double>{want.display_min});
        EXPECT_EQ(got.doubles.at(kOfxParamPropDisplayMax), std::vector<double>{want.display_max});
      }
    }
  }
}

}  // namespace
}  // namespace ofx_test

// The property list: what a valid one yields, every way a list is refused, and loading a module
// by its list.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <functional>

#include "tests/host/host_test_support.h"

namespace {

using host_test::le32;
using host_test::ListBytes;
using host_test::valid_list;

// Offsets in valid_list(): the header is 10 bytes; property 1 `kind` starts at 10 (its length at
// 22, its data at 26); property 2 `name` at 30 (17 bytes of data at 46, padding 63..65); property
// 3 `8664` at 66 (15 bytes of data at 82, padding at 97); property 4 `eVER` at 98.
constexpr std::size_t kKind = 10, kName = 30, kEntry = 66, kVersion = 98;

// Overwrites four bytes in place, lowest byte first, without growing the vector, so at + 3 must
// lie inside it. put32(b, 6, 7) turns the header's count into 07 00 00 00.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k)
    b[at + k] = std::uint8_t(v >> (8 * k));
}

TEST(PropertyList, ValidListYieldsItsFields) {
  const std::vector<std::uint8_t> bytes = valid_list();
  // The header, six property headers of 16 bytes, then the data padded to multiples of 4: the
  // 17-byte name takes 20 and the 15-byte entry point 16. The total is 158.
  ASSERT_EQ(bytes.size(), 10u + 6 * 16 + 4 + 20 + 16 + 4 + 4 + 4);
  ldw_host::PropertyList list;
  std::string error;
  ASSERT_TRUE(ldw_host::parse_property_list(bytes.data(), bytes.size(), &list, &error)) << error;
  EXPECT_EQ(list.properties.size(), 6u);
  EXPECT_EQ(list.kind, ldw_host::four_cc("eFKT"));
  EXPECT_EQ(list.entry_point, "EntryPointFunc");
  EXPECT_EQ(list.name, "Host Test Effect");
  EXPECT_EQ(list.version, 0x80001u);
  EXPECT_EQ(list.global_outflags, 0u);
  EXPECT_EQ(list.global_outflags2, 0x1400u);
  // Codes are stored byte-reversed: 'kind' reads "dnik" in the bytes.
  EXPECT_EQ(std::string(bytes.begin() + kKind + 4, bytes.begin() + kKind + 8), "dnik");
  // The vendor code 8BIM is reversed in the same way as the key.
  EXPECT_EQ(std::string(bytes.begin() + kKind, bytes.begin() + kKind + 4), "MIB8");
}

struct Damage {
  const char* what;
  // Changes a fresh copy of valid_list() in place, so one case can't affect the next.
  std::function<void(std::vector<std::uint8_t>&)> apply;
  const char* message;  // part of the refusal
};

// Each case breaks one rule and names a part of the message specific to it, so a list refused for
// some other reason fails the test.
TEST(PropertyList, DamagedListsAreRefusedWithTheirFault) {
  // Turns a builder into a damage function that throws the valid list away and puts a newly built
  // one in its place. The inner lambda copies body because it is called after rebuilt has
  // returned.
  const auto rebuilt = [](std::function<void(ListBytes&)> body) {
    return [body](std::vector<std::uint8_t>& b) {
      ListBytes l;
      body(l);
      b = l.b;
    };
  };
  const Damage cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "shorter than the 10-byte header"},
      {"header cut", [](auto& b) { b.resize(9); }, "shorter than the 10-byte header"},
      {"cut in a property header", [](auto& b) { b.resize(kName + 8); }, "cut off in its header"},
      {"cut in a property's data", [](auto& b) { b.resize(kEntry + 20); }, "beyond the end"},
      {"last padding missing", [](auto& b) { b.resize(b.size() - 1); }, "beyond the end"},
      {"header version 2", [](auto& b) { b[0] = 2; }, "not 1"},
      {"reserved field set", [](auto& b) { b[2] = 1; }, "reserved"},
      {"count one too many", [](auto& b) { put32(b, 6, 7); }, "property 7 of 7"},
      {"count one too few", [](auto& b) { put32(b, 6, 5); }, "follow the last"},
      {"trailing bytes", [](auto& b) { b.insert(b.end(), 4, 0); }, "follow the last"},
      // The first stored byte is the code's last character.
      {"vendor altered", [](auto& b) { b[kName] = 'X'; }, "vendor '8BIX'"},
      {"vendor not byte-reversed", [](auto& b) { std::copy_n("8BIM", 4, b.begin() + kName); },
       "vendor"},
      {"length beyond the end", [](auto& b) { put32(b, kName + 12, 1000); }, "beyond the end"},
      {"non-zero padding", [](auto& b) { b[63] = 1; }, "non-zero padding"},
      {"kind not an effect", [](auto& b) { b[26] = 'X'; }, "not an effect"},
      {"entry point not terminated", [](auto& b) { b[82 + 14] = 'x'; }, "not terminated"},
      {"eVER of 2 bytes",
       [](auto& b) {
         // The value is replaced as well as the length. 0x80001 is stored as 01 00 08 00, so with
         // a length of 2 the 08 would sit in the padding and be a second fault. The value 1 leaves
         // zeros there.
         put32(b, kVersion + 12, 2);
         put32(b, kVersion + 16, 1);
       },
       "not 4"},
      {"Pascal name overruns", [](auto& b) { b[46] = 40; }, "overruns"},
      {"no entry point", rebuilt([](ListBytes& l) {
         // Header version 1, reserved 0, count 4. The count has to match the properties that
         // follow, otherwise the list would have a count fault too.
         l.u16(1).u32(0).u32(4);
         l.property("kind", le32(ldw_host::four_cc("eFKT")));
         l.property("eVER", le32(1)).property("eGLO", le32(0)).property("eGL2", le32(0));
       }),
       "'8664' is missing"},
      {"empty entry point", rebuilt([](ListBytes& l) {
         l.u16(1).u32(0).u32(5);
         l.property("kind", le32(ldw_host::four_cc("eFKT")));
         // Four zero bytes are a properly terminated string of length 0, which separates this case
         // from the unterminated one above.
         l.property("8664", {0, 0, 0, 0});
         l.property("eVER", le32(1)).property("eGLO", le32(0)).property("eGL2", le32(0));
       }),
       "empty"},
      {"eGL2 twice", rebuilt([](ListBytes& l) {
         l.u16(1).u32(0).u32(6);
         l.property("kind", le32(ldw_host::four_cc("eFKT")));
         l.property("8664", host_test::text("EntryPointFunc", true));
         l.property("eVER", le32(1)).property("eGLO", le32(0)).property("eGL2", le32(0));
         // The count of 6 includes this repeat, so the duplicate key is the only fault. Its value
         // differs from the first one, so accepting the list would mean choosing between them.
         l.property("eGL2", le32(0x1400));
       }),
       "twice"},
      {"no kind", rebuilt([](ListBytes& l) {
         l.u16(1).u32(0).u32(4);
         l.property("8664", host_test::text("EntryPointFunc", true));
         l.property("eVER", le32(1)).property("eGLO", le32(0)).property("eGL2", le32(0));
       }),
       "'kind' is missing"},
  };
  for (const Damage& d : cases) {
    std::vector<std::uint8_t> bytes = valid_list();
    d.apply(bytes);
    ldw_host::PropertyList list;
    std::string error;
    EXPECT_FALSE(ldw_host::parse_property_list(bytes.data(), bytes.size(), &list, &error))
        << d.what;
    // Two things are required of the text: the specific fault and, below, the common phrase that
    // says what was malformed.
    EXPECT_NE(error.find(d.message), std::string::npos) << d.what << ": " << error;
    EXPECT_NE(error.find("malformed property list"), std::string::npos) << d.what;
  }
}

// Goes from a good module to four kinds of bad surroundings: a missing or damaged list, a list
// naming an absent export, no module file, and a folder at the module's path.
TEST(ModuleLoad, LoadsByTheListAndRefusesWithoutAValidOne) {
  {
    const std::vector<std::uint8_t> list = valid_list();
    host_test::ModuleDir dir(&list);
    std::string error;
    auto module = ldw_host::Module::load(dir.module_path(), &error);
    ASSERT_TRUE(module) << error;
    EXPECT_NE(module->entry_point(), nullptr);
    EXPECT_EQ(module->property_list().entry_point, "EntryPointFunc");
  }
  const std::vector<std::uint8_t> whole = valid_list();
  struct {
    const char* what;
    // Tells a missing list file from a present one: when false, ModuleDir is given null and the
    // list member is ignored.
    bool write_list;
    std::vector<std::uint8_t> list;
    const char* message;
  } cases[] = {
      {"no list beside the module", false, {}, "it is not an effect module: its property list "},
      {"truncated list", true, std::vector<std::uint8_t>(whole.begin(), whole.begin() + 40),
       "malformed property list"},
      {"entry point the module lacks", true, valid_list({"NoSuchEntry"}),
       "does not export its entry point NoSuchEntry"},
  };
  for (const auto& c : cases) {
    host_test::ModuleDir dir(c.write_list ? &c.list : nullptr);
    std::string error;
    EXPECT_FALSE(ldw_host::Module::load(dir.module_path(), &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  // A list but no module.
  const std::vector<std::uint8_t> list = valid_list();
  host_test::ModuleDir dir(&list);
  // The list stays in place, so the missing module is the only thing wrong.
  std::filesystem::remove(dir.module_path());
  std::string error;
  EXPECT_FALSE(ldw_host::Module::load(dir.module_path(), &error));
  EXPECT_EQ(error, "no such file");
  // A folder in its place.
  std::filesystem::create_directory(dir.module_path());
  // error still holds the text of the previous failure; the comparison below passes only if load
  // replaces it.
  EXPECT_FALSE(ldw_host::Module::load(dir.module_path(), &error));
  EXPECT_EQ(error, "it is a folder");
}

// The effect itself reports version 0x80001, out flags 0 and out_flags2 0x1400. Each case changes
// one of these in the list and leaves the other two in agreement.
TEST(GlobalSetup, FlagsThatDifferFromTheListAreAHostError) {
  struct {
    host_test::ListFields fields;
    const char* message;
  } cases[] = {
      {{"EntryPointFunc", 0x80002, 0, 0x1400}, "my_version 0x80001"},
      {{"EntryPointFunc", 0x80001, 0x100, 0x1400}, "eGLO is 0x100"},
      {{"EntryPointFunc", 0x80001, 0, 0x400},
       "out_flags2 0x1400, but the property list's eGL2 is 0x400"},
  };
  for (const auto& c : cases) {
    host_test::Effect fx({}, c.fields);
    const ldw_host::CommandResult r = fx.instance->global_setup();
    // The effect's command succeeds; the disagreement is found by the host, so it appears in
    // host_error and makes ok() false while err stays clear.
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_NE(r.host_error.find(c.message), std::string::npos) << r.host_error;
    EXPECT_FALSE(r.ok());
  }
  // The same effect with the default list passes, so the errors above come from the altered
  // fields.
  host_test::Effect fx;
  EXPECT_TRUE(fx.instance->global_setup().ok());
}

// Follows the global setup and setdown counts through two Module objects for one file. The state
// belongs to the loaded file, not to an instance or a Module.
TEST(ModuleLoad, GlobalSetupOncePerModuleFileAndSetdownWhenItsLastModuleGoes) {
  const std::vector<std::uint8_t> list = valid_list();
  host_test::ModuleDir dir(&list);
  std::string error;
  auto first = ldw_host::Module::load(dir.module_path(), &error);
  ASSERT_TRUE(first) << error;
  auto second = ldw_host::Module::load(dir.module_path(), &error);
  ASSERT_TRUE(second) << error;
  // RTLD_NOLOAD returns a handle only if the library is already loaded, so the counters read here
  // are those of the copy the modules use. The call also takes a reference, given back by the
  // dlclose at the end.
  void* handle = ::dlopen(dir.module_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  // Called with 0 it returns the number of global setups, with 1 the number of setdowns.
  auto counts = reinterpret_cast<int (*)(int)>(::dlsym(handle, "TestEffectGlobalCommands"));
  ASSERT_NE(counts, nullptr);
  auto setups = [&] { return counts(0); };
  auto setdowns = [&] { return counts(1); };

  {
    ldw_host::EffectInstance a(*first), b(*first), c(*second);
    for (ldw_host::EffectInstance* fx : {&a, &b, &c})
      ASSERT_TRUE(fx->setup().ok());
    EXPECT_EQ(setups(), 1) << "one module file, three instances through two Module objects";
    // Succeeds without sending the setdown, because first still holds the file.
    EXPECT_TRUE(c.setdown_module().ok());
    EXPECT_EQ(setdowns(), 0) << "another Module of the file is loaded";
  }
  // The instances were destroyed at the end of the block above, before the Module that c was made
  // from goes. From here first is the last Module of the file.
  second.reset();
  {
    // This instance never calls setup before its setdown; the setup made earlier through other
    // instances is what gets undone.
    ldw_host::EffectInstance a(*first);
    const ldw_host::CommandResult down = a.setdown_module();
    EXPECT_TRUE(down.ok()) << down.accounting.describe();
    EXPECT_EQ(setdowns(), 1);
    // With nothing left to set down, the call is still a success and the count stays at 1.
    EXPECT_TRUE(a.setdown_module().ok());
    EXPECT_EQ(setdowns(), 1) << "set down once";
    // A setdown isn't final: the next instance to set up triggers a second global setup.
    ASSERT_TRUE(a.setup().ok());
    EXPECT_EQ(setups(), 2) << "set up again after the setdown";
  }
  ::dlclose(handle);
}

}  // namespace

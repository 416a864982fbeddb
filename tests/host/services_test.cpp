// The services a command reaches: suites by exact name and version and their counters, handles,
// the ANSI callbacks, parameters (added, defaults in layer pixels, checkouts), return_msg and the
// world suite. Test code runs inside a command of the test effect (run_in_command).
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/constant_memory.h"
#include "host_api/ae_effect_suites.h"
#include "tests/host/host_test_support.h"

namespace {

using host_test::Effect;
using host_test::run_in_command;
using ldw_host::CommandResult;

// Walks the per-suite rows of one command's accounting. The result points into a.suites, so it is
// good only as long as that Accounting lives; null means no row has this name. Two tests below
// read through it without a check for a refused suite, so they rely on that suite having a row
// with zero acquisitions.
const ldw_host::SuiteBalance* balance(const ldw_host::Accounting& a, const std::string& name) {
  for (const auto& b : a.suites)
    if (b.name == name) return &b;
  return nullptr;
}

TEST(Suites, ServedByExactNameAndVersionOnly) {
  struct {
    const char* name;
    std::int32_t version;
    bool served;
  } cases[] = {
      {"PF ANSI Suite", 1, true},
      {"PF Handle Suite", 2, true},
      {"PF World Suite", 2, true},
      {"PF Iterate8 Suite", 1, true},
      {"PF iterate16 Suite", 1, true},
      {"PF iterateFloat Suite", 1, true},
      {"PF Sampling8 Suite", 1, true},
      {"PF Sampling16 Suite", 1, true},
      {"PF SamplingFloat Suite", 1, true},
      {"PF Handle Suite", 1, false},
      {"PF World Suite", 1, false},
      {"PF Sampling8 Suite", 2, false},
      {"PF iterate8 Suite", 1, false},
      {"PF Iterate16 Suite", 1, false},
      {"PF Sampling8 Suite ", 1, false},
      {"PF Sampling8", 1, false},
      {"", 1, false},
      {"PF Unknown Suite", 1, false},
  };
  Effect fx;
  for (const auto& c : cases) {
    // Each case gets a command of its own, because the counters start from zero per command; that
    // is why exactly one acquisition and one release can be expected below although fx is shared.
    const CommandResult r =
        run_in_command(*fx.instance, [&](PF_InData* in, PF_OutData*, PF_ParamDef**) {
          // Starts as a non-null marker that is never dereferenced. If a refusal left the pointer
          // alone, the null check would see 1 and fail, so this proves that the host writes null.
          const void* suite = reinterpret_cast<const void*>(1);
          const SPErr err = in->pica_basicP->AcquireSuite(c.name, c.version, &suite);
          EXPECT_EQ(err == kSPNoError, c.served) << c.name << " " << c.version;
          EXPECT_EQ(suite != nullptr, c.served) << c.name << " " << c.version;
          // Released only after a successful acquisition. With that, refused cases also end in
          // balance, and r.ok() can be expected for every row of the table.
          if (err == kSPNoError) {
            EXPECT_EQ(in->pica_basicP->ReleaseSuite(c.name, c.version), 0);
          }
          return PF_Err_NONE;
        });
    EXPECT_TRUE(r.ok()) << c.name << ": " << r.accounting.describe();
    if (c.served) {
      const ldw_host::SuiteBalance* b = balance(r.accounting, c.name);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->acquired, 1u) << c.name;
      EXPECT_EQ(b->released, 1u) << c.name;
    }
  }
}

TEST(Suites, CountersShowWhatIsNotReleasedAndRefusedSuitesStayRefused) {
  ldw_host::HostOptions options;
  // World suite version 2 is normally served, so the refusal seen below comes from the injected
  // fault and not from an unknown name or version.
  options.faults.refuse_suites = {"PF World Suite"};
  Effect fx(options);
  const CommandResult r =
      run_in_command(*fx.instance, [](PF_InData* in, PF_OutData*, PF_ParamDef**) {
        const void* s = nullptr;
        // Three acquisitions against two releases leave a difference of one. The command itself
        // returns no error, so r.ok() turns false through the accounting alone.
        for (int k = 0; k < 3; ++k)
          in->pica_basicP->AcquireSuite(kPFSampling8Suite, 1, &s);
        for (int k = 0; k < 2; ++k)
          in->pica_basicP->ReleaseSuite(kPFSampling8Suite, 1);
        s = reinterpret_cast<const void*>(1);
        EXPECT_NE(in->pica_basicP->AcquireSuite(kPFWorldSuite, 2, &s), kSPNoError);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(in->pica_basicP->AcquireSuite(kPFHandleSuite, 2, &s), kSPNoError);
        in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);
        return PF_Err_NONE;
      });
  EXPECT_FALSE(r.ok());
  // A size of one also shows what stays off the list: the handle suite, acquired and released
  // once, and the world suite, whose refused request counts as no acquisition.
  ASSERT_EQ(r.accounting.unbalanced.size(), 1u) << r.accounting.describe();
  EXPECT_EQ(r.accounting.unbalanced[0].name, kPFSampling8Suite);
  EXPECT_EQ(r.accounting.unbalanced[0].acquired, 3u);
  EXPECT_EQ(r.accounting.unbalanced[0].released, 2u);
  EXPECT_EQ(balance(r.accounting, kPFWorldSuite)->acquired, 0u);
  // Counted per command: the next one starts from zero.
  EXPECT_TRUE(run_in_command(*fx.instance, [](PF_InData*, PF_OutData*, PF_ParamDef**) {
                return PF_Err_NONE;
              }).ok());
}

// The basic suite finds a name it has seen in constant memory again by its pointer alone. A name
// in memory that can change (here a buffer on the stack, rewritten between the calls) must be
// read every time, and a known pointer is still checked for its version and for refusal.
TEST(Suites, ANameIsKnownByItsPointerOnlyWhereItsBytesCannotChange) {
  ldw_host::HostOptions options;
  options.faults.refuse_suites = {"PF World Suite"};
  Effect fx(options);
  const CommandResult r =
      run_in_command(*fx.instance, [](PF_InData* in, PF_OutData*, PF_ParamDef**) {
        const SPBasicSuite* basic = in->pica_basicP;
        // The two literals are resolved first, and their suite pointers are kept as the reference
        // for the lookups through the buffer below.
        const void* by_literal8 = nullptr;
        const void* by_literal16 = nullptr;
        EXPECT_EQ(basic->AcquireSuite(kPFSampling8Suite, 1, &by_literal8), kSPNoError);
        EXPECT_EQ(basic->AcquireSuite(kPFSampling16Suite, 1, &by_literal16), kSPNoError);
        EXPECT_NE(by_literal8, by_literal16);
        char name[32];
        const void* s = nullptr;
        std::strcpy(name, kPFSampling8Suite);
        EXPECT_EQ(basic->AcquireSuite(name, 1, &s), kSPNoError);
        EXPECT_EQ(s, by_literal8);
        // Same address, new bytes. A lookup that remembered the buffer's pointer from the previous
        // call would hand back the 8-bit suite here.
        std::strcpy(name, kPFSampling16Suite);
        EXPECT_EQ(basic->AcquireSuite(name, 1, &s), kSPNoError);
        EXPECT_EQ(s, by_literal16) << "the same buffer now names the 16-bit suite";
        // Releases through the buffer what its current text names, so this counts for the 16-bit
        // suite. The 8-bit acquisition made through the same buffer is released later by its
        // literal.
        EXPECT_EQ(basic->ReleaseSuite(name, 1), kSPNoError);
        // Only the last letter differs from a served name and the length is the same, so the whole
        // text has to be compared. The buffer's address has been served twice by now and must not
        // help.
        std::strcpy(name, "PF Sampling8 Suitf");
        s = reinterpret_cast<const void*>(1);
        EXPECT_NE(basic->AcquireSuite(name, 1, &s), kSPNoError);
        EXPECT_EQ(s, nullptr);
        // A release of an unknown name fails and must not touch any counter; the totals of two and
        // two at the end would show it.
        EXPECT_NE(basic->ReleaseSuite(name, 1), kSPNoError);
        // The literal again, now known: a wrong version and a refused suite are still refused.
        EXPECT_NE(basic->AcquireSuite(kPFSampling16Suite, 2, &s), kSPNoError);
        // A release is checked for its version just as an acquisition is, so this failed call does
        // not use up one of the two 16-bit acquisitions.
        EXPECT_NE(basic->ReleaseSuite(kPFSampling16Suite, 2), kSPNoError);
        // Asked twice because the first request may be what makes the pointer known; the second
        // shows that a known pointer does not get round the refusal.
        for (int k = 0; k < 2; ++k)
          EXPECT_NE(basic->AcquireSuite(kPFWorldSuite, 2, &s), kSPNoError) << k;
        for (int k = 0; k < 2; ++k)
          EXPECT_EQ(basic->ReleaseSuite(kPFSampling8Suite, 1), kSPNoError);
        EXPECT_EQ(basic->ReleaseSuite(kPFSampling16Suite, 1), kSPNoError);
        return PF_Err_NONE;
      });
  EXPECT_TRUE(r.ok()) << r.accounting.describe();
  // Both suites were acquired once by literal and once through the buffer. The 8-bit one is
  // released twice by literal, the 16-bit one once each way, so acquisitions and releases are
  // counted per suite and not per name pointer.
  for (const char* name : {kPFSampling8Suite, kPFSampling16Suite}) {
    const ldw_host::SuiteBalance* b = balance(r.accounting, name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->acquired, 2u) << name;
    EXPECT_EQ(b->released, 2u) << name;
  }
  EXPECT_EQ(balance(r.accounting, kPFWorldSuite)->acquired, 0u);
}

// Checks that holds(p, n) is true only when the whole range of n bytes lies in read-only memory of
// an image that was found from one of the given addresses. Suite names may be known by pointer
// only under that condition, as the bytes could otherwise change behind it.
TEST(ConstantMemory, HoldsTheReadOnlyBytesOfTheImagesItWasGivenOnly) {
  static const char kConstant[] = "bytes of this test's read-only data";
  // In the same image as kConstant but in a section that can be written, so belonging to the image
  // is not enough.
  static char writable[] = "bytes of this test's writable data";
  // Long enough not to fit in the string object itself, so that data() points to the heap and not
  // into this stack frame.
  const std::string heap = "bytes on the heap, longer than a short string";
  char stack[16] = "on the stack";
  const ldw_host::ConstantMemory here = ldw_host::ConstantMemory::of_images_holding({kConstant});
  // No image contains a stack address, so this object ends up with no ranges at all and must
  // answer false even for true constants.
  const ldw_host::ConstantMemory nowhere = ldw_host::ConstantMemory::of_images_holding({stack});
  // Sizes include the terminator: "a literal" has 9 letters and is asked for with 10 bytes, the
  // heap string with size() + 1. The last row starts inside constant data but asks for 2 to the
  // power of 40 bytes, so a check of the start address alone would wrongly accept it.
  struct {
    const char* what;
    const void* p;
    std::size_t n;
    bool constant;
  } cases[] = {
      {"a constant", kConstant, sizeof kConstant, true},
      {"a string literal", "a literal", 10, true},
      {"writable data", writable, sizeof writable, false},
      {"the heap", heap.data(), heap.size() + 1, false},
      {"the stack", stack, sizeof stack, false},
      {"a constant, far beyond its segment", kConstant, std::size_t(1) << 40, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(here.holds(c.p, c.n), c.constant) << c.what;
    EXPECT_FALSE(nowhere.holds(c.p, c.n)) << c.what << ": no image holds the stack";
    // A default-constructed object knows no image and holds nothing, whichever address it is asked
    // about.
    EXPECT_FALSE(ldw_host::ConstantMemory().holds(c.p, c.n)) << c.what;
  }
}

// A command's first call names no suite yet known on its thread: a null name with the version of
// no suite must not pass for that unknown name.
TEST(Suites, ANullNameIsRefusedBeforeAnyNameIsKnown) {
  Effect fx;
  const CommandResult r =
      run_in_command(*fx.instance, [](PF_InData* in, PF_OutData*, PF_ParamDef**) {
        const void* s = reinterpret_cast<const void*>(1);
        // Nothing has been acquired in this command yet. The release of the same pair is tried as
        // well, since a lookup shared by both calls could fail in either of them.
        EXPECT_NE(in->pica_basicP->AcquireSuite(nullptr, 0, &s), kSPNoError);
        EXPECT_EQ(s, nullptr);
        EXPECT_NE(in->pica_basicP->ReleaseSuite(nullptr, 0), kSPNoError);
        EXPECT_EQ(in->pica_basicP->AcquireSuite(kPFSampling8Suite, 1, &s), kSPNoError);
        // Now a suite is known on this thread, and version 1 matches it. The null name must still
        // be refused, not taken for the name that was last seen. The output pointer is not checked
        // here because s has held the sampling suite since the line before.
        EXPECT_NE(in->pica_basicP->AcquireSuite(nullptr, 1, &s), kSPNoError);
        EXPECT_EQ(in->pica_basicP->ReleaseSuite(kPFSampling8Suite, 1), kSPNoError);
        return PF_Err_NONE;
      });
  EXPECT_TRUE(r.ok()) << r.accounting.describe();
}

// No Effect is created, so no command is running and no instance could count the suite. The name
// and version are ones that a command is served, which leaves the missing command as the reason
// for the refusal.
TEST(Suites, RefusedOutsideAnyCommand) {
  const void* s = reinterpret_cast<const void*>(1);
  EXPECT_NE(ldw_host::EffectInstance::basic_suite()->AcquireSuite(kPFSampling8Suite, 1, &s),
            kSPNoError);
  EXPECT_EQ(s, nullptr);
}

TEST(Handles, CountedLiveUntilDisposed) {
  Effect fx;
  // Lives outside both lambdas because the handle has to outlast the first command and be disposed
  // of in the second.
  PF_Handle kept = nullptr;
  const CommandResult made =
      run_in_command(*fx.instance, [&](PF_InData* in, PF_OutData*, PF_ParamDef**) {
        const void* s = nullptr;
        in->pica_basicP->AcquireSuite(kPFHandleSuite, 2, &s);
        const auto* h = static_cast<const PF_HandleSuite2*>(s);
        PF_Handle a = h->host_new_handle(24);
        kept = h->host_new_handle(8);
        // The size reported is the 24 bytes asked for, not a rounded allocation, and the loop
        // below shows that a new handle's memory reads as zeros once locked.
        EXPECT_EQ(h->host_get_handle_size(a), 24u);
        const auto* bytes = static_cast<const std::uint8_t*>(h->host_lock_handle(a));
        for (int k = 0; k < 24; ++k)
          EXPECT_EQ(bytes[k], 0);
        h->host_unlock_handle(a);
        h->host_dispose_handle(a);
        in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);
        return PF_Err_NONE;
      });
  // Of the two handles only kept is still live. The suite itself was released, so the live handle
  // is what makes made.ok() false.
  EXPECT_EQ(made.accounting.live_handles, 1);
  EXPECT_FALSE(made.ok());
  // A handle made in one command may be disposed of in a later one, and the command that disposes
  // of the last live handle comes out balanced.
  const CommandResult freed =
      run_in_command(*fx.instance, [&](PF_InData* in, PF_OutData*, PF_ParamDef**) {
        const void* s = nullptr;
        in->pica_basicP->AcquireSuite(kPFHandleSuite, 2, &s);
        static_cast<const PF_HandleSuite2*>(s)->host_dispose_handle(kept);
        in->pica_basicP->ReleaseSuite(kPFHandleSuite, 2);
        return PF_Err_NONE;
      });
  EXPECT_TRUE(freed.ok()) << freed.accounting.describe();
}

TEST(Ansi, CallbacksAndSuiteFormatLikeTheCLibrary) {
  Effect fx;
  const CommandResult r =
      run_in_command(*fx.instance, [](PF_InData* in, PF_OutData* out, PF_ParamDef**) {
        in->utils->ansi.sprintf(out->return_msg, "%s, v%d.%d\r%s", "Name", 1, 0, "(c)");
        char buffer[16];
        // As in C, strcpy returns its destination, here the start of buffer.
        EXPECT_EQ(in->utils->ansi.strcpy(buffer, "copied"), buffer);
        EXPECT_STREQ(buffer, "copied");
        const void* s = nullptr;
        in->pica_basicP->AcquireSuite(kPFANSISuite, 1, &s);
        // Covers field width and base as well as plain insertion: 7 with %03d gives 007 and 255
        // with %x gives ff. The result needs 7 of the 16 bytes with its terminator.
        static_cast<const PF_ANSICallbacksSuite1*>(s)->sprintf(buffer, "%03d|%x", 7, 255);
        EXPECT_STREQ(buffer, "007|ff");
        in->pica_basicP->ReleaseSuite(kPFANSISuite, 1);
        return PF_Err_NONE;
      });
  // The carriage return comes through unchanged. A message without the display flag is still read,
  // but display_error stays false.
  EXPECT_EQ(r.return_msg, "Name, v1.0\r(c)");
  EXPECT_FALSE(r.display_error);
}

TEST(Faults, NoBasicSuiteAndNoUtilsReachTheEffectAsNull) {
  ldw_host::HostOptions options;
  options.faults.no_basic_suite = true;
  options.faults.no_utils = true;
  Effect fx(options);
  // The command reaches the lambda all the same, because the test effect passes on a completely
  // general command without using either pointer itself.
  run_in_command(*fx.instance, [](PF_InData* in, PF_OutData*, PF_ParamDef**) {
    EXPECT_EQ(in->pica_basicP, nullptr);
    EXPECT_EQ(in->utils, nullptr);
    return PF_Err_NONE;
  });
  // faults() gives access to the live settings, which are read again for the next command; no new
  // instance is needed to switch a fault off.
  fx.instance->faults() = ldw_host::Faults{};
  run_in_command(*fx.instance, [](PF_InData* in, PF_OutData*, PF_ParamDef**) {
    EXPECT_NE(in->pica_basicP, nullptr);
    EXPECT_NE(in->utils, nullptr);
    return PF_Err_NONE;
  });
}

TEST(ReturnMsg, ReadWithItsFlagThenCleared) {
  Effect fx;
  const CommandResult said =
      run_in_command(*fx.instance, [](PF_InData*, PF_OutData* out, PF_ParamDef**) {
        // Message, flag and error code are three separate outputs. The effect sets all three here,
        // and the result must carry each of them back.
        std::strcpy(out->return_msg, "Couldn't load suite.");
        out->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        return PF_Err(PF_Err_BAD_CALLBACK_PARAM);
      });
  EXPECT_EQ(said.err, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(said.return_msg, "Couldn't load suite.");
  EXPECT_TRUE(said.display_error);
  // The same instance runs again and must see neither the old text nor the old flag; a leftover of
  // either would be reported as if this command had said it.
  const CommandResult next =
      run_in_command(*fx.instance, [](PF_InData*, PF_OutData* out, PF_ParamDef**) {
        EXPECT_EQ(out->return_msg[0], 0);
        EXPECT_EQ(out->out_flags, 0);
        return PF_Err_NONE;
      });
  EXPECT_EQ(next.return_msg, "");
  EXPECT_FALSE(next.display_error);
  const CommandResult unterminated =
      run_in_command(*fx.instance, [](PF_InData*, PF_OutData* out, PF_ParamDef**) {
        // Fills all 256 bytes and leaves no room for a terminator. The host has to stop at the end
        // of the field, so it reports the missing terminator and still returns the 256 characters.
        std::memset(out->return_msg, 'x', sizeof out->return_msg);
        return PF_Err_NONE;
      });
  EXPECT_NE(unterminated.host_error.find("not terminated"), std::string::npos);
  EXPECT_EQ(unterminated.return_msg.size(), 256u);
}

// The test effect's entry point catches only PF_Err, so a runtime_error leaves it and reaches the
// host. The host turns it into an error code and keeps the exception's text in host_error.
TEST(EntryPoint, AnEscapingExceptionIsAHostErrorNotACrash) {
  Effect fx;
  const CommandResult r = run_in_command(
      *fx.instance,
      [](PF_InData*, PF_OutData*, PF_ParamDef**) -> PF_Err { throw std::runtime_error("boom"); });
  EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_NE(r.host_error.find("boom"), std::string::npos) << r.host_error;
}

TEST(Params, SetupRecordsEveryDefinitionInOrder) {
  Effect fx;
  ASSERT_TRUE(fx.instance->setup().ok());
  const auto& p = fx.instance->params();
  // Four parameters are added by the effect; the fifth is the input layer, which the host puts at
  // index 0 with an empty name.
  ASSERT_EQ(p.size(), 5u);
  const struct {
    const char* name;
    PF_ParamType type;
  } want[] = {{"", PF_Param_LAYER},
              {"Shift X", PF_Param_FIX_SLIDER},
              {"Shift Y", PF_Param_FIX_SLIDER},
              {"Centre", PF_Param_POINT},
              {"Behaviour", PF_Param_POPUP}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p[i].index, i);
    EXPECT_EQ(p[i].name, want[i].name);
    EXPECT_EQ(p[i].type, want[i].type);
  }
  // Sliders and points use 16.16 fixed point, so 100 is stored as 100 * 65536 = 6553600. The
  // point's default is a percentage at this stage, not yet a pixel position.
  EXPECT_EQ(p[1].def.u.fd.valid_max, 100 * 65536);
  EXPECT_EQ(p[3].def.u.td.y_dephault, 25 * 65536);
  EXPECT_STREQ(p[4].def.u.pd.u.namesptr, "Sample|Leak|Fail");
  // Popup choices count from 1, so 1 is "Sample", the first entry of the string above.
  EXPECT_EQ(p[4].def.u.pd.dephault, 1);
  EXPECT_EQ(fx.instance->find_param("Centre"), 3);
  // The lookup is case-sensitive and reports a missing name with -1, since 0 is the layer's valid
  // index.
  EXPECT_EQ(fx.instance->find_param("centre"), -1);
  // A second parameter setup starts again from the layer.
  ASSERT_TRUE(fx.instance->params_setup().ok());
  // Had the second run appended to the first list, the count would be 9.
  EXPECT_EQ(fx.instance->num_params(), 5);
}

TEST(Params, AddParamFailsWhereInjectedAndOnABadIndex) {
  ldw_host::HostOptions options;
  // The layer takes index 0 and the sliders 1 and 2, so the third call to add_param, for "Centre",
  // is the one that fails. The effect stops there and never adds "Behaviour".
  options.faults.fail_add_param_at = 3;
  Effect fx(options);
  ASSERT_TRUE(fx.instance->global_setup().ok());
  const CommandResult r = fx.instance->params_setup();
  EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(fx.instance->num_params(), 3);  // the layer and the two added before index 3
  // -1 matches no index and so turns the injection off; the repeated setup then succeeds on the
  // same instance.
  fx.instance->faults().fail_add_param_at = -1;
  ASSERT_TRUE(fx.instance->params_setup().ok());
  run_in_command(*fx.instance, [](PF_InData* in, PF_OutData*, PF_ParamDef**) {
    PF_ParamDef def{};
    def.param_type = PF_Param_FIX_SLIDER;
    // Index 7 lies beyond the five existing parameters. The next call uses -1, with which the
    // effect itself appends, so there the null definition is the reason for the error.
    EXPECT_EQ(in->inter.add_param(in->effect_ref, 7, &def), PF_Err_INVALID_INDEX);
    EXPECT_EQ(in->inter.add_param(in->effect_ref, -1, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    return PF_Err_NONE;
  });
  EXPECT_EQ(fx.instance->num_params(), 5);
}

// x_dephault 50 % and y_dephault 25 % of the layer, in 16.16 layer pixels.
TEST(Params, UnsetPointTakesItsDefaultPercentOfTheLayer) {
  Effect fx;
  ASSERT_TRUE(fx.instance->setup().ok());
  struct {
    int w, h;
    PF_Fixed x, y;
  } cases[] = {
      {640, 480, 320 * 65536, 120 * 65536},
      {641, 481, 21004288, 7880704},  // 320.5 and 120.25
      {1, 1, 32768, 16384},
      {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The layer is handed to one command only, so the same stored percentage has to be worked out
    // anew for each size. The 0 by 0 layer must give 0 and not an error.
    ldw::pixels::Image layer(c.w, c.h, ldw::pixels::Depth::k8);
    PF_ParamDef seen{};
    const CommandResult r = run_in_command(
        *fx.instance,
        [&](PF_InData* in, PF_OutData*, PF_ParamDef** params) {
          // The params array and checkout_param must agree: here the value is already in pixels,
          // and the checkout below has to return the same position.
          EXPECT_EQ(params[3]->u.td.x_value, c.x);
          EXPECT_EQ(params[0]->u.ld.width, c.w);
          PF_Err err = in->inter.checkout_param(in->effect_ref, 3, 0, 1, 24, &seen);
          in->inter.checkin_param(in->effect_ref, &seen);
          return err;
        },
        &layer);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(seen.u.td.x_value, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(seen.u.td.y_value, c.y) << c.w << "x" << c.h;
    // Only the value is turned into pixels; the default field keeps its percentage. That seen can
    // still be read here also shows that the check-in does not clear the caller's copy.
    EXPECT_EQ(seen.u.td.x_dephault, 50 * 65536);
  }
  // A set point is stored in layer pixels and no longer depends on the layer's size. It may lie
  // outside the layer, as y = -3 does; reset_param brings back the percentage, 50 % of 640 = 320.
  ASSERT_TRUE(fx.instance->set_point(3, 7 * 65536, -3 * 65536));
  EXPECT_EQ(fx.instance->param_value(3, 640, 480).u.td.x_value, 7 * 65536);
  EXPECT_EQ(fx.instance->param_value(3, 640, 480).u.td.y_value, -3 * 65536);
  ASSERT_TRUE(fx.instance->reset_param(3));
  EXPECT_EQ(fx.instance->param_value(3, 640, 480).u.td.x_value, 320 * 65536);
  // Setters refuse another type or index.
  EXPECT_FALSE(fx.instance->set_point(1, 0, 0));
  // Index 3 is the point and so refuses a slider value; index 9 does not exist. Both come back as
  // false.
  EXPECT_FALSE(fx.instance->set_slider(3, 0));
  EXPECT_FALSE(fx.instance->set_popup(9, 1));
  EXPECT_TRUE(fx.instance->set_slider(1, -65536));
  EXPECT_EQ(fx.instance->param_value(1, 1, 1).u.fd.value, -65536);
  EXPECT_TRUE(fx.instance->set_popup(4, 3));
  EXPECT_EQ(fx.instance->param_value(4, 1, 1).u.pd.value, 3);
}

// The count follows the calls and not their success: a checkout that returned an error still has
// to be checked in. The last row shows this even for an index that never existed, with one
// checkout left outstanding.
TEST(Params, CheckoutsAreCountedUntilCheckedInEvenWhenTheyFail) {
  ldw_host::HostOptions options;
  options.faults.fail_checkout_param_at = 2;
  Effect fx(options);
  ASSERT_TRUE(fx.instance->setup().ok());
  struct {
    const char* what;
    int index;
    bool check_in;
    PF_Err err;
    int outstanding;
  } cases[] = {
      {"balanced", 1, true, PF_Err_NONE, 0},
      {"not checked in", 1, false, PF_Err_NONE, 1},
      {"injected failure, checked in", 2, true, PF_Err_OUT_OF_MEMORY, 0},
      {"injected failure, not checked in", 2, false, PF_Err_OUT_OF_MEMORY, 1},
      {"no such index", 5, true, PF_Err_INVALID_INDEX, 0},
      {"negative index", -1, false, PF_Err_INVALID_INDEX, 1},
  };
  for (const auto& c : cases) {
    const CommandResult r =
        run_in_command(*fx.instance, [&](PF_InData* in, PF_OutData*, PF_ParamDef**) {
          PF_ParamDef p;
          // Fills the structure with a non-zero pattern first, so that a zero in param_type after
          // a failure must have been written by the host.
          std::memset(&p, 0x5A, sizeof p);
          const PF_Err err = in->inter.checkout_param(in->effect_ref, c.index, 0, 1, 24, &p);
          EXPECT_EQ(err, c.err) << c.what;
          if (err != PF_Err_NONE) {
            EXPECT_EQ(p.param_type, 0) << c.what;  // cleared, not left as it was
          }
          if (c.check_in) in->inter.checkin_param(in->effect_ref, &p);
          // The checkout's error is not passed on, so the command ends normally and the
          // outstanding count is looked at on its own.
          return PF_Err_NONE;
        });
    EXPECT_EQ(r.accounting.outstanding_checkouts, c.outstanding) << c.what;
  }
}

TEST(WorldSuite, ReportsEachDepthsFormatAndRefusesForeignWorlds) {
  Effect fx;
  ldw::pixels::Image w8(2, 2, ldw::pixels::Depth::k8), w16(2, 2, ldw::pixels::Depth::k16),
      wf(2, 2, ldw::pixels::Depth::kFloat), odd(2, 2, ldw::pixels::Depth::k8);
  // Makes an 8-bit image claim another format. The suite must report what was set and not work it
  // out from the depth, which lets tests feed an effect a format it does not know.
  odd.set_reported_format(0x12345678);
  run_in_command(*fx.instance, [&](PF_InData* in, PF_OutData*, PF_ParamDef**) {
    const void* s = nullptr;
    in->pica_basicP->AcquireSuite(kPFWorldSuite, 2, &s);
    const auto* ws = static_cast<const PF_WorldSuite2*>(s);
    PF_PixelFormat f = 0;
    EXPECT_EQ(ws->PF_GetPixelFormat(w8.get(), &f), PF_Err_NONE);
    EXPECT_EQ(f, 0x62677261u);
    ws->PF_GetPixelFormat(w16.get(), &f);
    EXPECT_EQ(f, 0x36316561u);
    ws->PF_GetPixelFormat(wf.get(), &f);
    EXPECT_EQ(f, 0x32336561u);
    ws->PF_GetPixelFormat(odd.get(), &f);
    EXPECT_EQ(f, 0x12345678u);
    // Has the right type but was not made by the host. f still holds 0x12345678 from the call
    // before, so finding PF_PixelFormat_INVALID shows that a refusal overwrites the result.
    PF_EffectWorld foreign{};
    EXPECT_EQ(ws->PF_GetPixelFormat(&foreign, &f), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(f, PF_PixelFormat_INVALID);
    PF_EffectWorld made{};
    EXPECT_EQ(ws->PF_NewWorld(in->effect_ref, 3, 2, true, PF_PixelFormat_ARGB64, &made), 0);
    // 3 pixels of 4 channels with 2 bytes each are 24 bytes, so the row has no padding.
    EXPECT_EQ(made.rowbytes, 24);
    ws->PF_GetPixelFormat(&made, &f);
    EXPECT_EQ(f, 0x36316561u);
    EXPECT_EQ(ws->PF_DisposeWorld(in->effect_ref, &made), PF_Err_NONE);
    // An unknown format creates no world, so made needs no second disposal.
    EXPECT_EQ(ws->PF_NewWorld(in->effect_ref, 3, 2, true, 0x1234, &made),
              PF_Err_BAD_CALLBACK_PARAM);
    in->pica_basicP->ReleaseSuite(kPFWorldSuite, 2);
    return PF_Err_NONE;
  });
}

}  // namespace

namespace {

TEST(ThreadScope, ServesAndCountsSuitesOnAThreadOutsideACommand) {
  Effect fx;
  const SPBasicSuite* basic = ldw_host::EffectInstance::basic_suite();
  ldw_host::Accounting seen;
  std::thread worker([&] {
    // Opened inside the worker, because it makes suites available to the thread that constructs
    // it, not to the one that started the worker.
    ldw_host::EffectInstance::ThreadScope scope(*fx.instance);
    const void* s = nullptr;
    EXPECT_EQ(basic->AcquireSuite(kPFSamplingFloatSuite, 1, &s), kSPNoError);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(basic->AcquireSuite(kPFSamplingFloatSuite, 1, &s), kSPNoError);
    basic->ReleaseSuite(kPFSamplingFloatSuite, 1);
    // Read while the scope is still open. The copy goes to the test's thread, which looks at it
    // only after join, so the two never touch seen at the same time.
    seen = scope.accounting();
  });
  worker.join();
  ASSERT_EQ(seen.unbalanced.size(), 1u);
  EXPECT_EQ(seen.unbalanced[0].name, kPFSamplingFloatSuite);
  EXPECT_EQ(seen.unbalanced[0].acquired, 2u);
  EXPECT_EQ(seen.unbalanced[0].released, 1u);
  // Once the scope has ended the thread is served no more.
  std::thread after([&] {
    // This thread opens no scope. fx is still alive and basic is the same pointer, so neither of
    // them is enough for a suite to be served.
    const void* s = nullptr;
    EXPECT_NE(basic->AcquireSuite(kPFSamplingFloatSuite, 1, &s), kSPNoError);
  });
  after.join();
}

}  // namespace

// Two independent encoders of IFR: for every opcode that both make, the bytes formpkg compiles
// from a source line equal the bytes the HII library's builders write, natively on a testbed
// machine, in the release this test is built for.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>

#include <functional>

#include <Uefi.h>
#include <Guid/QorModuleHii.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Testbed/Core.h>

#include "FormSource.h"
#include "StringSource.h"

namespace qor::formpkg {
namespace {

// The order of the names matters: the expected calls in the test use 2 for STR_A and 3 for STR_B,
// so a string added ahead of them would shift the ids and break the cases that use them.
const char kStrings[] = "[languages]\nen-US: English\n[STR_A]\nen-US: A\n[STR_B]\nen-US: B\n";

// Leaves the form open so that a case's lines can follow; the closing two "end" lines are added by
// Tool. The field offsets reappear as literals in the builder calls: STORE.D, for example, must
// come out as store 1, offset 4, and it also sets a question's width to four bytes.
const char kPrefix[] =
    "formset guid=01020304-0506-0708-090a-0b0c0d0e0f10 title=STR_A\n"
    "  varstore STORE id=1 guid=11111111-2222-3333-4444-555555555555 name=S size=16\n"
    "    field B offset=0 width=1\n"
    "    field W offset=2 width=2\n"
    "    field D offset=4 width=4\n"
    "  end\n"
    "  form id=1 title=STR_A\n";

class FormPackageBuilders : public ::testing::Test {
 protected:
  // The machine and the boot services table come first because the builders run on them. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 32ull << 20;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor}));
    std::string error;
    ASSERT_TRUE(strpkg::ParseStringSource(kStrings, Strings_, error)) << error;
  }

  // Compiles the prefix with and without Body and cuts out the difference. The last 4 bytes are
  // the two-byte End opcodes of the form and the formset, so everything before them in the empty
  // package is prefix. An 8-byte text opcode, for instance, makes full 8 bytes longer, and exactly
  // those 8 are returned. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  Bytes Tool(const std::string &Body) {
    FormPackage empty, full;
    std::string error;
    EXPECT_TRUE(CompileFormSource(std::string(kPrefix) + "  end\nend\n", Strings_, empty, error)) << error;
    EXPECT_TRUE(CompileFormSource(std::string(kPrefix) + Body + "  end\nend\n", Strings_, full, error)) << error;
    size_t prefix = empty.OpCodes.size() - 4;
    if (full.OpCodes.size() < prefix + 4) return {};
    return Bytes(full.OpCodes.begin() + prefix, full.OpCodes.end() - 4);
  }

  strpkg::StringTable Strings_;
};

// The bytes are copied out before the handle is freed, since Buffer points into the handle's own
// storage. Build must close every scope it opens, as nothing is appended here.
Bytes Built(const std::function<void(VOID *)> &Build) {
  VOID *Handle = HiiAllocateOpCodeHandle();
  Build(Handle);
  UINT8 *Buffer = HiiOpCodeHandleBuffer(Handle);
  Bytes Out(Buffer, Buffer + HiiOpCodeHandlePosition(Handle));
  HiiFreeOpCodeHandle(Handle);
  return Out;
}

// A second buffer filled by Fill, handed to Use and freed.
void WithBuffer(const std::function<void(VOID *)> &Fill, const std::function<void(VOID *)> &Use) {
  VOID *Handle = HiiAllocateOpCodeHandle();
  Fill(Handle);
  Use(Handle);
  HiiFreeOpCodeHandle(Handle);
}

TEST_F(FormPackageBuilders, EveryOpCodeBothMakeIsByteForByteEqual) {
  // The last eight bytes are the decimal form of 09 0a 0b 0c 0d 0e 0f 10 in the source text. It is
  // static so that the lambdas can take its address without a capture.
  static EFI_GUID kSet = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  constexpr UINT8 A = 2, B = 3;
  struct Case {
    const char *Source;
    std::function<void(VOID *)> Build;
  };
  // Attributes a source line omits are expected as zero or null in the builder call, such as a
  // missing help. For goto, a question, formset or devicepath moves the expectation from the plain
  // builder to the extended one.
  const Case cases[] = {
      {"    text prompt=STR_A help=STR_B text2=STR_A\n", [](VOID *H) { HiiCreateTextOpCode(H, A, B, A); }},
      {"    subtitle prompt=STR_A help=STR_B flags=horizontal\n",
       [](VOID *H) { HiiCreateSubTitleOpCode(H, A, B, EFI_IFR_FLAGS_HORIZONTAL, 0); }},
      {"    subtitle prompt=STR_A\n      text prompt=STR_B\n    end\n",
       [](VOID *H) {
         // The final 1 opens a scope for the nested text, which is why an explicit End follows;
         // the horizontal subtitle above has no nested lines, passes 0 and gets none.
         HiiCreateSubTitleOpCode(H, A, 0, 0, 1);
         HiiCreateTextOpCode(H, B, 0, 0);
         HiiCreateEndOpCode(H);
       }},
      {"    action id=5 prompt=STR_A help=STR_B flags=callback config=STR_B\n",
       [](VOID *H) { HiiCreateActionOpCode(H, 5, A, B, EFI_IFR_FLAG_CALLBACK, B); }},
      {"    goto id=6 prompt=STR_A help=STR_B form=3 flags=callback\n",
       [](VOID *H) { HiiCreateGotoOpCode(H, 3, A, B, EFI_IFR_FLAG_CALLBACK, 6); }},
      {"    goto id=6 prompt=STR_A help=STR_B form=3 question=0x30\n",
       [](VOID *H) { HiiCreateGotoExOpCode(H, 3, A, B, 0, 6, 0x30, nullptr, 0); }},
      {"    goto id=6 prompt=STR_A help=STR_B form=3 formset=01020304-0506-0708-090a-0b0c0d0e0f10\n",
       [](VOID *H) { HiiCreateGotoExOpCode(H, 3, A, B, 0, 6, 0, &kSet, 0); }},
      {"    goto id=6 prompt=STR_A help=STR_B form=3 formset=01020304-0506-0708-090a-0b0c0d0e0f10 devicepath=STR_B\n",
       [](VOID *H) { HiiCreateGotoExOpCode(H, 3, A, B, 0, 6, 0, &kSet, B); }},
      {"    checkbox id=7 prompt=STR_A help=STR_B var=STORE.B flags=reset-required|default\n"
       "      default value=true\n    end\n",
       [](VOID *H) {
         WithBuffer([](VOID *D) { HiiCreateDefaultOpCode(D, 0, EFI_IFR_TYPE_BOOLEAN, 1); },
                    [&](VOID *D) {
                      // The source's single flags list splits in two here: reset-required is a
                      // question flag, while default belongs to the checkbox's own flags.
                      HiiCreateCheckBoxOpCode(H, 7, 1, 0, A, B, EFI_IFR_FLAG_RESET_REQUIRED, EFI_IFR_CHECKBOX_DEFAULT, D);
                    });
       }},
      {"    numeric id=8 prompt=STR_A help=STR_B var=STORE.D min=1 max=1000 step=10 display=hex\n"
       "      default value=7\n      default value=9 store=1\n    end\n",
       [](VOID *H) {
         WithBuffer(
             [](VOID *D) {
               // The value type follows the four-byte field D, and a default without store= goes
               // to default store 0.
               HiiCreateDefaultOpCode(D, 0, EFI_IFR_TYPE_NUM_SIZE_32, 7);
               HiiCreateDefaultOpCode(D, 1, EFI_IFR_TYPE_NUM_SIZE_32, 9);
             },
             [&](VOID *D) {
               HiiCreateNumericOpCode(H, 8, 1, 4, A, B, 0, EFI_IFR_NUMERIC_SIZE_4 | EFI_IFR_DISPLAY_UINT_HEX, 1, 1000,
                                      10, D);
             });
       }},
      {"    numeric id=8 prompt=STR_A width=8 max=0xFFFFFFFFFFFF flags=read-only\n",
       [](VOID *H) {
         // Without var the store and offset are 0 and the width comes from width=8. The maximum
         // needs 48 bits, so a value cut to 32 bits would show up as a mismatch.
         HiiCreateNumericOpCode(H, 8, 0, 0, A, 0, EFI_IFR_FLAG_READ_ONLY,
                                EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_DEC, 0, 0xFFFFFFFFFFFFull, 0, nullptr);
       }},
      {"    string id=9 prompt=STR_A help=STR_B var=STORE.D minsize=1 maxsize=2 flags=multi-line\n",
       [](VOID *H) { HiiCreateStringOpCode(H, 9, 1, 4, A, B, 0, EFI_IFR_STRING_MULTI_LINE, 1, 2, nullptr); }},
      {"    oneof id=10 prompt=STR_A help=STR_B var=STORE.W flags=callback\n"
       "      option text=STR_A value=0x100\n      option text=STR_B value=2 flags=default\n"
       "      default value=2\n    end\n",
       [](VOID *H) {
         // Options and defaults are built in separate buffers, and both must stay alive until the
         // outer call has appended them to H, hence the nesting.
         WithBuffer(
             [](VOID *O) {
               // 0x100 does not fit in one byte, so this option also checks that values take the
               // two-byte width of field W.
               HiiCreateOneOfOptionOpCode(O, A, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0x100);
               HiiCreateOneOfOptionOpCode(O, B, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_16, 2);
             },
             [&](VOID *O) {
               WithBuffer([](VOID *D) { HiiCreateDefaultOpCode(D, 0, EFI_IFR_TYPE_NUM_SIZE_16, 2); },
                          [&](VOID *D) {
                            HiiCreateOneOfOpCode(H, 10, 1, 2, A, B, EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_2, O, D);
                          });
             });
       }},
      {"    orderedlist id=11 prompt=STR_A help=STR_B var=STORE.D flags=unique\n"
       "      option text=STR_A value=1\n      option text=STR_B value=2\n    end\n",
       [](VOID *H) {
         WithBuffer(
             [](VOID *O) {
               HiiCreateOneOfOptionOpCode(O, A, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1);
               HiiCreateOneOfOptionOpCode(O, B, 0, EFI_IFR_TYPE_NUM_SIZE_8, 2);
             },
             [&](VOID *O) {
               // The elements are single bytes, so the four-byte field D holds 4 of them, although
               // only two options are listed.
               HiiCreateOrderedListOpCode(H, 11, 1, 4, A, B, 0, EFI_IFR_UNIQUE_SET, EFI_IFR_TYPE_NUM_SIZE_8, 4, O,
                                          nullptr);
             });
       }},
      {"    label id=0x1234\n",
       [](VOID *H) { HiiCreateLabelOpCode(H, 0x1234); }},
  };
  // Vector equality compares length as well as content, and the source line is printed to identify
  // a failing case. EXPECT lets the remaining cases run.
  for (const Case &c : cases) EXPECT_EQ(Tool(c.Source), Built(c.Build)) << c.Source;
}

}  // namespace
}  // namespace qor::formpkg

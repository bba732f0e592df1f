// Opcode buffers and builders: growth, the bytes each builder writes (a table), the scope that
// defaults and options open, and the refusals (unknown value types, opcodes longer than 0x7F).
#include "HiiLibTestSupport.h"

#include <Testbed/Devices.h>

#include <functional>

namespace hiilib::test {
namespace {

using HiiOpCodes = HiiLibTest;

// Low byte first: each pass shifts the next byte down and the cast drops the rest, so Le(0x300, 2)
// gives 00 03. Bits above Size bytes are lost silently. Size must not exceed 8, because shifting a
// 64-bit value by 64 is undefined.
Bytes Le(UINT64 Value, int Size) {
  Bytes Out;
  for (int Index = 0; Index < Size; Index++) Out.push_back(static_cast<UINT8>(Value >> (8 * Index)));
  return Out;
}

// Question header: prompt, help, question id, varstore id, offset, flags.
Bytes Question(UINT16 Prompt, UINT16 Help, UINT16 Id, UINT16 VarStore, UINT16 Offset, UINT8 Flags) {
  // Five 16-bit fields and the flags make 11 bytes. With the two-byte opcode header in front, a
  // question's own fields start at byte 13, which is how the lengths in the tables below add up: a
  // check box with one more byte is 14.
  return Concat({Le(Prompt, 2), Le(Help, 2), Le(Id, 2), Le(VarStore, 2), Le(Offset, 2), {Flags}});
}

TEST_F(HiiOpCodes, BuffersGrowByTheAppendedSizeAndKeepTheirBytes) {
  VOID *Handle = HiiAllocateOpCodeHandle();
  ASSERT_NE(Handle, nullptr);
  auto *Record = static_cast<HII_LIB_OPCODE_BUFFER *>(Handle);
  EXPECT_EQ(Record->BufferSize, 512u);
  EXPECT_EQ(HiiOpCodeHandlePosition(Handle), 0u);
  // Two bytes go in first, so that the raw block has to land behind existing content and the move
  // to a larger buffer has something to preserve.
  HiiCreateEndOpCode(Handle);
  Bytes Raw(600);
  // The cast wraps at 256, so the pattern repeats; a lost or shifted stretch still shows up in the
  // comparison.
  for (size_t Index = 0; Index < Raw.size(); Index++) Raw[Index] = static_cast<UINT8>(Index);
  UINT8 *At = HiiCreateRawOpCodes(Handle, Raw.data(), Raw.size());
  // 2 + 600 bytes do not fit in 512, so the capacity becomes the old 512, plus the 600 requested,
  // plus another 512: 1624.
  EXPECT_EQ(Record->BufferSize, 512u + 600u + 512u);
  // The buffer is asked for again after the append, since growth may have moved it; an address
  // taken earlier could be stale.
  EXPECT_EQ(At, HiiOpCodeHandleBuffer(Handle) + 2);
  EXPECT_EQ(Used(Handle), Concat({EndOp(), Raw}));
  // Appending another buffer copies its used bytes only.
  VOID *Other = HiiAllocateOpCodeHandle();
  HiiCreateTextOpCode(Other, 1, 2, 3);
  HiiAppendOpCodes(Handle, Other);
  // The text opcode is 8 bytes, so the position moves from 602 to 610, not by the other buffer's
  // 512-byte capacity.
  EXPECT_EQ(HiiOpCodeHandlePosition(Handle), 2u + 600u + 8u);
  HiiFreeOpCodeHandle(Other);
  HiiFreeOpCodeHandle(Handle);

  // Growth is counted from the capacity: a new buffer taking 600 bytes at once.
  Handle = HiiAllocateOpCodeHandle();
  HiiGrowOpCodeHandle(Handle, 600);
  // The sum is the same 1624 as above, although two bytes were in use there and none here: the
  // position does not enter into it.
  EXPECT_EQ(static_cast<HII_LIB_OPCODE_BUFFER *>(Handle)->BufferSize, 512u + 600u + 512u);
  HiiFreeOpCodeHandle(Handle);
}

TEST_F(HiiOpCodes, EachBuilderWritesItsOpcode) {
  // Static storage lets the lambdas below take its address without capturing it.
  static constexpr EFI_GUID kRefSet = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  // The bytes are taken as they lie in memory, so the integer fields come out low byte first: 04
  // 03 02 01, 06 05, 08 07, then 9 to 16 in order.
  const Bytes RefSetBytes = Bytes(reinterpret_cast<const UINT8 *>(&kRefSet), reinterpret_cast<const UINT8 *>(&kRefSet) + 16);
  const Bytes LabelGuid = Bytes(reinterpret_cast<const UINT8 *>(&gIfrExtensionGuid),
                                reinterpret_cast<const UINT8 *>(&gIfrExtensionGuid) + 16);
  struct Case {
    const char *What;
    std::function<UINT8 *(VOID *)> Build;
    Bytes Expected;
  };
  // Expected bytes start with the opcode and its length; bit 7 of the length byte marks an open
  // scope, as in the subtitle's 0x87 for 7 bytes. Values are cut to the width of their type: 0x1FF
  // as an 8-bit value is stored as FF. The goto grows with what it must carry: 15 bytes plain, 17
  // with a question, 33 with a form set GUID, 35 with a device path string. A later field forces
  // the earlier ones in, so the device case has a zero question and a zero GUID.
  const Case Cases[] = {
      {"end", [](VOID *H) { return HiiCreateEndOpCode(H); }, {0x29, 0x02}},
      {"option, 64-bit", [](VOID *H) { return HiiCreateOneOfOptionOpCode(H, 0x21, 0xFF, 3, 0x1122334455667788ull); },
       Concat({{0x09, 14}, Le(0x21, 2), {0x30, 3}, Le(0x1122334455667788ull, 8)})},
      {"option, 8-bit default", [](VOID *H) { return HiiCreateOneOfOptionOpCode(H, 5, 0x10, 0, 0x1FF); },
       {0x09, 7, 5, 0, 0x10, 0, 0xFF}},
      {"option, time", [](VOID *H) { return HiiCreateOneOfOptionOpCode(H, 5, 0, 5, 0x332211); },
       {0x09, 9, 5, 0, 0, 5, 0x11, 0x22, 0x33}},
      {"default, 16-bit", [](VOID *H) { return HiiCreateDefaultOpCode(H, 0, 1, 0xBEEF); },
       {0x5B, 7, 0, 0, 1, 0xEF, 0xBE}},
      {"text", [](VOID *H) { return HiiCreateTextOpCode(H, 1, 2, 3); }, {0x03, 8, 1, 0, 2, 0, 3, 0}},
      {"subtitle in a scope", [](VOID *H) { return HiiCreateSubTitleOpCode(H, 4, 5, 1, 1); },
       {0x02, 0x87, 4, 0, 5, 0, 1}},
      {"action", [](VOID *H) { return HiiCreateActionOpCode(H, 0x100, 6, 7, 0x04, 9); },
       Concat({{0x0C, 15}, Question(6, 7, 0x100, 0, 0, 0x04), Le(9, 2)})},
      {"goto", [](VOID *H) { return HiiCreateGotoOpCode(H, 3, 6, 7, 0x10, 0x200); },
       Concat({{0x0F, 15}, Question(6, 7, 0x200, 0, 0, 0x10), Le(3, 2)})},
      {"goto with a question", [](VOID *H) { return HiiCreateGotoExOpCode(H, 3, 6, 7, 0, 0x200, 0x300, nullptr, 0); },
       Concat({{0x0F, 17}, Question(6, 7, 0x200, 0, 0, 0), Le(3, 2), Le(0x300, 2)})},
      {"goto another form set", [](VOID *H) { return HiiCreateGotoExOpCode(H, 3, 6, 7, 0, 0x200, 0, &kRefSet, 0); },
       Concat({{0x0F, 33}, Question(6, 7, 0x200, 0, 0, 0), Le(3, 2), Le(0, 2), RefSetBytes})},
      {"goto a device", [](VOID *H) { return HiiCreateGotoExOpCode(H, 3, 6, 7, 0, 0x200, 0, nullptr, 0x44); },
       Concat({{0x0F, 35}, Question(6, 7, 0x200, 0, 0, 0), Le(3, 2), Le(0, 2), Bytes(16, 0), Le(0x44, 2)})},
      {"goto, nothing extra", [](VOID *H) { return HiiCreateGotoExOpCode(H, 3, 6, 7, 0, 0x200, 0, nullptr, 0); },
       Concat({{0x0F, 15}, Question(6, 7, 0x200, 0, 0, 0), Le(3, 2)})},
      {"check box", [](VOID *H) { return HiiCreateCheckBoxOpCode(H, 0x10, 1, 0x20, 6, 7, 0x01, 0x01, nullptr); },
       Concat({{0x06, 14}, Question(6, 7, 0x10, 1, 0x20, 0x01), {0x01}})},
      {"numeric, 32-bit",
       [](VOID *H) { return HiiCreateNumericOpCode(H, 0x10, 1, 4, 6, 7, 0, 0x12, 1, 100, 5, nullptr); },
       Concat({{0x07, 26}, Question(6, 7, 0x10, 1, 4, 0), {0x12}, Le(1, 4), Le(100, 4), Le(5, 4)})},
      {"numeric, 8-bit", [](VOID *H) { return HiiCreateNumericOpCode(H, 0x10, 1, 4, 6, 7, 0, 0, 1, 0x1FF, 1, nullptr); },
       Concat({{0x07, 17}, Question(6, 7, 0x10, 1, 4, 0), {0x00, 1, 0xFF, 1}})},
      {"string", [](VOID *H) { return HiiCreateStringOpCode(H, 0x10, 1, 8, 6, 7, 0, 1, 2, 20, nullptr); },
       Concat({{0x1C, 16}, Question(6, 7, 0x10, 1, 8, 0), {2, 20, 1}})},
      {"label from a GUID opcode template",
       [](VOID *H) {
         // The template's header and GUID stay zero, yet the expected bytes hold 5F, 21 and the
         // GUID: the builder fills those in and takes only what follows from the template.
         EFI_IFR_GUID_LABEL Template = {};
         Template.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
         Template.Number = 0x1234;
         return HiiCreateGuidOpCode(H, &gIfrExtensionGuid, &Template, sizeof(Template));
       },
       Concat({{0x5F, 21}, LabelGuid, {0, 0x34, 0x12}})},
      {"GUID opcode without a template is zero-filled",
       [](VOID *H) {
         HiiGrowOpCodeHandle(H, 64);  // leave bytes behind the position, then rewind
         // The filler is nonzero so that stale bytes would show: the opcode is 20 bytes, 18 of
         // them header and GUID, and the last two must read 0 instead of EE.
         memset(HiiOpCodeHandleBuffer(H), 0xEE, 64);
         static_cast<HII_LIB_OPCODE_BUFFER *>(H)->Position = 0;
         return HiiCreateGuidOpCode(H, &gIfrExtensionGuid, nullptr, 20);
       },
       Concat({{0x5F, 20}, LabelGuid, {0, 0}})},
  };
  for (const Case &C : Cases) {
    // A new handle for each case keeps the opcode at the start of the buffer, which the address
    // check relies on.
    VOID *Handle = HiiAllocateOpCodeHandle();
    UINT8 *At = C.Build(Handle);
    EXPECT_EQ(At, HiiOpCodeHandleBuffer(Handle)) << C.What;
    EXPECT_EQ(Used(Handle), C.Expected) << C.What;
    HiiFreeOpCodeHandle(Handle);
  }
}

TEST_F(HiiOpCodes, DefaultsAndOptionsOpenAScopeClosedByEnd) {
  // These bytes serve both as input and as part of the expected output, so this test checks
  // nesting and order; the table above checks the layouts.
  Bytes Default = OpCodes([](VOID *H) { HiiCreateDefaultOpCode(H, 0, 4, 1); });
  Bytes Options = OpCodes([](VOID *H) {
    HiiCreateOneOfOptionOpCode(H, 2, 0x10, 0, 1);
    HiiCreateOneOfOptionOpCode(H, 3, 0, 0, 2);
  });
  // The cases share these two handles, so a builder must copy from them and leave them unchanged.
  VOID *Defaults = HiiAllocateOpCodeHandle();
  HiiCreateRawOpCodes(Defaults, Default.data(), Default.size());
  VOID *OptionList = HiiAllocateOpCodeHandle();
  HiiCreateRawOpCodes(OptionList, Options.data(), Options.size());

  struct Case {
    const char *What;
    std::function<UINT8 *(VOID *)> Build;
    Bytes Expected;
  };
  // The length byte covers the question opcode alone, not what is nested in it: 0x80 | 14 is a
  // 14-byte check box with its scope open. The one-of's zero minimum, maximum and step follow the
  // width, 3 x 2 bytes for 16-bit (20 in all) and 3 x 1 for 8-bit (17). Options come before
  // defaults, and a single end opcode closes both.
  const Case Cases[] = {
      {"check box with defaults",
       [&](VOID *H) { return HiiCreateCheckBoxOpCode(H, 0x10, 1, 0, 6, 7, 0, 0, Defaults); },
       Concat({{0x06, 0x80 | 14}, Question(6, 7, 0x10, 1, 0, 0), {0}, Default, EndOp()})},
      {"string with defaults", [&](VOID *H) { return HiiCreateStringOpCode(H, 0x10, 1, 0, 6, 7, 0, 0, 0, 8, Defaults); },
       Concat({{0x1C, 0x80 | 16}, Question(6, 7, 0x10, 1, 0, 0), {0, 8, 0}, Default, EndOp()})},
      {"one-of, 16-bit, options only",
       [&](VOID *H) { return HiiCreateOneOfOpCode(H, 0x10, 1, 2, 6, 7, 0x80, 1, OptionList, nullptr); },
       Concat({{0x05, 0x80 | 20}, Question(6, 7, 0x10, 1, 2, 0x80), {1}, Bytes(6, 0), Options, EndOp()})},
      {"one-of with options and defaults",
       [&](VOID *H) { return HiiCreateOneOfOpCode(H, 0x10, 1, 2, 6, 7, 0, 0, OptionList, Defaults); },
       Concat({{0x05, 0x80 | 17}, Question(6, 7, 0x10, 1, 2, 0), {0}, Bytes(3, 0), Options, Default, EndOp()})},
      {"ordered list",
       [&](VOID *H) { return HiiCreateOrderedListOpCode(H, 0x10, 1, 2, 6, 7, 0, 0, 0, 8, OptionList, nullptr); },
       Concat({{0x23, 0x80 | 15}, Question(6, 7, 0x10, 1, 2, 0), {8, 0}, Options, EndOp()})},
  };
  for (const Case &C : Cases) {
    VOID *Handle = HiiAllocateOpCodeHandle();
    HiiCreateEndOpCode(Handle);  // the question's address is inside the buffer, after what was there
    UINT8 *At = C.Build(Handle);
    // The address returned is that of the question, not of the nested opcodes or the end opcode
    // appended after it.
    EXPECT_EQ(At, HiiOpCodeHandleBuffer(Handle) + 2) << C.What;
    EXPECT_EQ(Used(Handle), Concat({EndOp(), C.Expected})) << C.What;
    HiiFreeOpCodeHandle(Handle);
  }
  // Freed only after the loop, because the lambdas refer to these handles and run inside it.
  HiiFreeOpCodeHandle(Defaults);
  HiiFreeOpCodeHandle(OptionList);
}

TEST_F(HiiOpCodes, UnknownTypesAndOverlongOpcodesAreRefused) {
  VOID *Handle = HiiAllocateOpCodeHandle();
  {
    // The inner block limits the catcher to the four refusals, so the count does not take in the
    // calls after it.
    testbed::devices::AssertionCatcher Catcher;
    EXPECT_EQ(HiiCreateOneOfOptionOpCode(Handle, 1, 0, EFI_IFR_TYPE_OTHER, 0), nullptr);
    EXPECT_EQ(HiiCreateDefaultOpCode(Handle, 0, 9, 0), nullptr);
    // The length field has seven bits; 0x80 would spill into the scope bit and leave a length of
    // 0.
    EXPECT_EQ(HiiCreateGuidOpCode(Handle, &gIfrExtensionGuid, nullptr, 0x80), nullptr);
    // One byte short: the two-byte header and the 16-byte GUID need at least 18.
    EXPECT_EQ(HiiCreateGuidOpCode(Handle, &gIfrExtensionGuid, nullptr, 17), nullptr);
    // The current release reports each refusal as an assertion; the older one has none.
    EXPECT_EQ(Catcher.Count(), QOR_RELEASE_OLDER ? 0u : 4u);
  }
  EXPECT_EQ(HiiOpCodeHandlePosition(Handle), 0u);  // nothing was written
  // 0x7F is the largest length that seven bits hold, so it must still be accepted, and on the same
  // handle that has just seen the refusals.
  EXPECT_NE(HiiCreateGuidOpCode(Handle, &gIfrExtensionGuid, nullptr, 0x7F), nullptr);
  HiiFreeOpCodeHandle(Handle);
}

}  // namespace
}  // namespace hiilib::test

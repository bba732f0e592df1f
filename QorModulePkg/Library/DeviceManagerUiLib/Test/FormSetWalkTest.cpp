// The device manager's walk over form-set opcodes: every platform-setup form set in order, class
// GUIDs read only inside the opcode, the walk ending at an opcode under 2 bytes or past the buffer.
#include <gtest/gtest.h>

#include <Guid/HiiPlatformSetupFormset.h>

#include <cstring>
#include <vector>

#include "DeviceManagerInternal.h"

namespace {

using Bytes = std::vector<UINT8>;
constexpr EFI_GUID kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// A FORM_SET opcode titled Title naming Classes (Count in its flags), cut or padded to Length.
Bytes FormSet(UINT16 Title, std::vector<EFI_GUID> Classes, int Count = -1, int Length = -1) {
  Bytes Op(sizeof(EFI_IFR_FORM_SET), 0);
  Op[0] = EFI_IFR_FORM_SET_OP;
  std::memcpy(&Op[OFFSET_OF(EFI_IFR_FORM_SET, FormSetTitle)], &Title, 2);
  Op[OFFSET_OF(EFI_IFR_FORM_SET, Flags)] = static_cast<UINT8>(Count >= 0 ? Count : Classes.size());
  for (const EFI_GUID &G : Classes) Op.insert(Op.end(), reinterpret_cast<const UINT8 *>(&G), reinterpret_cast<const UINT8 *>(&G) + 16);
  if (Length >= 0) Op.resize(Length, 0);
  // The length byte is taken after the resize, so the header matches the bytes really present; the
  // total has to fit in 8 bits.
  Op[1] = static_cast<UINT8>(Op.size());
  return Op;
}

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// Skipping an opcode and ending the walk are told apart by the form set titled 20 behind the odd
// one. A count of 2 needs 23 + 32 = 55 bytes but the opcode has 39, so it is skipped and 20 is
// still found. B[40] is the length byte of the second opcode, which starts at 39; 200 runs past
// the buffer and ends the walk.
TEST(DeviceManagerFormSetWalk, PlatformSetupFormSetsInsideTheBuffer) {
  const EFI_GUID Setup = gEfiHiiPlatformSetupFormsetGuid;
  struct Case {
    const char *Name;
    Bytes Buffer;
    std::vector<UINT16> Titles;
  } Cases[] = {
      {"empty", {}, {}},
      {"second class", FormSet(10, {kOther, Setup}), {10}},
      {"other class only", FormSet(10, {kOther}), {}},
      {"every match in order", Join({FormSet(10, {Setup}), FormSet(20, {kOther}), FormSet(30, {Setup})}), {10, 30}},
      {"count beyond the opcode", Join({FormSet(10, {Setup}, 2), FormSet(20, {Setup})}), {20}},
      {"22 bytes, no flags", Join({FormSet(10, {}, 0, 22), FormSet(20, {Setup})}), {20}},
      {"other opcodes between", Join({Bytes{EFI_IFR_END_OP, 2}, FormSet(20, {Setup})}), {20}},
      {"opcode under 2 bytes ends", Join({FormSet(10, {Setup}), Bytes{EFI_IFR_FORM_SET_OP, 1}, FormSet(20, {Setup})}), {10}},
      {"opcode past the buffer ends", [&] { Bytes B = Join({FormSet(10, {Setup}), FormSet(20, {Setup})}); B[40] = 200; return B; }(), {10}},
      {"half a header", Join({FormSet(10, {Setup}), Bytes{EFI_IFR_FORM_SET_OP}}), {10}},
  };
  for (const Case &C : Cases) {
    std::vector<UINT16> Titles;
    UINTN Offset = 0;
    while (const EFI_IFR_FORM_SET *Found = DeviceManagerPlatformSetupFormSetInBuffer(C.Buffer.data(), C.Buffer.size(), &Offset)) {
      UINT16 Title;
      // Opcodes follow each other without padding, so the title may be unaligned and is copied
      // out.
      std::memcpy(&Title, &Found->FormSetTitle, 2);
      Titles.push_back(Title);
      // A walk that stopped moving forward would fail here instead of looping forever.
      ASSERT_LE(Titles.size(), C.Buffer.size()) << C.Name;
    }
    EXPECT_EQ(Titles, C.Titles) << C.Name;
    // The offset ends at the buffer size even when a malformed opcode stopped the walk early.
    EXPECT_EQ(Offset, C.Buffer.size()) << C.Name;
  }
}

}  // namespace

// The library-test machine with the table, device-path and HII services libraries constructed on
// it (a leak fails the test), and helpers that build package arrays (a 32-bit
// size, then the packages) and read a registered package list back, for UefiHiiLib's tests.
#pragma once

#include <gtest/gtest.h>

#include <Uefi.h>

#include <Guid/QorModuleHii.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <TestSupport/LibraryTest.h>
#include <TestSupport/PoolText.h>

#include <cstring>
#include <string>
#include <vector>

namespace hiilib::test {

using Bytes = std::vector<UINT8>;

inline constexpr EFI_GUID kListGuid = {0x3c6e0a59, 0x6d1e, 0x4b8c, {0x9f, 0x11, 0x27, 0x5a, 0x3e, 0x80, 0x41, 0xc2}};
inline constexpr EFI_GUID kFormSetGuid = {0x8d2f6c31, 0x1a7b, 0x4e55, {0xa0, 0x3c, 0x61, 0x9e, 0x20, 0x7b, 0x55, 0x14}};
inline constexpr EFI_GUID kClassGuid = {0x93039971, 0x8545, 0x4b04, {0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e}};

using testbed::test::PoolGuard;
using testbed::test::TakeAscii;
using testbed::test::TakeText;
using testbed::test::Text;

class HiiLibTest : public testbed::test::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiDevicePathLibConstructor,
                              UefiRuntimeServicesTableLibConstructor, UefiHiiServicesLibConstructor}));
  }
};

// The used bytes of an opcode buffer.
inline Bytes Used(VOID *OpCodeHandle) {
  UINT8 *Buffer = HiiOpCodeHandleBuffer(OpCodeHandle);
  return Bytes(Buffer, Buffer + HiiOpCodeHandlePosition(OpCodeHandle));
}

inline Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

// Opcodes built in a buffer of their own: Fill appends to the handle.
template <typename Fill>
Bytes OpCodes(Fill &&Append) {
  VOID *Handle = HiiAllocateOpCodeHandle();
  Append(Handle);
  Bytes Out = Used(Handle);
  HiiFreeOpCodeHandle(Handle);
  return Out;
}

inline Bytes Label(UINT16 Number) {
  return OpCodes([&](VOID *Handle) {
    EFI_IFR_GUID_LABEL *Label = reinterpret_cast<EFI_IFR_GUID_LABEL *>(
        HiiCreateGuidOpCode(Handle, &gIfrExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL)));
    Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    Label->Number = Number;
  });
}

inline Bytes TextOp(EFI_STRING_ID Prompt) {
  return OpCodes([&](VOID *Handle) { HiiCreateTextOpCode(Handle, Prompt, 0, 0); });
}

inline Bytes EndOp() { return {EFI_IFR_END_OP, 0x02}; }

// A form set (scope open, one class GUID) holding one form (scope open) around Body, both closed.
inline Bytes FormSet(const EFI_GUID &Guid, EFI_FORM_ID FormId, const Bytes &Body) {
  Bytes Set(sizeof(EFI_IFR_FORM_SET) + sizeof(EFI_GUID), 0);
  EFI_IFR_FORM_SET *Op = reinterpret_cast<EFI_IFR_FORM_SET *>(Set.data());
  Op->Header.OpCode = EFI_IFR_FORM_SET_OP;
  Op->Header.Length = static_cast<UINT8>(Set.size());
  Op->Header.Scope = 1;
  std::memcpy(&Op->Guid, &Guid, sizeof(Guid));
  Op->FormSetTitle = 2;
  Op->Flags = 1;
  std::memcpy(Set.data() + sizeof(EFI_IFR_FORM_SET), &kClassGuid, sizeof(EFI_GUID));
  Bytes Form = {EFI_IFR_FORM_OP, 0x86, static_cast<UINT8>(FormId), static_cast<UINT8>(FormId >> 8), 3, 0};
  return Concat({Set, Form, Body, EndOp(), EndOp()});
}

// A package of the type around Body, as HiiAddPackageList takes it: a 32-bit size first.
inline Bytes PackageArray(UINT8 Type, const Bytes &Body) {
  UINT32 Length = static_cast<UINT32>(4 + Body.size());
  UINT32 Size = Length + 4;
  Bytes Out(8, 0);
  std::memcpy(Out.data(), &Size, 4);
  UINT32 Header = Length | (static_cast<UINT32>(Type) << 24);
  std::memcpy(Out.data() + 4, &Header, 4);
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// The registered list as the database exports it.
inline Bytes Exported(EFI_HII_HANDLE Handle) {
  UINTN Size = 0;
  EXPECT_EQ(gHiiDatabase->ExportPackageLists(gHiiDatabase, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes Out(Size);
  EXPECT_EQ(gHiiDatabase->ExportPackageLists(gHiiDatabase, Handle, &Size,
                                             reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out.data())),
            EFI_SUCCESS);
  return Out;
}

// The bodies (without headers) of the list's forms packages, in order.
inline std::vector<Bytes> FormsBodies(EFI_HII_HANDLE Handle) {
  Bytes List = Exported(Handle);
  std::vector<Bytes> Bodies;
  for (size_t Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + 4 <= List.size();) {
    UINT32 Header;
    std::memcpy(&Header, List.data() + Offset, 4);
    UINT32 Length = Header & 0xFFFFFF;
    if (Length < 4) break;
    if ((Header >> 24) == EFI_HII_PACKAGE_FORMS) {
      Bodies.emplace_back(List.begin() + Offset + 4, List.begin() + Offset + Length);
    }
    Offset += Length;
  }
  return Bodies;
}

}  // namespace hiilib::test

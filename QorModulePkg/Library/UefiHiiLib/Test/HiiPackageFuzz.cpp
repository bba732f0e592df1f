// The walks over exported package lists and IFR streams on arbitrary bytes: the form sets of a
// list and the form update, with a database whose export hands out the input. The first three
// bytes choose the form id, the start label, whether an end label and a form-set GUID are given,
// and whether the rest is the exported list as it stands or the opcodes of a form that a well-
// formed list wraps (form set, form, start label, then the input), which lets the fuzzer reach
// the splice itself. The new list the update hands to the database is walked to its end.
#include <Uefi.h>
#include <Guid/QorModuleHii.h>
#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "HiiFuzzSupport.h"

namespace {

const uint8_t *gExport = nullptr;
size_t gExportSize = 0;

EFI_STATUS EFIAPI ExportPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                     EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (gExportSize == 0) {
    return EFI_NOT_FOUND;
  }
  if (*BufferSize < gExportSize) {
    *BufferSize = gExportSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, gExport, gExportSize);
  *BufferSize = gExportSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdatePackageList(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                    CONST EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  // Every package of the new list lies inside its length: the walk touches each header.
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(PackageList);
  size_t Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (Offset + 4 <= PackageList->PackageLength) {
    uint32_t Header;
    std::memcpy(&Header, Bytes + Offset, 4);
    uint32_t Length = Header & 0xFFFFFF;
    if (Length < 4 || Length > PackageList->PackageLength - Offset) __builtin_trap();
    Offset += Length;
  }
  if (Offset != PackageList->PackageLength) __builtin_trap();
  volatile uint8_t Last = Bytes[PackageList->PackageLength - 1];
  (void)Last;
  return EFI_SUCCESS;
}

EFI_HII_DATABASE_PROTOCOL gDatabase = {};

VOID *LabelBuffer(UINT16 Number, const uint8_t *Extra, size_t ExtraSize) {
  VOID *Handle = HiiAllocateOpCodeHandle();
  EFI_IFR_GUID_LABEL Label = {};
  Label.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label.Number = Number;
  HiiCreateGuidOpCode(Handle, &gIfrExtensionGuid, &Label, sizeof(Label));
  HiiCreateRawOpCodes(Handle, Extra, ExtraSize);
  return Handle;
}

const EFI_GUID kSet = {0x8d2f6c31, 0x1a7b, 0x4e55, {0xa0, 0x3c, 0x61, 0x9e, 0x20, 0x7b, 0x55, 0x14}};

void Append(std::vector<uint8_t> &Out, const void *Bytes, size_t Size) {
  const uint8_t *From = static_cast<const uint8_t *>(Bytes);
  Out.insert(Out.end(), From, From + Size);
}

// A list of one forms package: form set, form, the start label and the opcodes, then the end
// package.
std::vector<uint8_t> WrapInForm(EFI_FORM_ID FormId, UINT16 StartNumber, const uint8_t *OpCodes, size_t Size) {
  std::vector<uint8_t> Body;
  EFI_IFR_FORM_SET Set = {};
  Set.Header.OpCode = EFI_IFR_FORM_SET_OP;
  Set.Header.Length = sizeof(Set);
  Set.Header.Scope = 1;
  Set.Guid = kSet;
  Append(Body, &Set, sizeof(Set));
  EFI_IFR_FORM Form = {};
  Form.Header.OpCode = EFI_IFR_FORM_OP;
  Form.Header.Length = sizeof(Form);
  Form.Header.Scope = 1;
  Form.FormId = FormId;
  Append(Body, &Form, sizeof(Form));
  EFI_IFR_GUID_LABEL Label = {};
  Label.Header.OpCode = EFI_IFR_GUID_OP;
  Label.Header.Length = sizeof(Label);
  Label.Guid = gIfrExtensionGuid;
  Label.Number = StartNumber;
  Append(Body, &Label, sizeof(Label));
  Append(Body, OpCodes, Size);
  size_t PackageLength = 4 + Body.size();
  if (PackageLength > 0xFFFFFF) PackageLength = 0xFFFFFF;
  std::vector<uint8_t> List(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  uint32_t Header = static_cast<uint32_t>(PackageLength) | (EFI_HII_PACKAGE_FORMS << 24);
  Append(List, &Header, 4);
  Append(List, Body.data(), PackageLength - 4);
  uint32_t End = 4 | (EFI_HII_PACKAGE_END << 24);
  Append(List, &End, 4);
  uint32_t ListLength = static_cast<uint32_t>(List.size());
  std::memcpy(List.data() + 16, &ListLength, 4);
  return List;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 3) return 0;
  hiilib::fuzz::UseHeapPool();
  gDatabase.ExportPackageLists = ExportPackageLists;
  gDatabase.UpdatePackageList = UpdatePackageList;
  gHiiDatabase = &gDatabase;
  EFI_FORM_ID FormId = Data[0];
  UINT16 StartNumber = Data[1];
  bool WithEnd = (Data[2] & 1) != 0;
  bool WithGuid = (Data[2] & 2) != 0;
  std::vector<uint8_t> Wrapped;
  gExport = Data + 3;
  gExportSize = Size - 3;
  if ((Data[2] & 4) != 0) {
    Wrapped = WrapInForm(FormId, StartNumber, Data + 3, Size - 3);
    gExport = Wrapped.data();
    gExportSize = Wrapped.size();
  }
  EFI_HII_HANDLE Handle = reinterpret_cast<EFI_HII_HANDLE>(static_cast<uintptr_t>(1));

  EFI_IFR_FORM_SET *Sets = nullptr;
  UINTN SetsSize = 0;
  if (HiiGetFormSetsOfHandle(Handle, &Sets, &SetsSize) == EFI_SUCCESS) {
    volatile uint8_t Last = reinterpret_cast<uint8_t *>(Sets)[SetsSize - 1];
    (void)Last;
    std::free(Sets);
  }

  static const uint8_t kText[] = {EFI_IFR_TEXT_OP, 8, 1, 0, 2, 0, 3, 0};
  VOID *Start = LabelBuffer(StartNumber, kText, sizeof(kText));
  VOID *End = WithEnd ? LabelBuffer(0xFFFF, nullptr, 0) : nullptr;
  HiiUpdateForm(Handle, WithGuid ? &kSet : nullptr, FormId, Start, End);
  HiiFreeOpCodeHandle(Start);
  if (End != nullptr) HiiFreeOpCodeHandle(End);
  return 0;
}

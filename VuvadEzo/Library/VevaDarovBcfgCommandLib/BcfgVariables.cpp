// The variables bcfg reads and writes: names, whole reads, writes with the attributes of load
// options (non-volatile, boot-service and runtime access).
#include "Bcfg.h"

namespace {

// Shared by every write here. The firmware refuses to rewrite an existing variable under different
// attributes.
constexpr UINT32 kBcfgAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace

VOID BcfgRequestInit(BCFG_REQUEST *Request) {
  ZeroMem(Request, sizeof(*Request));
  // Set by name after the zeroing, so the start state does not depend on these enumerators being
  // 0.
  Request->ListKind = BcfgListNone;
  Request->Operation = BcfgOpNone;
}

// Any kind other than BcfgListDriver, BcfgListNone included, gets the boot names.
CONST CHAR16 *BcfgPrefix(BCFG_LIST_KIND ListKind) { return ListKind == BcfgListDriver ? u"Driver" : u"Boot"; }

CONST CHAR16 *BcfgOrderName(BCFG_LIST_KIND ListKind) {
  return ListKind == BcfgListDriver ? u"DriverOrder" : u"BootOrder";
}

// Number 3 in the boot list gives "Boot0003".
VOID BcfgOptionName(CHAR16 (&Name)[BCFG_NAME_LENGTH], BCFG_LIST_KIND ListKind, UINTN OptionNumber) {
  PrintToUnicodeBuffer(Name, sizeof(Name), u"%s%04x", BcfgPrefix(ListKind), (UINT32)OptionNumber);
}

// The caller frees *Value, which is set only on success.
EFI_STATUS BcfgReadVariable(CONST CHAR16 *Name, UINT8 **Value, UINTN *Size) {
  *Value = NULL;
  *Size = 0;
  UINTN Probe = 0;
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, NULL, &Probe, NULL);
  // Asking with size 0 makes an existing variable answer "too small" and put its size in Probe.
  // Any other success is reported as not found.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroedPool(Probe));
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, NULL, &Probe, Buffer);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(Buffer);
    return Status;
  }
  *Value = Buffer;
  *Size = Probe;
  return EFI_SUCCESS;
}

// Size 0 deletes the variable.
EFI_STATUS BcfgWriteVariable(CONST CHAR16 *Name, UINTN Size, CONST VOID *Data) {
  return gRT->SetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, kBcfgAttributes, Size,
                          const_cast<VOID *>(Data));
}

// Errors other than "too small" also count as absent.
BOOLEAN BcfgVariableExists(CONST CHAR16 *Name) {
  UINTN Size = 0;
  return gRT->GetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, NULL, &Size, NULL) ==
         EFI_BUFFER_TOO_SMALL;
}

// bcfg add, addp, addh: a new active option for a file or a handle, under the lowest free number,
// inserted into the order list. An existing option is never overwritten.
#include "Bcfg.h"

namespace {

// Number stays a UINTN, so the search can pass its loop counter without a cast; an empty order
// gives FALSE without touching the pointer.
BOOLEAN InOrder(CONST UINT16 *Order, UINTN OrderCount, UINTN Number) {
  for (UINTN Index = 0; Index < OrderCount; Index++) {
    if (Order[Index] == Number) {
      return TRUE;
    }
  }
  return FALSE;
}

// The lowest number from 0x0000 to 0xFFFE that is not in the order, has no option variable and,
// for boot options, is not BootNext. FALSE when there is none.
BOOLEAN FindFreeNumber(CONST UINT16 *Order, UINTN OrderCount, BCFG_LIST_KIND ListKind, UINT16 *Number) {
  UINT16 BootNext = 0;
  BOOLEAN HasBootNext = FALSE;
  // BootNext names an option by number even when the order does not list it, so a new option must
  // not take that number. A value that is not exactly two bytes long is ignored.
  if (ListKind == BcfgListBoot) {
    UINTN Size = sizeof(BootNext);
    HasBootNext = !EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"BootNext"), &gEfiGlobalVariableGuid, NULL, &Size,
                                              &BootNext)) &&
                  Size == sizeof(BootNext);
  }
  // With 0000 and 0001 in the order, BootNext 0002 and a variable Boot0003 outside the order, the
  // result is 0004.
  for (UINTN Candidate = 0; Candidate < 0xFFFF; Candidate++) {
    // A number in the order is skipped even if its variable is missing, otherwise the order would
    // list it twice. These tests also spare a variable lookup.
    if (InOrder(Order, OrderCount, Candidate) || (HasBootNext && Candidate == BootNext)) {
      continue;
    }
    CHAR16 Name[BCFG_NAME_LENGTH];
    BcfgOptionName(Name, ListKind, Candidate);
    if (!BcfgVariableExists(Name)) {
      *Number = (UINT16)Candidate;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Works in three steps: get the device path, write the option variable under a free number, then
// write the order with that number in it. Position is an index in the order, not an option number.
// Description must not be NULL with a handle either, as its size is taken below; RunOperation
// passes an empty string for a missing one.
SHELL_STATUS BcfgAddOption(UINT32 Position, CONST CHAR16 *FileName, CONST CHAR16 *Description, CONST UINT16 *Order,
                           UINTN OrderCount, BCFG_LIST_KIND ListKind, BOOLEAN UseHandle, BOOLEAN UsePath,
                           UINTN HandleIndex) {
  if ((UseHandle && HandleIndex == 0) || (!UseHandle && (FileName == NULL || Description == NULL))) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;  // owned unless it is a handle's own path
  EFI_DEVICE_PATH_PROTOCOL *OwnPath = NULL;
  if (UseHandle) {
    EFI_HANDLE Handle = IndexToHandle(HandleIndex);
    if (Handle == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_PARAM_INV, gBcfgHiiHandle, u"bcfg", u"Handle Number");
      return SHELL_INVALID_PARAMETER;
    }
    UINTN Relations = BcfgHandleRelationCount(Handle);
    EFI_DEVICE_PATH_PROTOCOL *HandlePath = NULL;
    // A handle without a device path is no error yet: what it means depends on the list, so it is
    // only noted as NULL.
    if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&HandlePath)))) {
      HandlePath = NULL;
    }
    // A boot option needs a handle with relations and a device path. That path still belongs to
    // the handle, so OwnPath stays NULL and the end of the function frees nothing.
    if (ListKind == BcfgListBoot) {
      if (Relations == 0 || HandlePath == NULL) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_HANDLE_NO_PATH, gBcfgHiiHandle, u"bcfg", (UINT32)HandleIndex);
        return SHELL_INVALID_PARAMETER;
      }
      Path = HandlePath;
    } else {
      // The driver list wants the opposite, a handle with neither relations nor a device path; its
      // path is built from the driver's image and must be freed here.
      if (Relations != 0 || HandlePath != NULL) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_PARAM_INV, gBcfgHiiHandle, u"bcfg", u"Handle Number");
        return SHELL_INVALID_PARAMETER;
      }
      if (EFI_ERROR(BcfgDriverImagePath(Handle, &OwnPath))) {
        return SHELL_NOT_FOUND;
      }
      Path = OwnPath;
    }
  } else {
    SHELL_STATUS ShellStatus = BcfgFileDevicePath(FileName, UsePath, &OwnPath);
    if (ShellStatus != SHELL_SUCCESS) {
      return ShellStatus;
    }
    Path = OwnPath;
  }

  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  UINT16 Number = 0;
  CHAR16 Name[BCFG_NAME_LENGTH];
  if (!FindFreeNumber(Order, OrderCount, ListKind, &Number)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_NO_FREE_TARGET, gBcfgHiiHandle, u"bcfg");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_TARGET, gBcfgHiiHandle, (UINT32)Number);
    BcfgOptionName(Name, ListKind, Number);
    UINTN DescriptionSize = StrSize(Description);
    UINTN PathSize = GetDevicePathSize(Path);
    // Four bytes of attributes and two of path length come first. A description "Shell" takes 12
    // bytes with its terminator, so with a 50-byte path the option has 68 bytes and the path
    // starts at byte 18.
    UINTN Size = 6 + DescriptionSize + PathSize;
    UINT8 *Option = static_cast<UINT8 *>(AllocateZeroedPool(Size));
    EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
    // The path length field has 16 bits. A longer path is not written, and Status keeps its error
    // so that the failure is reported below.
    if (Option != NULL && PathSize <= MAX_UINT16) {
      // The other attribute bytes stay zero from the allocation. The path length is stored low
      // byte first: 300 (0x012C) becomes 2C 01.
      Option[0] = LOAD_OPTION_ACTIVE;
      Option[4] = (UINT8)PathSize;
      Option[5] = (UINT8)(PathSize >> 8);
      CopyMem(Option + 6, Description, DescriptionSize);
      CopyMem(Option + 6 + DescriptionSize, Path, PathSize);
      Status = BcfgWriteVariable(Name, Size, Option);
    }
    if (Option != NULL) {
      FreePoolBuffer(Option);
    }
    if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_SET_FAIL, gBcfgHiiHandle, u"bcfg", Name);
      ShellStatus = SHELL_INVALID_PARAMETER;
    }
  }

  if (ShellStatus == SHELL_SUCCESS) {
    UINT16 *NewOrder = static_cast<UINT16 *>(AllocateZeroedPool((OrderCount + 1) * sizeof(UINT16)));
    // A position past the end appends: position 9 in an order of 3 becomes 3.
    UINTN Insert = Position < OrderCount ? Position : OrderCount;
    if (NewOrder == NULL) {
      // An option outside the order would only be found by hand: take it back.
      BcfgWriteVariable(Name, 0, NULL);
      ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_NO_MEM, gBcfgHiiHandle, u"bcfg");
      ShellStatus = SHELL_OUT_OF_RESOURCES;
    } else {
      // Without an order variable Order is NULL and OrderCount 0, so both copies are skipped and
      // the new number is the whole list.
      if (Insert != 0) {
        CopyMem(NewOrder, Order, Insert * sizeof(UINT16));
      }
      NewOrder[Insert] = Number;
      // The entries from Insert on move up by one: order 0000 0001 with number 0005 at position 1
      // becomes 0000 0005 0001.
      if (OrderCount > Insert) {
        CopyMem(NewOrder + Insert + 1, Order + Insert, (OrderCount - Insert) * sizeof(UINT16));
      }
      if (EFI_ERROR(BcfgWriteVariable(BcfgOrderName(ListKind), (OrderCount + 1) * sizeof(UINT16), NewOrder))) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_WRITE_FAIL, gBcfgHiiHandle, u"bcfg", BcfgOrderName(ListKind));
        ShellStatus = SHELL_INVALID_PARAMETER;
      } else {
        // Straight to the console, also when the command's output is redirected.
        ConsolePrint(u"bcfg: Add %s as %x\n", Name, (UINT32)Insert);
      }
      FreePoolBuffer(NewOrder);
    }
  }
  if (OwnPath != NULL) {
    FreePoolBuffer(OwnPath);
  }
  return ShellStatus;
}

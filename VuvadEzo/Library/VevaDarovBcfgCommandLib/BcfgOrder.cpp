// bcfg rm and mv: changes of the order list. rm takes the option out of the order before it
// deletes its variable, so the order never names an option that is gone.
#include "Bcfg.h"

// Each operation edits a fresh copy of the order, writes that copy back as one variable and frees
// it, so the caller's array stays unchanged. Position and From index the order unchecked and must
// be below OrderCount. Removal first requires the option's variable to exist, so a stale entry
// stays in the order.
SHELL_STATUS BcfgRemoveOption(BCFG_LIST_KIND ListKind, CONST UINT16 *Order, UINTN OrderCount, UINT16 Position) {
  CHAR16 Name[BCFG_NAME_LENGTH];
  BcfgOptionName(Name, ListKind, Order[Position]);
  if (!BcfgVariableExists(Name)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_WRITE_FAIL, gBcfgHiiHandle, u"bcfg", Name);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN NewCount = OrderCount - 1;
  // The spare element keeps the allocation size above zero when the last option goes.
  UINT16 *NewOrder = static_cast<UINT16 *>(AllocateZeroedPool((NewCount + 1) * sizeof(UINT16)));
  if (NewOrder == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_WRITE_FAIL, gBcfgHiiHandle, u"bcfg", BcfgOrderName(ListKind));
    return SHELL_INVALID_PARAMETER;
  }
  CopyMem(NewOrder, Order, Position * sizeof(UINT16));
  // With {5, 6, 7} and Position 1, one entry is copied before the gap and one after it, giving {5,
  // 7}.
  CopyMem(NewOrder + Position, Order + Position + 1, (NewCount - Position) * sizeof(UINT16));
  // Removing the last option makes the size 0, which deletes the order variable.
  EFI_STATUS Status = BcfgWriteVariable(BcfgOrderName(ListKind), NewCount * sizeof(UINT16), NewOrder);
  FreePoolBuffer(NewOrder);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_WRITE_FAIL, gBcfgHiiHandle, u"bcfg", BcfgOrderName(ListKind));
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(BcfgWriteVariable(Name, 0, NULL))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_WRITE_FAIL, gBcfgHiiHandle, u"bcfg", Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS BcfgMoveOption(BCFG_LIST_KIND ListKind, CONST UINT16 *Order, UINTN OrderCount, UINT16 From, UINT16 To) {
  UINT16 *NewOrder = static_cast<UINT16 *>(AllocateZeroedPool((OrderCount + 1) * sizeof(UINT16)));
  if (NewOrder == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CopyMem(NewOrder, Order, OrderCount * sizeof(UINT16));
  // A To past the end means the last position.
  UINTN Target = To < OrderCount ? To : (OrderCount == 0 ? 0 : OrderCount - 1);
  UINT16 Moved = NewOrder[From];
  // Take the entry out, then put it in at Target.
  CopyMem(NewOrder + From, NewOrder + From + 1, (OrderCount - From - 1) * sizeof(UINT16));
  // Moving 0 to 2 in {5, 6, 7} leaves nothing to shift here and gives {6, 7, 5}. The ranges
  // overlap, which CopyMem allows.
  CopyMem(NewOrder + Target + 1, NewOrder + Target, (OrderCount - 1 - Target) * sizeof(UINT16));
  NewOrder[Target] = Moved;
  EFI_STATUS Status = BcfgWriteVariable(BcfgOrderName(ListKind), OrderCount * sizeof(UINT16), NewOrder);
  FreePoolBuffer(NewOrder);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_BCFG_WRITE_FAIL, gBcfgHiiHandle, u"bcfg", BcfgOrderName(ListKind));
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// The boot maintenance pages made at run time: the frame every page gets and each page's
// questions between its two labels. Every question stores in the "BmmData" buffer store; the
// form-data arrays hold 100 entries, so every page shows at most the first 100 of its menu.
#include "BootMaintenanceManager.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Start of the text sent to a form: a label, then the questions. It is shared by the page builders
// here, so two pages can't be built at once. NewStartBuffer throws the old contents away, and
// UpdateForm sends whatever has been added since.
VOID *mStartOpCodeHandle = NULL;
// Holds just the end label, written once by BmmInitUpdateData and reused for each update of a
// form.
VOID *mEndOpCodeHandle = NULL;

namespace {

// The opcodes name their storage by this number, so it must be the id under which the form set
// declares the "BmmData" store.
constexpr EFI_VARSTORE_ID kBmmVarStoreId = 0x1000;
constexpr EFI_QUESTION_ID kGoBackQuestionId = 0x1001;
// In characters, without the terminator. Two 32-bit numbers with a sign take 11 characters each,
// so with " x " between them a mode's text needs at most 25.
constexpr UINTN kModeTextLength = 50;

// A fresh start buffer holding only the start label of Page.
VOID NewStartBuffer(UINT16 Page) {
  // Opcodes can only be appended to a handle, so emptying the buffer means freeing it and
  // allocating another. The NULL test covers a call after BmmFreeUpdateData.
  if (mStartOpCodeHandle != NULL) {
    HiiFreeOpCodeHandle(mStartOpCodeHandle);
  }
  mStartOpCodeHandle = HiiAllocateOpCodeHandle();
  ASSERT(mStartOpCodeHandle != NULL);
  // The page's number serves as its label number too. HiiUpdateForm looks for this label in the
  // form and replaces what stands between it and the end label.
  HiiCreateLabelOpCode(mStartOpCodeHandle, Page);
}

// Sends the collected opcodes to one form. Page must be the number that was given to
// NewStartBuffer, as otherwise the label in the buffer is not the one in the form. The buffer
// stays allocated afterwards, until the next NewStartBuffer or BmmFreeUpdateData.
VOID UpdateForm(BMM_CALLBACK_DATA *CallbackData, EFI_FORM_ID Page) {
  HiiUpdateForm(CallbackData->BmmHiiHandle, &mBootMaintenanceGuid, Page, mStartOpCodeHandle, mEndOpCodeHandle);
}

// Question opcodes carry a 16-bit offset into the store, so the offset passed in must be below
// 0x10000; the cast drops higher bits without a check.
UINT16 FieldOffset(UINTN Offset) { return (UINT16)Offset; }

// A one-of of a COM attribute table: value = index, the option of Default marked as default.
template <UINTN N>
VOID CreateComOneOf(UINTN Port, EFI_QUESTION_ID Base, UINTN Offset, EFI_STRING_ID Prompt,
                    CONST BMM_COM_ATTR (&Table)[N], UINT64 Default) {
  VOID *Options = HiiAllocateOpCodeHandle();
  ASSERT(Options != NULL);
  if (Options == NULL) {
    return;
  }
  // The stored value is the position in Table and not the rate or bit count itself, because the
  // form field is one byte: 115200 would not fit, its index does. Reordering a table therefore
  // changes what a stored value means.
  for (UINTN Index = 0; Index < N; Index++) {
    HiiCreateOneOfOptionOpCode(Options, Table[Index].StringToken,
                               Table[Index].Value == Default ? EFI_IFR_OPTION_DEFAULT : 0, EFI_IFR_TYPE_NUM_SIZE_8,
                               Index);
  }
  // Each port has its own question id and its own byte, both found by adding Port to a base. Port
  // 2, for example, uses Base + 2 and the byte at Offset + 2.
  HiiCreateOneOfOpCode(mStartOpCodeHandle, (EFI_QUESTION_ID)(Base + Port), kBmmVarStoreId,
                       FieldOffset(Offset + Port), Prompt, Prompt, EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1,
                       Options, NULL);
  // The options were copied into the start buffer by the call above, so the temporary handle can
  // go.
  HiiFreeOpCodeHandle(Options);
}

// A one-of of string ids with values 0, 1, ...; the first option is the default.
VOID CreateIndexOneOf(UINTN Port, EFI_QUESTION_ID Base, UINTN Offset, EFI_STRING_ID Prompt,
                      CONST EFI_STRING_ID *Strings, UINTN Count) {
  VOID *Options = HiiAllocateOpCodeHandle();
  ASSERT(Options != NULL);
  if (Options == NULL) {
    return;
  }
  // Strings must hold at least Count ids; unlike the table version above, the length is not taken
  // from the array's type.
  for (UINTN Index = 0; Index < Count; Index++) {
    HiiCreateOneOfOptionOpCode(Options, Strings[Index], Index == 0 ? EFI_IFR_OPTION_DEFAULT : 0,
                               EFI_IFR_TYPE_NUM_SIZE_8, Index);
  }
  HiiCreateOneOfOpCode(mStartOpCodeHandle, (EFI_QUESTION_ID)(Base + Port), kBmmVarStoreId,
                       FieldOffset(Offset + Port), Prompt, Prompt, EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1,
                       Options, NULL);
  HiiFreeOpCodeHandle(Options);
}

// The delete page of an option menu: one check box per entry (legacy boot options skipped).
VOID UpdateDeletePage(BMM_CALLBACK_DATA *CallbackData, BMM_MENU_OPTION *Menu, UINT8 *Del, UINT8 *SavedDel,
                      CONST UINT8 *DelMark, EFI_QUESTION_ID QuestionBase, UINTN OffsetBase, BOOLEAN SkipLegacy) {
  CallbackData->PageHasCommit = TRUE;
  // Comes after PageHasCommit is set, because the start of the page reads that flag to decide on
  // the link to the main form.
  BmmUpdatePageStart(CallbackData);
  UINTN Index = 0;
  // Index counts menu positions and moves on for skipped entries too, so a box's number is the
  // entry's place in the menu. With a legacy option at position 1 of three, the boxes are 0 and 2.
  for (LIST_LINK *Link = GetFirstNode(&Menu->Head); !IsHeadNode(&Menu->Head, Link) && Index < BMM_MAX_MENU_ENTRIES;
       Link = GetNextNode(&Menu->Head, Link), Index++) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryFromLink(Link);
    auto *Load = static_cast<BMM_LOAD_CONTEXT *>(Entry->VariableContext);
    // The skipped entry keeps its Deleted flag and its form data untouched, as the resets below
    // are not reached for it.
    if (SkipLegacy && Load->IsLegacy) {
      continue;
    }
    // Opening the page drops a deletion mark left on the entry; DeleteOptions in Variable.cpp acts
    // on this flag.
    Load->Deleted = FALSE;
    // A set box without its mark is a leftover and no current choice. Both copies are cleared
    // together so that the reset does not show up as a difference between the form data and the
    // saved data.
    if (Del[Index] != 0 && DelMark[Index] == 0) {
      Del[Index] = 0;
      SavedDel[Index] = 0;
    }
    HiiCreateCheckBoxOpCode(mStartOpCodeHandle, (EFI_QUESTION_ID)(QuestionBase + Index), kBmmVarStoreId,
                            FieldOffset(OffsetBase + Index), Entry->DisplayStringToken, Entry->HelpStringToken,
                            EFI_IFR_FLAG_CALLBACK, 0, NULL);
  }
  BmmUpdatePageEnd(CallbackData);
}

}  // namespace

// Call this before the first page is built and pair it with BmmFreeUpdateData. The start buffer
// gets no label yet, since that depends on the page; the end buffer is complete after this call.
VOID BmmInitUpdateData(VOID) {
  mStartOpCodeHandle = HiiAllocateOpCodeHandle();
  ASSERT(mStartOpCodeHandle != NULL);
  mEndOpCodeHandle = HiiAllocateOpCodeHandle();
  ASSERT(mEndOpCodeHandle != NULL);
  if (mEndOpCodeHandle != NULL) {
    HiiCreateLabelOpCode(mEndOpCodeHandle, LABEL_END);
  }
}

// Both pointers go back to NULL after the free, so a second call does nothing and NewStartBuffer
// does not free the same handle twice.
VOID BmmFreeUpdateData(VOID) {
  if (mStartOpCodeHandle != NULL) {
    HiiFreeOpCodeHandle(mStartOpCodeHandle);
    mStartOpCodeHandle = NULL;
  }
  if (mEndOpCodeHandle != NULL) {
    HiiFreeOpCodeHandle(mEndOpCodeHandle);
    mEndOpCodeHandle = NULL;
  }
}

// Opens a page: set CurrentPage and PageHasCommit first, then call this, add the questions, and
// finish with BmmUpdatePageEnd. Until that last call the form on display is unchanged.
VOID BmmUpdatePageStart(BMM_CALLBACK_DATA *CallbackData) {
  NewStartBuffer(CallbackData->CurrentPage);
  // A page with something to commit gets no direct link back; it is left through the save or
  // discard action that BmmUpdatePageEnd adds.
  if (!CallbackData->PageHasCommit) {
    HiiCreateGotoOpCode(mStartOpCodeHandle, FORM_MAIN, STR_FORM_GOTO_MAIN, STR_FORM_GOTO_MAIN, 0, kGoBackQuestionId);
  }
}

// Closes the page and sends it. PageHasCommit must not change between start and end, as the two
// calls decide from it which exits the page has.
VOID BmmUpdatePageEnd(BMM_CALLBACK_DATA *CallbackData) {
  // The empty subtitle puts a blank line between the questions and the exits. The discard action
  // below is added in either case.
  if (CallbackData->PageHasCommit) {
    HiiCreateSubTitleOpCode(mStartOpCodeHandle, STR_NULL_STRING, 0, 0, 0);
    HiiCreateActionOpCode(mStartOpCodeHandle, KEY_VALUE_SAVE_AND_EXIT, STR_SAVE_AND_EXIT, STR_NULL_STRING,
                          EFI_IFR_FLAG_CALLBACK, 0);
  }
  HiiCreateActionOpCode(mStartOpCodeHandle, KEY_VALUE_NO_SAVE_AND_EXIT, STR_NO_SAVE_AND_EXIT, STR_NULL_STRING,
                        EFI_IFR_FLAG_CALLBACK, 0);
  UpdateForm(CallbackData, CallbackData->CurrentPage);
}

// Empties a form by sending a start label with no questions after it. The buffer is then left
// holding that label, and BmmUpdatePageStart replaces it before a page is built.
VOID BmmCleanUpPage(UINT16 LabelId, BMM_CALLBACK_DATA *CallbackData) {
  NewStartBuffer(LabelId);
  UpdateForm(CallbackData, LabelId);
}

// Picks the menu that belongs to the page and lets the order or console builder fill it. A page
// number without a case ends up emptied and nothing more.
VOID BmmUpdatePageBody(UINT16 UpdatePageId, BMM_CALLBACK_DATA *CallbackData) {
  // This empties the form UpdatePageId, while the builders below send their result to CurrentPage.
  // The two must be the same number for the questions to land in the form just emptied.
  BmmCleanUpPage(UpdatePageId, CallbackData);
  switch (UpdatePageId) {
    case FORM_BOOT_CHG:
      BmmUpdateOrderPage(UpdatePageId, &BootOptionMenu, CallbackData);
      break;
    case FORM_DRV_CHG:
      BmmUpdateOrderPage(UpdatePageId, &DriverOptionMenu, CallbackData);
      break;
    case FORM_CON_IN:
      BmmUpdateConsolePage(UpdatePageId, &ConsoleInpMenu, CallbackData);
      break;
    case FORM_CON_OUT:
      BmmUpdateConsolePage(UpdatePageId, &ConsoleOutMenu, CallbackData);
      break;
    case FORM_CON_ERR:
      BmmUpdateConsolePage(UpdatePageId, &ConsoleErrMenu, CallbackData);
      break;
    default:
      break;
  }
}

// A menu longer than the form data's places shows its first BMM_MAX_MENU_ENTRIES entries.
VOID BmmUpdateBootDelPage(BMM_CALLBACK_DATA *CallbackData) {
  UpdateDeletePage(CallbackData, &BootOptionMenu, CallbackData->BmmFakeNvData.BootOptionDel,
                   CallbackData->SavedNvData.BootOptionDel, CallbackData->BmmFakeNvData.BootOptionDelMark,
                   BOOT_OPTION_DEL_QUESTION_ID, BMM_DATA_BootOptionDel_OFFSET, TRUE);
}

// Driver options have no legacy kind to leave out, so SkipLegacy is FALSE and each of the listed
// entries gets a box.
VOID BmmUpdateDrvDelPage(BMM_CALLBACK_DATA *CallbackData) {
  UpdateDeletePage(CallbackData, &DriverOptionMenu, CallbackData->BmmFakeNvData.DriverOptionDel,
                   CallbackData->SavedNvData.DriverOptionDel, CallbackData->BmmFakeNvData.DriverOptionDelMark,
                   DRIVER_OPTION_DEL_QUESTION_ID, BMM_DATA_DriverOptionDel_OFFSET, FALSE);
}

// Builds the ordered list of the boot or driver options. OptionMenu must match the page:
// FORM_BOOT_CHG goes with the boot menu, and any other number is treated as the driver page.
VOID BmmUpdateOrderPage(UINT16 UpdatePageId, BMM_MENU_OPTION *OptionMenu, BMM_CALLBACK_DATA *CallbackData) {
  CallbackData->PageHasCommit = TRUE;
  BmmUpdatePageStart(CallbackData);
  BMM_FAKE_NV_DATA *Data = &CallbackData->BmmFakeNvData;
  UINT32 *Order;
  EFI_QUESTION_ID QuestionId;
  UINTN Offset;
  if (UpdatePageId == FORM_BOOT_CHG) {
    Order = Data->BootOptionOrder;
    QuestionId = BOOT_ORDER_QUESTION_ID;
    Offset = BMM_DATA_BootOptionOrder_OFFSET;
    // Equal copies mean the user has no unsaved order, so the list is filled again from the
    // current options. If they differ, the pending order is kept; refilling would throw the user's
    // changes away.
    if (CompareMem(Order, CallbackData->SavedNvData.BootOptionOrder, sizeof(Data->BootOptionOrder)) == 0) {
      BmmFillBootOptionOrder(CallbackData);
    }
  } else {
    Order = Data->DriverOptionOrder;
    QuestionId = DRIVER_ORDER_QUESTION_ID;
    Offset = BMM_DATA_DriverOptionOrder_OFFSET;
    if (CompareMem(Order, CallbackData->SavedNvData.DriverOptionOrder, sizeof(Data->DriverOptionOrder)) == 0) {
      BmmFillDriverOptionOrder(CallbackData);
    }
  }
  VOID *Options = HiiAllocateOpCodeHandle();
  ASSERT(Options != NULL);
  if (Options != NULL) {
    // Order is a list of option numbers plus one, closed by the first 0 or by the end of the
    // array. Adding one lets option 0 be listed: it is stored as 1 and can't be taken for the end.
    for (UINTN Index = 0; Index < BMM_MAX_MENU_ENTRIES && Order[Index] != 0; Index++) {
      // Options are added in the order of the form data and not of the menu. For Order 4, 1, 0 the
      // menu is searched for option 3, then for option 0. A number with no entry in the menu is
      // passed over.
      for (LIST_LINK *Link = GetFirstNode(&OptionMenu->Head); !IsHeadNode(&OptionMenu->Head, Link);
           Link = GetNextNode(&OptionMenu->Head, Link)) {
        BMM_MENU_ENTRY *Entry = BmmMenuEntryFromLink(Link);
        if (Entry->OptionNumber + 1 == Order[Index]) {
          // The value has to be 32 bits wide: option 0xFFFF plus one is 0x10000, which 16 bits
          // can't hold.
          HiiCreateOneOfOptionOpCode(Options, Entry->DisplayStringToken, 0, EFI_IFR_TYPE_NUM_SIZE_32,
                                     Entry->OptionNumber + 1);
          break;
        }
      }
    }
    // With an empty menu there is nothing to order, so the page gets its exits but no list.
    if (OptionMenu->MenuNumber > 0) {
      HiiCreateOrderedListOpCode(mStartOpCodeHandle, QuestionId, kBmmVarStoreId, FieldOffset(Offset), STR_CHANGE_ORDER,
                                 STR_CHANGE_ORDER, 0, 0, EFI_IFR_TYPE_NUM_SIZE_32, (UINT8)BMM_MAX_MENU_ENTRIES,
                                 Options, NULL);
    }
    HiiFreeOpCodeHandle(Options);
  }
  BmmUpdatePageEnd(CallbackData);
}

// Builds the check boxes of one console page and sets their form data to the current state. Check,
// QuestionBase and OffsetBase are chosen together and must describe the same array, since box n is
// question QuestionBase + n and byte OffsetBase + n.
VOID BmmUpdateConsolePage(UINT16 UpdatePageId, BMM_MENU_OPTION *ConsoleMenu, BMM_CALLBACK_DATA *CallbackData) {
  UINT8 *Check;
  EFI_QUESTION_ID QuestionBase;
  UINTN OffsetBase;
  switch (UpdatePageId) {
    case FORM_CON_IN:
      Check = CallbackData->BmmFakeNvData.ConInCheck;
      QuestionBase = CON_IN_CHECK_QUESTION_ID;
      OffsetBase = BMM_DATA_ConInCheck_OFFSET;
      break;
    case FORM_CON_OUT:
      Check = CallbackData->BmmFakeNvData.ConOutCheck;
      QuestionBase = CON_OUT_CHECK_QUESTION_ID;
      OffsetBase = BMM_DATA_ConOutCheck_OFFSET;
      break;
    case FORM_CON_ERR:
      Check = CallbackData->BmmFakeNvData.ErrOutCheck;
      QuestionBase = CON_ERR_CHECK_QUESTION_ID;
      OffsetBase = BMM_DATA_ErrOutCheck_OFFSET;
      break;
    default:
      ASSERT(FALSE);
      return;
  }
  CallbackData->PageHasCommit = TRUE;
  BmmUpdatePageStart(CallbackData);
  // Console devices first, then the terminals; the page stops at 100 check boxes.
  UINTN Shown = 0;
  // Shown runs on through both loops, so a box number is a place in the joined list: with three
  // devices and two terminals, boxes 0 to 2 are devices and 3 to 4 are terminals. Code that maps a
  // box back to its entry has to count the same way.
  for (LIST_LINK *Link = GetFirstNode(&ConsoleMenu->Head);
       !IsHeadNode(&ConsoleMenu->Head, Link) && Shown < BMM_MAX_MENU_ENTRIES && Shown < ConsoleMenu->MenuNumber;
       Link = GetNextNode(&ConsoleMenu->Head, Link)) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryFromLink(Link);
    UINT8 Value = static_cast<BMM_CONSOLE_CONTEXT *>(Entry->VariableContext)->IsActive ? 1 : 0;
    // The form data is overwritten from the menu each time the page is built, and the default flag
    // of the box follows the same value, so the two agree.
    Check[Shown] = Value;
    HiiCreateCheckBoxOpCode(mStartOpCodeHandle, (EFI_QUESTION_ID)(QuestionBase + Shown), kBmmVarStoreId,
                            FieldOffset(OffsetBase + Shown), Entry->DisplayStringToken, Entry->HelpStringToken,
                            EFI_IFR_FLAG_CALLBACK, Value != 0 ? EFI_IFR_CHECKBOX_DEFAULT : 0, NULL);
    Shown++;
  }
  for (LIST_LINK *Link = GetFirstNode(&TerminalMenu.Head);
       !IsHeadNode(&TerminalMenu.Head, Link) && Shown < BMM_MAX_MENU_ENTRIES; Link = GetNextNode(&TerminalMenu.Head, Link)) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryFromLink(Link);
    auto *Terminal = static_cast<BMM_TERMINAL_CONTEXT *>(Entry->VariableContext);
    // The switch above has returned for other pages, so the last arm can only mean FORM_CON_ERR.
    // One terminal may be a member of several consoles, with a separate flag for each.
    BOOLEAN Member = UpdatePageId == FORM_CON_IN    ? Terminal->IsConIn
                     : UpdatePageId == FORM_CON_OUT ? Terminal->IsConOut
                                                    : Terminal->IsStdErr;
    UINT8 Value = Member ? 1 : 0;
    Check[Shown] = Value;
    HiiCreateCheckBoxOpCode(mStartOpCodeHandle, (EFI_QUESTION_ID)(QuestionBase + Shown), kBmmVarStoreId,
                            FieldOffset(OffsetBase + Shown), Entry->DisplayStringToken, Entry->HelpStringToken,
                            EFI_IFR_FLAG_CALLBACK, Value != 0 ? EFI_IFR_CHECKBOX_DEFAULT : 0, NULL);
    Shown++;
  }
  BmmUpdatePageEnd(CallbackData);
}

// Offers the text modes the console output accepts. It passes over the modes twice: once to count
// the valid ones and size the token array, then again to make the options.
VOID BmmUpdateConModePage(BMM_CALLBACK_DATA *CallbackData) {
  CallbackData->PageHasCommit = TRUE;
  BmmUpdatePageStart(CallbackData);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // MaxMode is a signed number in the protocol, so it is tested for being above zero before the
  // cast. A missing console or mode record gives 0, and the loops then never touch Out.
  UINTN MaxMode = (Out != NULL && Out->Mode != NULL && Out->Mode->MaxMode > 0) ? (UINTN)Out->Mode->MaxMode : 0;
  UINTN ValidModes = 0;
  for (UINTN Mode = 0; Mode < MaxMode; Mode++) {
    UINTN Columns = 0, Rows = 0;
    // Mode numbers may have gaps, because a console can refuse a number below MaxMode. Such modes
    // are neither counted here nor offered below.
    if (!EFI_ERROR(Out->QueryMode(Out, Mode, &Columns, &Rows))) {
      ValidModes++;
    }
  }
  if (ValidModes == 0) {
    return;  // nothing to offer: the form stays as it was
  }
  VOID *Options = HiiAllocateOpCodeHandle();
  ASSERT(Options != NULL);
  // One token for each valid mode. ValidModes is at least 1 here, so the size is never zero.
  auto *Tokens = static_cast<EFI_STRING_ID *>(AllocateZeroedPool(sizeof(EFI_STRING_ID) * ValidModes));
  ASSERT(Tokens != NULL);
  if (Options == NULL || Tokens == NULL) {
    if (Options != NULL) {
      HiiFreeOpCodeHandle(Options);
    }
    BmmFreePool(Tokens);
    return;
  }
  // Comes before the options are made, since the loop compares each mode with TextModeIndex to
  // choose the default.
  BmmGetConsoleOutMode(CallbackData);
  UINTN Made = 0;
  // The bound on Made protects Tokens: should the console accept more modes now than in the first
  // pass, the extra ones are left out and nothing is written past the array.
  for (UINTN Mode = 0; Mode < MaxMode && Made < ValidModes; Mode++) {
    UINTN Columns = 0, Rows = 0;
    if (EFI_ERROR(Out->QueryMode(Out, Mode, &Columns, &Rows))) {
      continue;
    }
    CHAR16 Text[kModeTextLength + 1];
    // The size is in bytes here, not characters. A mode of 80 columns and 25 rows reads "80 x 25".
    PrintToUnicodeBuffer(Text, sizeof(Text), u"%d x %d", (INT32)Columns, (INT32)Rows);
    Tokens[Made] = HiiSetString(CallbackData->BmmHiiHandle, 0, Text, NULL);
    // The option's value is the mode number and not its place in the list. If mode 1 of 0 to 3 is
    // refused, the values are 0, 2 and 3, and a stored value can be handed straight to QueryMode.
    HiiCreateOneOfOptionOpCode(Options, Tokens[Made],
                               Mode == CallbackData->BmmFakeNvData.TextModeIndex ? EFI_IFR_OPTION_DEFAULT : 0,
                               EFI_IFR_TYPE_NUM_SIZE_16, Mode);
    Made++;
  }
  // This question has no callback flag; it asks for a reset instead. Its field is two bytes wide,
  // matching the 16-bit option values.
  HiiCreateOneOfOpCode(mStartOpCodeHandle, CON_MODE_QUESTION_ID, kBmmVarStoreId,
                       FieldOffset(BMM_DATA_TextModeIndex_OFFSET), STR_CON_MODE_SETUP, STR_CON_MODE_SETUP,
                       EFI_IFR_FLAG_RESET_REQUIRED, EFI_IFR_NUMERIC_SIZE_2, Options, NULL);
  HiiFreeOpCodeHandle(Options);
  FreePoolBuffer(Tokens);
  BmmUpdatePageEnd(CallbackData);
}

// Lists the terminals as links to one shared setup form. The links differ in their question ids
// alone, so the id tells which terminal was picked: base + 0 is the first in the menu.
VOID BmmUpdateTerminalPage(BMM_CALLBACK_DATA *CallbackData) {
  CallbackData->PageHasCommit = TRUE;
  BmmUpdatePageStart(CallbackData);
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(&TerminalMenu.Head);
       !IsHeadNode(&TerminalMenu.Head, Link) && Index < BMM_MAX_MENU_ENTRIES;
       Link = GetNextNode(&TerminalMenu.Head, Link), Index++) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryFromLink(Link);
    HiiCreateGotoOpCode(mStartOpCodeHandle, FORM_CON_COM_SETUP, Entry->DisplayStringToken, STR_NULL_STRING,
                        EFI_IFR_FLAG_CALLBACK, (EFI_QUESTION_ID)(COM_ATTRIBUTE_QUESTION_BASE + Index));
  }
  BmmUpdatePageEnd(CallbackData);
}

// Builds the settings page of the terminal at CurrentComPort, which has to be set beforehand. That
// position also picks the byte in each COM array of the form data.
VOID BmmUpdateTerminalAttributesPage(BMM_CALLBACK_DATA *CallbackData) {
  CallbackData->PageHasCommit = TRUE;
  UINTN Port = CallbackData->CurrentComPort;
  // Port must lie inside the form arrays and name an entry of the menu. The test stands before
  // BmmUpdatePageStart, so a refused port leaves the start buffer alone as well.
  if (Port >= BMM_MAX_MENU_ENTRIES || Port >= TerminalMenu.MenuNumber || BmmGetMenuEntry(&TerminalMenu, Port) == NULL) {
    return;  // no terminal at that position: the page stays as it was
  }
  BmmUpdatePageStart(CallbackData);
  // The last argument is compared with the Value column of the table, so the default is given as a
  // real rate, 115200, and not as an index. If no row had that value, no option would be marked.
  CreateComOneOf(Port, COM_BAUD_RATE_QUESTION_ID, BMM_DATA_COMBaudRate_OFFSET, STR_COM_BAUD_RATE, BaudRateList, 115200);
  CreateComOneOf(Port, COM_DATA_RATE_QUESTION_ID, BMM_DATA_COMDataRate_OFFSET, STR_COM_DATA_BITS, DataBitsList, 8);
  CreateComOneOf(Port, COM_PARITY_QUESTION_ID, BMM_DATA_COMParity_OFFSET, STR_COM_PARITY, ParityList, NoParity);
  CreateComOneOf(Port, COM_STOP_BITS_QUESTION_ID, BMM_DATA_COMStopBits_OFFSET, STR_COM_STOP_BITS, StopBitsList,
                 OneStopBit);
  static constexpr EFI_STRING_ID kTerminalTypes[] = {STR_COM_TYPE_0, STR_COM_TYPE_1, STR_COM_TYPE_2, STR_COM_TYPE_3,
                                                     STR_COM_TYPE_4};
  // The array must have BMM_TERMINAL_TYPE_COUNT strings. Their order matters too: the stored value
  // is the index, and TerminalTypeGuid in Variable.cpp is indexed by terminal type.
  CreateIndexOneOf(Port, COM_TERMINAL_QUESTION_ID, BMM_DATA_COMTerminalType_OFFSET, STR_COM_TERMI_TYPE, kTerminalTypes,
                   BMM_TERMINAL_TYPE_COUNT);
  static constexpr EFI_STRING_ID kFlowControl[] = {STR_NONE_FLOW_CONTROL, STR_HARDWARE_FLOW_CONTROL};
  CreateIndexOneOf(Port, COM_FLOWCONTROL_QUESTION_ID, BMM_DATA_COMFlowControl_OFFSET, STR_COM_FLOW_CONTROL,
                   kFlowControl, 2);
  BmmUpdatePageEnd(CallbackData);
}

// Lists the driver handles as links to the description form. Nothing is stored here, so
// PageHasCommit is FALSE: the page gets the link to the main form and no save action.
VOID BmmUpdateDrvAddHandlePage(BMM_CALLBACK_DATA *CallbackData) {
  CallbackData->PageHasCommit = FALSE;
  BmmUpdatePageStart(CallbackData);
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(&DriverHandleMenu.Head); !IsHeadNode(&DriverHandleMenu.Head, Link);
       Link = GetNextNode(&DriverHandleMenu.Head, Link), Index++) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryFromLink(Link);
    if (Index >= 0x1000) {
      break;  // the goto ids 0x7000-0x7FFF
    }
    HiiCreateGotoOpCode(mStartOpCodeHandle, FORM_DRV_ADD_HANDLE_DESC, Entry->DisplayStringToken, STR_NULL_STRING,
                        EFI_IFR_FLAG_CALLBACK, (EFI_QUESTION_ID)(HANDLE_QUESTION_BASE + Index));
  }
  BmmUpdatePageEnd(CallbackData);
}

// Builds the form for a new driver option of the handle chosen before. The active and reconnect
// fields are set to fixed values on each opening, so an earlier choice does not carry over.
VOID BmmUpdateDriverAddHandleDescPage(BMM_CALLBACK_DATA *CallbackData) {
  CallbackData->BmmFakeNvData.HandleDriverActive = 1;
  CallbackData->BmmFakeNvData.HandleDriverReconnect = 0;
  CallbackData->PageHasCommit = TRUE;
  BmmUpdatePageStart(CallbackData);
  // May be NULL when no handle is pending; the title is then the empty string token and the
  // questions still appear.
  BMM_MENU_ENTRY *Entry = CallbackData->PendingMenuEntry;
  HiiCreateSubTitleOpCode(mStartOpCodeHandle, Entry != NULL ? Entry->DisplayStringToken : STR_NULL_STRING, 0, 0, 0);
  // The input must have between 6 and 75 characters, and the same limits apply to the optional
  // data below.
  HiiCreateStringOpCode(mStartOpCodeHandle, HANDLE_DESCRIPTION_QUESTION_ID, kBmmVarStoreId,
                        FieldOffset(BMM_DATA_HandleDriverDescription_OFFSET), STR_LOAD_OPTION_DESC, STR_NULL_STRING,
                        0, 0, 6, 75, NULL);
  HiiCreateCheckBoxOpCode(mStartOpCodeHandle, HANDLE_RECONNECT_QUESTION_ID, kBmmVarStoreId,
                          FieldOffset(BMM_DATA_HandleDriverReconnect_OFFSET), STR_LOAD_OPTION_FORCE_RECON,
                          STR_LOAD_OPTION_FORCE_RECON, 0, 0, NULL);
  HiiCreateStringOpCode(mStartOpCodeHandle, HANDLE_OPTIONAL_DATA_QUESTION_ID, kBmmVarStoreId,
                        FieldOffset(BMM_DATA_HandleDriverOptionalData_OFFSET), STR_OPTIONAL_DATA, STR_NULL_STRING, 0,
                        0, 6, 75, NULL);
  BmmUpdatePageEnd(CallbackData);
}

// Puts the chosen file's name as a title on the add-option form and clears the fields of an
// untouched form. It works with FormId and not CurrentPage, and it adds no exits of its own.
VOID BmmUpdateOptionDescriptionPage(BMM_CALLBACK_DATA *CallbackData, EFI_FORM_ID FormId,
                                    EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  CHAR16 *Name = DevicePath != NULL ? BmmFileNameFromDevicePath(DevicePath) : NULL;
  EFI_STRING_ID NameToken = STR_NULL_STRING;
  if (Name != NULL && Name[0] != 0) {
    // Passing 0 asks for a new string id. The text is stored in the HII database, so Name can be
    // freed right after.
    NameToken = HiiSetString(CallbackData->BmmHiiHandle, 0, Name, NULL);
  }
  BmmFreePool(Name);
  ASSERT(NameToken != 0);
  BMM_FAKE_NV_DATA *Data = &CallbackData->BmmFakeNvData;
  BMM_FAKE_NV_DATA *Saved = &CallbackData->SavedNvData;
  // Text the user has already typed is kept: the fields are cleared only while the changed flag is
  // 0. The form data and the saved copy are zeroed together so that clearing does not count as a
  // change.
  if (FormId == FORM_BOOT_ADD_DESCRIPTION && Data->NewBootChanged == 0) {
    ZeroMem(Data->NewBootOptionalData, sizeof(Data->NewBootOptionalData));
    ZeroMem(Data->NewBootDescription, sizeof(Data->NewBootDescription));
    ZeroMem(Saved->NewBootOptionalData, sizeof(Saved->NewBootOptionalData));
    ZeroMem(Saved->NewBootDescription, sizeof(Saved->NewBootDescription));
  } else if (FormId == FORM_DRV_ADD_FILE && Data->NewDriverChanged == 0) {
    ZeroMem(Data->NewDriverOptionalData, sizeof(Data->NewDriverOptionalData));
    ZeroMem(Data->NewDriverDescription, sizeof(Data->NewDriverDescription));
    ZeroMem(Saved->NewDriverOptionalData, sizeof(Saved->NewDriverOptionalData));
    ZeroMem(Saved->NewDriverDescription, sizeof(Saved->NewDriverDescription));
  }
  NewStartBuffer(FormId);
  HiiCreateSubTitleOpCode(mStartOpCodeHandle, NameToken, 0, 0, 0);
  HiiUpdateForm(CallbackData->BmmHiiHandle, &mBootMaintenanceGuid, FormId, mStartOpCodeHandle, mEndOpCodeHandle);
}

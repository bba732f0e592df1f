// The boot maintenance manager's form set: the library constructor and destructor, the form data
// "BmmData" and its configuration access (extract, commit in a fixed order, callbacks with page
// tracking).
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/SetupConsoleModeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <PlatformPcdTokens.h>
#include <Protocol/HiiConfigRouting.h>


CHAR16 *BmmDevicePathText(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == NULL) {
    // The constructor's zero-filled records and callers with no path reach this with NULL, so the
    // check comes before the conversion. The returned text is pool memory that the caller frees,
    // as BmmFileNameFromDevicePath does.
    return NULL;
  }
  return DevicePathToText(DevicePath, FALSE, TRUE);
}

CHAR16 *BmmFileNameFromDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  CHAR16 *Text = BmmDevicePathText(DevicePath);
  if (Text == NULL) {
    return NULL;
  }
  // The name starts after the last '\'; the text's first character is never part of it.
  CONST CHAR16 *Name = Text[0] == u'\0' ? Text : Text + 1;
  // Name moves forward at each backslash, so the last one wins: "\EFI\BOOT\BOOTX64.EFI" yields
  // "BOOTX64.EFI". A text ending in a backslash yields an empty name. The loop reads Name once, as
  // its starting point, so moving Name inside it does not disturb At.
  for (CONST CHAR16 *At = Name; *At != u'\0'; At++) {
    if (*At == u'\\') {
      Name = At + 1;
    }
  }
  // Name points into Text, so the copy has to be made before Text is freed. StrSize counts the
  // terminator, which keeps even an empty name a valid string.
  CHAR16 *FileName = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Name), Name));
  FreePoolBuffer(Text);
  return FileName;
}

EFI_STRING BmmFindOffsetInConfig(CONST CHAR16 *Configuration, UINTN Offset) {
  // The size is in bytes: 8 prefix characters of 2 bytes make 16, and 10 more hold four digits and
  // the terminator, 26 bytes or 13 characters in all. Four digits are enough because the form data
  // is 3576 (0xDF8) bytes long.
  constexpr UINTN SearchSize = (sizeof("&OFFSET=") - 1) * 2 + 10;
  CHAR16 Search[SearchSize / sizeof(CHAR16)];
  PrintToUnicodeBuffer(Search, sizeof(Search), u"&OFFSET=%04x", Offset);
  EFI_STRING Found = StrStr(Configuration, Search);
  if (Found == NULL) {
    // The digits may stand in lower case in the configuration.
    for (CHAR16 *At = StrStr(Search, u"=") + 1; *At != u'\0' && *At != u'&'; At++) {
      // The walk begins after '=' because the word OFFSET itself contains E and F, which must stay
      // in upper case. For example "&OFFSET=0A64" becomes "&OFFSET=0a64" before the second search.
      if (*At >= u'A' && *At <= u'F') {
        *At = (CHAR16)(*At - u'A' + u'a');
      }
    }
    Found = StrStr(Configuration, Search);
  }
  return Found;
}

// ---- The private record, the form set's handle and device path ----

namespace {

constexpr EFI_GUID mBmmDevicePathGuid = BOOT_MAINTENANCE_DEVICE_PATH_GUID;
// Registration and removal are both given this same object, so it has static storage that lasts
// from the constructor to the destructor.
HII_VENDOR_DEVICE_PATH mBmmHiiVendorDevicePath;

// BmmCallbackDataFromThis gets from the embedded ConfigAccess member back to this record and
// checks the signature on the way, so both must be in place before the protocol is published.
// Members without an initializer start as zero.
BMM_CALLBACK_DATA gBootMaintenancePrivate = {
    BMM_CALLBACK_DATA_SIGNATURE, NULL, NULL, {BmmExtractConfig, BmmRouteConfig, BmmCallback}};

// This is the single allocation behind the four Pending pointers. It is kept apart from them
// because BmmCallback points some of them at menu entries, so they cannot be relied on to find the
// memory to free.
VOID *mBmmPendingBlock = NULL;
// Set at the first opening of the main form, so that later openings do not build the page again.
BOOLEAN mBmmMainPageBuilt = FALSE;

// The console modes, recorded once by the constructor.
SETUP_CONSOLE_MODE_RECORD mBmmConsoleModes;

// Gives each terminal entry's and console entry's changes made on the pages back to the menus.
VOID ApplyChangedQuestion(BMM_CALLBACK_DATA *CallbackData, EFI_QUESTION_ID QuestionId) {
  BMM_FAKE_NV_DATA *Data = &CallbackData->BmmFakeNvData;
  UINTN Port = CallbackData->CurrentComPort;
  // Each COM array has one byte per terminal, so the question of a port is the array's first id
  // plus the port's index. With CurrentComPort 2 the baud rate question is 0x19EC + 2 = 0x19EE.
  // Questions of other ports do not match.
  if (QuestionId == COM_BAUD_RATE_QUESTION_ID + Port || QuestionId == COM_DATA_RATE_QUESTION_ID + Port ||
      QuestionId == COM_STOP_BITS_QUESTION_ID + Port || QuestionId == COM_PARITY_QUESTION_ID + Port ||
      QuestionId == COM_TERMINAL_QUESTION_ID + Port || QuestionId == COM_FLOWCONTROL_QUESTION_ID + Port) {
    BmmApplyTerminalAttributes(Data);
  } else if (QuestionId >= CON_IN_CHECK_QUESTION_ID && QuestionId < CON_IN_CHECK_QUESTION_ID + BMM_MAX_MENU_ENTRIES) {
    // The three check arrays lie one after another in the form data, 100 bytes each, so the
    // half-open ranges must not overlap: ConIn takes 0x140E to 0x1471 and ConOut starts at 0x1472.
    BmmApplyConsoleChecks(u"ConIn", Data);
  } else if (QuestionId >= CON_OUT_CHECK_QUESTION_ID && QuestionId < CON_OUT_CHECK_QUESTION_ID + BMM_MAX_MENU_ENTRIES) {
    BmmApplyConsoleChecks(u"ConOut", Data);
  } else if (QuestionId >= CON_ERR_CHECK_QUESTION_ID && QuestionId < CON_ERR_CHECK_QUESTION_ID + BMM_MAX_MENU_ENTRIES) {
    BmmApplyConsoleChecks(u"ErrOut", Data);
  }
}

BOOLEAN Differs(CONST VOID *First, CONST VOID *Second, UINTN Size) { return CompareMem(First, Second, Size) != 0; }

// Moves the delete check boxes of an option menu into its entries (positions below the menu's
// count and below 100) and clears them with their marks.
VOID TakeDeleteMarks(BMM_MENU_OPTION *Menu, UINT8 *Del, UINT8 *DelMark) {
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(&Menu->Head); !IsHeadNode(&Menu->Head, Link) && Index < BMM_MAX_MENU_ENTRIES;
       Link = GetNextNode(&Menu->Head, Link), Index++) {
    // The option writers take no argument, so the request to delete travels in the entry itself.
    // Array index and menu position are the same number, which holds only while the menu has not
    // been rebuilt since the page was shown.
    static_cast<BMM_LOAD_CONTEXT *>(BmmMenuEntryFromLink(Link)->VariableContext)->Deleted = Del[Index];
    Del[Index] = 0;
    DelMark[Index] = 0;
  }
}

// The first COM array that differs for the first terminal whose attributes changed, or 0 when
// none did.
UINTN ChangedComOffset(CONST BMM_FAKE_NV_DATA *New, CONST BMM_FAKE_NV_DATA *Old) {
  // The result 0 can stand for "no change" because offset 0 belongs to TimeoutSeconds, not to one
  // of these arrays.
  constexpr UINTN Offsets[] = {BMM_DATA_COMBaudRate_OFFSET, BMM_DATA_COMDataRate_OFFSET, BMM_DATA_COMStopBits_OFFSET,
                               BMM_DATA_COMParity_OFFSET,   BMM_DATA_COMTerminalType_OFFSET,
                               BMM_DATA_COMFlowControl_OFFSET};
  CONST UINT8 *NewBytes = reinterpret_cast<CONST UINT8 *>(New);
  CONST UINT8 *OldBytes = reinterpret_cast<CONST UINT8 *>(Old);
  // The arrays have 100 elements, so terminals beyond that have no form data to compare.
  UINTN Terminals = TerminalMenu.MenuNumber < BMM_MAX_MENU_ENTRIES ? TerminalMenu.MenuNumber : BMM_MAX_MENU_ENTRIES;
  for (UINTN Terminal = 0; Terminal < Terminals; Terminal++) {
    for (UINTN Offset : Offsets) {
      // Terminals are the outer loop, so a change on terminal 0 is found before one on terminal 1.
      // If only terminal 1's parity changed, the result is the start of COMParity; the terminal's
      // index is not added.
      if (NewBytes[Offset + Terminal] != OldBytes[Offset + Terminal]) {
        return Offset;
      }
    }
  }
  return 0;
}

// The request for the whole record: the header and "&OFFSET=0&WIDTH=" with its size.
EFI_STRING WholeRecordRequest(BMM_CALLBACK_DATA *Private) {
  EFI_STRING Header = HiiBuildConfigHdr(&mBootMaintenanceGuid, mBootMaintenanceStorageName, Private->FormSetDriverHandle);
  if (Header == NULL) {
    return NULL;
  }
  // The 33 extra characters are 16 for "&OFFSET=0&WIDTH=", 16 for the zero-padded hexadecimal
  // width and 1 for the terminator. A longer format string needs a larger number here.
  UINTN Size = (StrLen(Header) + 33) * sizeof(CHAR16);
  auto *Request = static_cast<EFI_STRING>(AllocateZeroedPool(Size));
  if (Request != NULL) {
    // The L in the format takes a 64-bit argument, hence the cast. The size 3576 is printed as
    // 0000000000000DF8.
    PrintToUnicodeBuffer(Request, Size, u"%s&OFFSET=0&WIDTH=%016LX", Header, (UINT64)sizeof(BMM_FAKE_NV_DATA));
  }
  // The header is released whether or not the request could be allocated. The caller owns the
  // returned request and gets NULL when memory ran out.
  FreePoolBuffer(Header);
  return Request;
}

}  // namespace

BMM_CALLBACK_DATA *mBmmCallbackInfo = &gBootMaintenancePrivate;

EFI_STATUS BmmSetConsoleMode(BOOLEAN IsSetupMode) {
  // The constructor can return before its own call for the same record, so the record call is made
  // here too, ahead of the switch.
  SetupConsoleModeRecord(&mBmmConsoleModes);
  return SetupConsoleModeSwitch(&mBmmConsoleModes, IsSetupMode);
}

// ---- Constructor and destructor ----

EFI_STATUS EFIAPI BootMaintenanceManagerUiLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BMM_CALLBACK_DATA *Private = mBmmCallbackInfo;
  Private->FormSetDriverHandle = NULL;
  Private->BmmHiiHandle = HiiRegisterPage(&mBootMaintenanceGuid, &mBmmDevicePathGuid, &mBmmHiiVendorDevicePath,
                                          &Private->ConfigAccess, &Private->FormSetDriverHandle, BootMaintenanceForms,
                                          BootMaintenanceStrings);
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Private->FormBrowser);
  ASSERT_EFI_ERROR(Status);
  // This brings the boot options up to date with the devices present, so it comes before the menus
  // are set up.
  EfiBootManagerRefreshAllBootOptions();

  mBmmPendingBlock = AllocateZeroedPool(BMM_PENDING_BLOCK_SIZE);
  ASSERT(mBmmPendingBlock != NULL);
  if (mBmmPendingBlock == NULL) {
    return EFI_SUCCESS;
  }
  // The records are laid end to end at offsets 0, 40, 88 and 104 of the 176 bytes. Each size is a
  // multiple of 8, so the pointers inside every record stay aligned. The zero fill also makes the
  // first release of FilePathList a release of NULL.
  auto *Block = static_cast<UINT8 *>(mBmmPendingBlock);
  Private->PendingLoadContext = reinterpret_cast<BMM_LOAD_CONTEXT *>(Block);
  Private->PendingFileContext = reinterpret_cast<BMM_FILE_CONTEXT *>(Block + sizeof(BMM_LOAD_CONTEXT));
  Private->PendingHandleContext =
      reinterpret_cast<BMM_HANDLE_CONTEXT *>(Block + sizeof(BMM_LOAD_CONTEXT) + sizeof(BMM_FILE_CONTEXT));
  Private->PendingMenuEntry = reinterpret_cast<BMM_MENU_ENTRY *>(Block + sizeof(BMM_LOAD_CONTEXT) +
                                                                 sizeof(BMM_FILE_CONTEXT) + sizeof(BMM_HANDLE_CONTEXT));
  Private->CurrentPage = FORM_MAIN;
  Private->PreviousPage = FORM_MAIN;
  mBmmMainPageBuilt = FALSE;

  // The menus have to exist before BmmInitializeConfigData, which walks the boot option menu to
  // find the marked entry.
  BmmInitAllMenus(Private);
  BmmInitUpdateData();
  BmmInitializeConfigData(Private);
  SetupConsoleModeRecord(&mBmmConsoleModes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootMaintenanceManagerUiLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BMM_CALLBACK_DATA *Private = mBmmCallbackInfo;
  BmmFreeUpdateData();
  BmmFreeAllMenus();
  BmmFreeMainPageData();
  HiiUnregisterPage(&mBmmHiiVendorDevicePath, &Private->ConfigAccess, &Private->FormSetDriverHandle,
                    &Private->BmmHiiHandle);
  // The block is NULL when the constructor could not allocate it. PendingLoadContext was then not
  // set and must not be followed.
  if (mBmmPendingBlock != NULL) {
    // FilePathList is a separate allocation whose pointer lives inside the block, so it has to go
    // first.
    BmmFreePool(Private->PendingLoadContext->FilePathList);
    FreePoolBuffer(mBmmPendingBlock);
    mBmmPendingBlock = NULL;
  }
  // These pointers led into the freed block or into entries of the freed menus, so none may
  // survive the destructor.
  Private->PendingLoadContext = NULL;
  Private->PendingFileContext = NULL;
  Private->PendingHandleContext = NULL;
  Private->PendingMenuEntry = NULL;
  return EFI_SUCCESS;
}

// ---- The form data ----

VOID BmmInitializeConfigData(BMM_CALLBACK_DATA *CallbackData) {
  BMM_FAKE_NV_DATA *Data = &CallbackData->BmmFakeNvData;
  // The value 0x10000 lies above every position a 100-entry array can have, so it cannot be taken
  // for a chosen entry. It stays in place when no entry is marked.
  Data->BootNextIndex = BMM_BOOT_NEXT_NONE;
  UINTN Position = 0;
  for (LIST_LINK *Link = GetFirstNode(&BootOptionMenu.Head); !IsHeadNode(&BootOptionMenu.Head, Link);
       Link = GetNextNode(&BootOptionMenu.Head, Link), Position++) {
    // The form stores a menu position, not an option number: if the third entry is marked, the
    // index becomes 2. The search ends at the first marked entry.
    if (static_cast<BMM_LOAD_CONTEXT *>(BmmMenuEntryFromLink(Link)->VariableContext)->IsBootNext) {
      Data->BootNextIndex = (UINT32)Position;
      break;
    }
  }
  Data->TimeoutSeconds = LibPcdGet16(PcdToken(PcdBootTimeout));
  BmmFillBootOptionOrder(CallbackData);
  BmmFillDriverOptionOrder(CallbackData);
  BmmGetConsoleOutMode(CallbackData);
  BmmGetConsoleInCheck(CallbackData);
  BmmGetConsoleOutCheck(CallbackData);
  BmmGetConsoleErrCheck(CallbackData);
  BmmGetTerminalAttributes(CallbackData);
  Data->NewDriverReconnect = 1;
  // This copy is the baseline against which BmmRouteConfig finds changes. It must come last, since
  // a field filled after it would look like an edit and be written at the next commit.
  CopyMem(&CallbackData->SavedNvData, Data, sizeof(BMM_FAKE_NV_DATA));
}

// ---- Configuration access ----

EFI_STATUS EFIAPI BmmExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                   EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == NULL || Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  if (Request != NULL && !HiiConfigHdrMatches(Request, &mBootMaintenanceGuid, mBootMaintenanceStorageName)) {
    return EFI_NOT_FOUND;
  }
  BMM_CALLBACK_DATA *Private = BmmCallbackDataFromThis(This);
  // A request that is absent or holds just a header asks for everything. Otherwise the caller's
  // own elements are used as they are.
  BOOLEAN Whole = Request == NULL || StrStr(Request, u"OFFSET") == NULL;
  EFI_STRING ConfigRequest = Whole ? WholeRecordRequest(Private) : Request;
  // Only a request built here can be NULL at this point; a caller's NULL request has already been
  // replaced.
  if (ConfigRequest == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The values come from the working copy, not from SavedNvData, so edits that have not been
  // committed are included.
  EFI_STATUS Status = gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, ConfigRequest,
                                                       reinterpret_cast<UINT8 *>(&Private->BmmFakeNvData),
                                                       sizeof(BMM_FAKE_NV_DATA), Results, Progress);
  // Only the request built here may be freed; the other one belongs to the caller.
  if (Whole) {
    FreePoolBuffer(ConfigRequest);
    // Progress pointed into the request built here: it ends the caller's request instead.
    *Progress = Request == NULL ? NULL : Request + StrLen(Request);
  }
  return Status;
}

EFI_STATUS EFIAPI BmmRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                 EFI_STRING *Progress) {
  if (Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (Configuration == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!HiiConfigHdrMatches(Configuration, &mBootMaintenanceGuid, mBootMaintenanceStorageName)) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, NULL, (VOID **)&Routing);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BMM_CALLBACK_DATA *Private = BmmCallbackDataFromThis(This);
  BMM_FAKE_NV_DATA *New = &Private->BmmFakeNvData;
  BMM_FAKE_NV_DATA *Old = &Private->SavedNvData;
  UINTN BufferSize = sizeof(BMM_FAKE_NV_DATA);
  // Elements not named in Configuration keep the values already in the working copy. New and Old
  // then differ just where something was edited since the last baseline.
  Status = Routing->ConfigToBlock(Routing, Configuration, reinterpret_cast<UINT8 *>(New), &BufferSize, Progress);
  if (EFI_ERROR(Status)) {
    // A configuration the routing cannot convert is refused, with the routing's Progress.
    return Status;
  }

  UINTN FailedOffset = 0;
  // Records which field a failing writer belongs to and passes its status on. Once Status holds an
  // error, every later step is skipped, so FailedOffset keeps the first failure.
  auto Failed = [&](EFI_STATUS WriterStatus, UINTN Offset) {
    FailedOffset = Offset;
    return WriterStatus;
  };
  Status = EFI_SUCCESS;
  // BootNextIndex is a menu position, so it is applied while the menu is still the one the user
  // chose from, before any deletion.
  if (Differs(&New->BootNextIndex, &Old->BootNextIndex, sizeof(New->BootNextIndex))) {
    EFI_STATUS Writer = BmmUpdateBootNext(Private);
    if (EFI_ERROR(Writer)) {
      Status = Failed(Writer, BMM_DATA_BootNextIndex_OFFSET);
    }
  }
  if (!EFI_ERROR(Status) && Differs(New->BootOptionDel, Old->BootOptionDel, sizeof(New->BootOptionDel))) {
    // The boxes are moved into the entries before the delete writer runs, because it takes no
    // arguments. This also empties them in the working copy, so they are not carried into the new
    // baseline.
    TakeDeleteMarks(&BootOptionMenu, New->BootOptionDel, New->BootOptionDelMark);
    EFI_STATUS Writer = BmmDeleteBootOptions();
    if (EFI_ERROR(Writer)) {
      Status = Failed(Writer, BMM_DATA_BootOptionDel_OFFSET);
    }
  }
  // The order is handled after the deletions, so its writer runs when the delete step has
  // finished.
  if (!EFI_ERROR(Status) && Differs(New->BootOptionOrder, Old->BootOptionOrder, sizeof(New->BootOptionOrder))) {
    EFI_STATUS Writer = BmmUpdateBootOrder(Private);
    if (EFI_ERROR(Writer)) {
      Status = Failed(Writer, BMM_DATA_BootOptionOrder_OFFSET);
    }
  }
  if (!EFI_ERROR(Status) && New->TimeoutSeconds != Old->TimeoutSeconds) {
    EFI_STATUS Writer = gRT->SetVariable(const_cast<CHAR16 *>(u"Timeout"), &gEfiGlobalVariableGuid,
                                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                             EFI_VARIABLE_RUNTIME_ACCESS,
                                         sizeof(New->TimeoutSeconds), &New->TimeoutSeconds);
    if (EFI_ERROR(Writer)) {
      Status = Failed(Writer, BMM_DATA_TimeoutSeconds_OFFSET);
    } else {
      // The baseline is updated at once here. If a later step fails, the full copy at the end is
      // not reached, and without this line the next commit would write the same timeout again.
      Old->TimeoutSeconds = New->TimeoutSeconds;
    }
  }
  if (!EFI_ERROR(Status) && Differs(New->DriverOptionDel, Old->DriverOptionDel, sizeof(New->DriverOptionDel))) {
    TakeDeleteMarks(&DriverOptionMenu, New->DriverOptionDel, New->DriverOptionDelMark);
    EFI_STATUS Writer = BmmDeleteDriverOptions();
    if (EFI_ERROR(Writer)) {
      Status = Failed(Writer, BMM_DATA_DriverOptionDel_OFFSET);
    }
  }
  if (!EFI_ERROR(Status) && Differs(New->DriverOptionOrder, Old->DriverOptionOrder, sizeof(New->DriverOptionOrder))) {
    EFI_STATUS Writer = BmmUpdateDriverOrder(Private);
    if (EFI_ERROR(Writer)) {
      Status = Failed(Writer, BMM_DATA_DriverOptionOrder_OFFSET);
    }
  }
  if (!EFI_ERROR(Status) && New->TextModeIndex != Old->TextModeIndex) {
    EFI_STATUS Writer = BmmSetConsoleOutMode(Private);
    if (EFI_ERROR(Writer)) {
      Status = Failed(Writer, BMM_DATA_TextModeIndex_OFFSET);
    }
  }
  if (!EFI_ERROR(Status)) {
    // Line settings such as baud rate and parity are part of a serial device path, and one
    // terminal may serve as input, output and error console. One changed setting therefore runs
    // all three console writers, stopping at the first that fails.
    UINTN ComOffset = ChangedComOffset(New, Old);
    if (ComOffset != 0) {
      EFI_STATUS Writer = BmmUpdateConInVariable();
      if (!EFI_ERROR(Writer)) {
        Writer = BmmUpdateConOutVariable();
      }
      if (!EFI_ERROR(Writer)) {
        Writer = BmmUpdateErrOutVariable();
      }
      if (EFI_ERROR(Writer)) {
        Status = Failed(Writer, ComOffset);
      }
    }
  }
  // The three console lists need the same compare, write and report steps, so they are driven by a
  // table. A writer here can run a second time in one commit if a terminal setting changed as
  // well.
  struct ConsoleStep {
    UINT8 *NewChecks;
    UINT8 *OldChecks;
    EFI_STATUS (*Writer)(VOID);
    UINTN Offset;
  } ConsoleSteps[] = {
      {New->ConInCheck, Old->ConInCheck, BmmUpdateConInVariable, BMM_DATA_ConInCheck_OFFSET},
      {New->ConOutCheck, Old->ConOutCheck, BmmUpdateConOutVariable, BMM_DATA_ConOutCheck_OFFSET},
      {New->ErrOutCheck, Old->ErrOutCheck, BmmUpdateErrOutVariable, BMM_DATA_ErrOutCheck_OFFSET},
  };
  for (ConsoleStep &Step : ConsoleSteps) {
    if (!EFI_ERROR(Status) && Differs(Step.NewChecks, Step.OldChecks, BMM_MAX_MENU_ENTRIES)) {
      EFI_STATUS Writer = Step.Writer();
      if (EFI_ERROR(Writer)) {
        Status = Failed(Writer, Step.Offset);
      }
    }
  }
  if (!EFI_ERROR(Status)) {
    BOOLEAN DescriptionDiffers =
        Differs(New->NewBootDescription, Old->NewBootDescription, sizeof(New->NewBootDescription));
    // A new option is recognised by its texts differing from the baseline; NewBootChanged is not
    // consulted. This is why the discard path clears the texts in both copies.
    if (DescriptionDiffers || Differs(New->NewBootOptionalData, Old->NewBootOptionalData, sizeof(New->NewBootOptionalData))) {
      EFI_STATUS Writer = BmmAddBootOption(Private);
      // Cleared before the result is examined, so the flag is reset on failure too.
      New->NewBootChanged = 0;
      if (EFI_ERROR(Writer)) {
        // When both texts changed, the description is the one reported.
        Status = Failed(Writer, DescriptionDiffers ? BMM_DATA_NewBootDescription_OFFSET : BMM_DATA_NewBootOptionalData_OFFSET);
      } else {
        BmmBuildBootOptionMenu(Private);
      }
    }
  }
  if (!EFI_ERROR(Status)) {
    BOOLEAN DescriptionDiffers =
        Differs(New->NewDriverDescription, Old->NewDriverDescription, sizeof(New->NewDriverDescription));
    if (DescriptionDiffers ||
        Differs(New->NewDriverOptionalData, Old->NewDriverOptionalData, sizeof(New->NewDriverOptionalData))) {
      EFI_STATUS Writer = BmmAddDriverOption(Private, Private->BmmHiiHandle, New->NewDriverDescription,
                                             New->NewDriverOptionalData, New->NewDriverReconnect != 0);
      New->NewDriverChanged = 0;
      // The choice was already passed to the writer above, so it can return to its default of 1
      // for the next new driver.
      New->NewDriverReconnect = 1;
      if (EFI_ERROR(Writer)) {
        Status = Failed(Writer, DescriptionDiffers ? BMM_DATA_NewDriverDescription_OFFSET
                                                   : BMM_DATA_NewDriverOptionalData_OFFSET);
      } else {
        BmmBuildDriverOptionMenu(Private);
      }
    }
  }
  if (EFI_ERROR(Status)) {
    *Progress = BmmFindOffsetInConfig(Configuration, FailedOffset);
    // Writer errors are narrowed to two results: running out of resources is passed on, and
    // anything else, for instance EFI_WRITE_PROTECTED, is returned as EFI_NOT_FOUND.
    return Status == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  }
  // Reached only when every step succeeded. After a failure the old baseline stays, so fields that
  // still differ are tried again at the next commit.
  CopyMem(Old, New, sizeof(BMM_FAKE_NV_DATA));
  return EFI_SUCCESS;
}

// ---- Page tracking, uncommitted deletes and discards ----

VOID BmmUpdatePageId(BMM_CALLBACK_DATA *CallbackData, EFI_QUESTION_ID QuestionId) {
  // A question that opens a page carries the page's own number, so the id is the page unless one
  // of the ranges below maps it. For example 0x5003, the fourth terminal, maps to the terminal
  // setup page.
  UINTN Page = QuestionId;
  if (QuestionId >= HANDLE_QUESTION_BASE && QuestionId < HANDLE_QUESTION_BASE + 0x1000) {
    Page = FORM_DRV_ADD_HANDLE_DESC;
  } else if (QuestionId == KEY_VALUE_SAVE_AND_EXIT || QuestionId == KEY_VALUE_NO_SAVE_AND_EXIT) {
    Page = FORM_MAIN;
  } else if (QuestionId >= COM_ATTRIBUTE_QUESTION_BASE && QuestionId < COM_ATTRIBUTE_QUESTION_BASE + 0x1000) {
    Page = FORM_CON_COM_SETUP;
  }
  // Ids outside this range are ordinary questions and leave the tracking alone: 0x110D, boot from
  // file, changes nothing. Save and discard were mapped to the main page above, so choosing either
  // makes the page being left the PreviousPage, which the two functions below depend on.
  if (Page >= 1 && Page <= 0x10FE) {
    CallbackData->PreviousPage = CallbackData->CurrentPage;
    CallbackData->CurrentPage = (EFI_FORM_ID)Page;
  }
}

VOID BmmClearUncommittedDeletes(BMM_CALLBACK_DATA *CallbackData) {
  BMM_FAKE_NV_DATA *Data = &CallbackData->BmmFakeNvData;
  BMM_FAKE_NV_DATA *Saved = &CallbackData->SavedNvData;
  // Leaving the driver delete page skips the boot option boxes, and leaving the boot delete page
  // skips the driver boxes further down. From any other page both loops run.
  if (CallbackData->PreviousPage != FORM_DRV_DEL) {
    for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber && Index < BMM_MAX_MENU_ENTRIES; Index++) {
      // BmmCallback sets the mark when the user changes a box, so a set box without a mark was not
      // confirmed that way. With box 3 set and mark 3 clear, both copies are set to 0; the commit
      // then sees no difference and deletes nothing there.
      if (Data->BootOptionDel[Index] != 0 && Data->BootOptionDelMark[Index] == 0) {
        Data->BootOptionDel[Index] = 0;
        Saved->BootOptionDel[Index] = 0;
      }
    }
  }
  if (CallbackData->PreviousPage != FORM_BOOT_DEL) {
    for (UINTN Index = 0; Index < DriverOptionMenu.MenuNumber && Index < BMM_MAX_MENU_ENTRIES; Index++) {
      if (Data->DriverOptionDel[Index] != 0 && Data->DriverOptionDelMark[Index] == 0) {
        Data->DriverOptionDel[Index] = 0;
        Saved->DriverOptionDel[Index] = 0;
      }
    }
  }
}

VOID BmmDiscardFormChanges(BMM_CALLBACK_DATA *CallbackData) {
  BMM_FAKE_NV_DATA *Data = &CallbackData->BmmFakeNvData;
  BMM_FAKE_NV_DATA *Saved = &CallbackData->SavedNvData;
  // By the time a discard is handled, BmmUpdatePageId has already made the main page current, so
  // the page whose edits are dropped is PreviousPage.
  switch (CallbackData->PreviousPage) {
    case FORM_BOOT_DEL:
      for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber && Index < BMM_MAX_MENU_ENTRIES; Index++) {
        Data->BootOptionDel[Index] = 0;
      }
      break;
    case FORM_DRV_DEL:
      for (UINTN Index = 0; Index < DriverOptionMenu.MenuNumber && Index < BMM_MAX_MENU_ENTRIES; Index++) {
        Data->DriverOptionDel[Index] = 0;
      }
      break;
    case FORM_BOOT_CHG:
      // Restored from the baseline rather than cleared, because a zeroed order array would itself
      // count as a change at the next commit.
      CopyMem(Data->BootOptionOrder, Saved->BootOptionOrder, sizeof(Data->BootOptionOrder));
      break;
    case FORM_DRV_CHG:
      CopyMem(Data->DriverOptionOrder, Saved->DriverOptionOrder, sizeof(Data->DriverOptionOrder));
      break;
    case FORM_DRV_ADD_FILE:
    case FORM_DRV_ADD_HANDLE:
    case FORM_DRV_ADD_HANDLE_DESC:
      // A terminator in the first character is enough to make the text empty; the characters
      // behind it remain.
      Data->HandleDriverDescription[0] = 0;
      Data->HandleDriverOptionalData[0] = 0;
      break;
    case FORM_BOOT_NEXT_ID:
      Data->BootNextIndex = Saved->BootNextIndex;
      break;
    case FORM_TIME_OUT_ID:
      Data->TimeoutSeconds = Saved->TimeoutSeconds;
      break;
    default:
      break;
  }
}

// ---- Callbacks ----

EFI_STATUS EFIAPI BmmCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                              EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                              EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED &&
      Action != EFI_BROWSER_ACTION_FORM_OPEN) {
    return EFI_UNSUPPORTED;
  }
  BMM_CALLBACK_DATA *Private = BmmCallbackDataFromThis(This);
  // The page is built on first opening and not in the constructor. The flag is set before the
  // build starts, and the question id keeps other form openings from triggering it.
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN && QuestionId == Q_MAIN_FORM_OPEN && !mBmmMainPageBuilt) {
    mBmmMainPageBuilt = TRUE;
    BmmInitializeMainForm();
    BmmBuildBootOptionMenu(Private);
  }
  BMM_FAKE_NV_DATA *Data = &Private->BmmFakeNvData;
  // Fetches the browser's current values so that the handling below works on what is on screen.
  // The matching write at the end hands the changes back; the early returns for NULL arguments
  // skip that write.
  HiiReadBrowserData(&mBootMaintenanceGuid, mBootMaintenanceStorageName, sizeof(BMM_FAKE_NV_DATA),
                     reinterpret_cast<UINT8 *>(Data));

  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    if (Value == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    // The page must be recorded for each question before it is handled, since the later save or
    // discard of that page relies on PreviousPage.
    BmmUpdatePageId(Private, QuestionId);
    if (QuestionId < 0x8000) {
      switch (QuestionId) {
        case Q_BOOT_ADD:
          // The choice comes back through the handler passed here, which receives the device path
          // of the chosen file. The same pattern serves the driver and boot-from-file questions
          // with handlers of their own.
          FileExplorerChooseFile(NULL, const_cast<CHAR16 *>(u".efi"), BmmOnBootFileChosen, NULL);
          break;
        case Q_DRV_ADD_FILE:
          FileExplorerChooseFile(NULL, const_cast<CHAR16 *>(u".efi"), BmmOnDriverFileChosen, NULL);
          break;
        case FORM_DRV_ADD_HANDLE:
          BmmCleanUpPage(FORM_DRV_ADD_HANDLE, Private);
          BmmUpdateDrvAddHandlePage(Private);
          break;
        case Q_BOOT_DEL:
          BmmCleanUpPage(FORM_BOOT_DEL, Private);
          BmmUpdateBootDelPage(Private);
          break;
        case Q_DRV_DEL:
          BmmCleanUpPage(FORM_DRV_DEL, Private);
          BmmUpdateDrvDelPage(Private);
          break;
        case Q_BOOT_CHG:
        case Q_DRV_CHG:
        case Q_CON_IN:
        case Q_CON_OUT:
        case Q_CON_ERR:
          // One builder serves these five pages and tells them apart by the question id, which it
          // takes as the page id.
          BmmUpdatePageBody(QuestionId, Private);
          break;
        case Q_CON_MODE:
          BmmCleanUpPage(FORM_CON_MODE, Private);
          BmmUpdateConModePage(Private);
          break;
        case Q_CON_COM:
          BmmCleanUpPage(FORM_CON_COM, Private);
          BmmUpdateTerminalPage(Private);
          break;
        case KEY_VALUE_BOOT_FROM_FILE:
          FileExplorerChooseFile(NULL, const_cast<CHAR16 *>(u".efi"), BmmBootFromFile, NULL);
          break;
        default:
          if (QuestionId >= COM_ATTRIBUTE_QUESTION_BASE && QuestionId < COM_ATTRIBUTE_QUESTION_BASE + 0x1000) {
            // The index is kept because later change events need it: ApplyChangedQuestion matches
            // only the questions of this port. Question 0x5002 selects terminal 2. It has to be
            // set before the page is built.
            Private->CurrentComPort = QuestionId - COM_ATTRIBUTE_QUESTION_BASE;
            BmmCleanUpPage(FORM_CON_COM_SETUP, Private);
            BmmUpdateTerminalAttributesPage(Private);
          } else if (QuestionId >= HANDLE_QUESTION_BASE && QuestionId < HANDLE_QUESTION_BASE + 0x1000) {
            UINTN Index = QuestionId - HANDLE_QUESTION_BASE;
            // A handle question without its entry (the menu changed) does nothing.
            if (Index < DriverHandleMenu.MenuNumber) {
              BMM_MENU_ENTRY *Entry = BmmGetMenuEntry(&DriverHandleMenu, Index);
              auto *Handle = static_cast<BMM_HANDLE_CONTEXT *>(Entry->VariableContext);
              // This borrows the context owned by the menu entry, so it must not be freed through
              // the pending pointer.
              Private->PendingHandleContext = Handle;
              BmmCleanUpPage(FORM_DRV_ADD_HANDLE_DESC, Private);
              Private->PendingMenuEntry = Entry;
              // FilePathList is owned by the pending record. The copy from an earlier choice is
              // released first, and a fresh duplicate is taken so that the path does not depend on
              // the menu entry staying alive.
              BmmFreePool(Private->PendingLoadContext->FilePathList);
              Private->PendingLoadContext->FilePathList = DuplicateDevicePath(Handle->DevicePath);
              BmmUpdateDriverAddHandleDescPage(Private);
            }
          }
          break;
      }
    }
  } else if (Action == EFI_BROWSER_ACTION_CHANGED) {
    // The cases below write through ActionRequest, and the check boxes read Value, so both are
    // needed here.
    if (Value == NULL || ActionRequest == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    switch (QuestionId) {
      case Q_BOOT_DESCRIPTION_COMMIT:
        // Submitting commits the whole form record, not just this page, so unconfirmed delete
        // boxes have to be dropped first or they would be carried out as well.
        BmmClearUncommittedDeletes(Private);
        Data->NewBootChanged = 0;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
        break;
      case Q_DRIVER_DESCRIPTION_COMMIT:
        BmmClearUncommittedDeletes(Private);
        Data->NewDriverChanged = 0;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
        break;
      case Q_DRIVER_DESCRIPTION_DISCARD:
        // Both copies are cleared so that they compare equal. If just the working copy were
        // emptied, an earlier saved text would differ from it and the next commit would try to add
        // a driver option.
        ZeroMem(Data->NewDriverOptionalData, sizeof(Data->NewDriverOptionalData));
        ZeroMem(Data->NewDriverDescription, sizeof(Data->NewDriverDescription));
        ZeroMem(Private->SavedNvData.NewDriverOptionalData, sizeof(Data->NewDriverOptionalData));
        ZeroMem(Private->SavedNvData.NewDriverDescription, sizeof(Data->NewDriverDescription));
        Data->NewDriverChanged = 0;
        Data->NewDriverReconnect = 1;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
        break;
      case Q_BOOT_DESCRIPTION_DISCARD:
        // As with the driver texts, both copies are emptied so that the next commit finds no new
        // boot option to add.
        ZeroMem(Data->NewBootOptionalData, sizeof(Data->NewBootOptionalData));
        ZeroMem(Data->NewBootDescription, sizeof(Data->NewBootDescription));
        ZeroMem(Private->SavedNvData.NewBootOptionalData, sizeof(Data->NewBootOptionalData));
        ZeroMem(Private->SavedNvData.NewBootDescription, sizeof(Data->NewBootDescription));
        Data->NewBootChanged = 0;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
        break;
      case Q_BOOT_DESCRIPTION:
      case Q_BOOT_OPTIONAL_DATA:
        Data->NewBootChanged = 1;
        break;
      case Q_DRIVER_DESCRIPTION:
      case Q_DRIVER_OPTIONAL_DATA:
        Data->NewDriverChanged = 1;
        break;
      default:
        break;
    }
    // The id minus the array's first id is the menu position: 0x185E - 0x185C marks entry 2. The
    // mark follows the box, so unticking it clears the mark again.
    if (QuestionId >= BOOT_OPTION_DEL_QUESTION_ID && QuestionId < BOOT_OPTION_DEL_QUESTION_ID + BMM_MAX_MENU_ENTRIES) {
      Data->BootOptionDelMark[QuestionId - BOOT_OPTION_DEL_QUESTION_ID] = Value->b != 0;
    } else if (QuestionId >= DRIVER_OPTION_DEL_QUESTION_ID &&
               QuestionId < DRIVER_OPTION_DEL_QUESTION_ID + BMM_MAX_MENU_ENTRIES) {
      Data->DriverOptionDelMark[QuestionId - DRIVER_OPTION_DEL_QUESTION_ID] = Value->b != 0;
    } else if (QuestionId == KEY_VALUE_SAVE_AND_EXIT) {
      // Must run before the browser submits, because the commit compares the delete boxes with the
      // baseline.
      BmmClearUncommittedDeletes(Private);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    } else if (QuestionId == KEY_VALUE_NO_SAVE_AND_EXIT) {
      BmmDiscardFormChanges(Private);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
    } else {
      ApplyChangedQuestion(Private, QuestionId);
    }
  }
  // Passes back what the handling changed in the working copy, such as cleared boxes, restored
  // orders and reset flags. Without it the browser would keep its old values, and the next read
  // would bring them back.
  HiiWriteBrowserData(&mBootMaintenanceGuid, mBootMaintenanceStorageName, sizeof(BMM_FAKE_NV_DATA),
                      reinterpret_cast<UINT8 *>(Data), NULL);
  return EFI_SUCCESS;
}

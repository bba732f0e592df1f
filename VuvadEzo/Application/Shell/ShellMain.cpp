// The shell's main function: start-up (console logger, strings, both protocols, options, maps,
// banner, read-only variables, key monitors, startup script), the prompt loop and the tear-down
// with the exit code.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>
#include <Protocol/LoadedImage.h>

// Brings the shell up, runs the startup script and the prompt loop, then releases everything and
// returns the exit code. ShellMain fills this one global object step by step, and the helpers take
// their protocols, handles and option bits from it instead of from parameters. Once the object is
// zeroed and its lists are initialised, a failing step jumps to a common exit where ShellTearDown
// releases whatever was set up by then. Option bits mean something only after the command line has
// been parsed.
SHELL_STATE ShellInfoObject;

namespace {

// Indexed directly by SHELL_SUPPORT_LEVEL, so the order is fixed: level 0 is "Minimal" and level 3
// "Interactive".
CONST CHAR16 *CONST mLevelNames[] = {u"Minimal", u"Scripting", u"Basic", u"Interactive"};

// The comparison with 0 matters: BOOLEAN is one byte wide, so returning the masked value itself
// would turn a bit above 0xFF into FALSE. Before ShellParseCommandLine has run, the zeroed
// settings make every option read as absent.
BOOLEAN Has(UINT16 Bit) { return (ShellInfoObject.ShellInitSettings.Bits & Bit) != 0; }

VOID UpdateSystemTableCrc(VOID) {
  // The checksum is defined over the header with its own CRC field as zero, so the field is
  // cleared before the calculation. This has to follow every change to a table field, such as the
  // ConIn swap in ShellMain.
  gST->Hdr.CRC32 = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &gST->Hdr.CRC32);
}

// Copies of the device path of the device the image came from and of its file path.
VOID RecordImagePaths(VOID) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &LoadedImage,
                                        gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  Status = gBS->OpenProtocol(LoadedImage->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **) &DevicePath,
                             gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    // The copy belongs to ShellInfoObject and is freed by ShellTearDown; it stays usable after the
    // protocol is closed.
    ShellInfoObject.ImageDevicePath = DuplicateDevicePath(DevicePath);
    gBS->CloseProtocol(LoadedImage->DeviceHandle, &gEfiDevicePathProtocolGuid, gImageHandle, NULL);
  }
  // Independent of the device path above: either copy can be present while the other stays NULL.
  if (LoadedImage->FilePath != NULL) {
    ShellInfoObject.FileDevicePath = DuplicateDevicePath(LoadedImage->FilePath);
  }
  gBS->CloseProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, gImageHandle, NULL);
}

VOID PrintBanner(VOID) {
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  // The first line starts at column 0 of the current row; the later calls pass -1, -1 to continue
  // from wherever the cursor stands.
  ShellPrintHiiFmt(0, gST->ConOut->Mode->CursorRow, NULL, STR_SHELL_BANNER_VERSION, ShellInfoObject.HiiHandle,
                   mLevelNames[SHELL_SUPPORT_LEVEL], Shell->MajorVersion, Shell->MinorVersion);
  ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_BANNER_SUPPLIER, ShellInfoObject.HiiHandle, SHELL_SUPPLIER_STRING);
  // The revision holds the major number in its high 16 bits and the minor in the low 16:
  // 0x00020046 gives 2 and 70.
  ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_BANNER_UEFI, ShellInfoObject.HiiHandle, gST->Hdr.Revision >> 16,
                   gST->Hdr.Revision & 0xFFFF, gST->FirmwareVendor, gST->FirmwareRevision);
}

// The command library's built-in aliases become volatile shell aliases.
VOID InstallBuiltInAliases(VOID) {
  CONST LIST_LINK *Aliases = ShellCommandGetAliasList();
  if (Aliases == NULL) {
    return;
  }
  for (LIST_LINK *Link = GetFirstNode(Aliases); !IsHeadNode(Aliases, Link); Link = GetNextNode(Aliases, Link)) {
    SHELL_ALIAS_ENTRY *Alias = SHELL_ALIAS_ENTRY_FROM_LINK(Link);
    EFI_STATUS Status = ShellAliasSetInternal(Alias->CommandString, Alias->Alias, TRUE);
    ASSERT_EFI_ERROR(Status);
  }
}

// "profiles", "vevadarovsupport", "vevadarovversion" and "uefiversion", volatile.
EFI_STATUS SetReadOnlyVariables(VOID) {
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  CHAR16 Text[32];
  EFI_STATUS Status = EFI_SUCCESS;
  CONST CHAR16 *Profiles = ShellCommandGetProfiles();
  if (Profiles != NULL) {
    Status = ShellEnvSetInternal(u"profiles", Profiles, TRUE);
    ASSERT_EFI_ERROR(Status);
  }
  // Text is reused for all three numeric values, and its size is passed in bytes: 32 characters
  // are 64 bytes.
  PrintToUnicodeBuffer(Text, sizeof (Text), u"%d", (UINTN) SHELL_SUPPORT_LEVEL);
  Status = ShellEnvSetInternal(u"vevadarovsupport", Text, TRUE);
  ASSERT_EFI_ERROR(Status);
  PrintToUnicodeBuffer(Text, sizeof (Text), u"%d.%d", Shell->MajorVersion, Shell->MinorVersion);
  Status = ShellEnvSetInternal(u"vevadarovversion", Text, TRUE);
  ASSERT_EFI_ERROR(Status);
  PrintToUnicodeBuffer(Text, sizeof (Text), u"%d.%d", gST->Hdr.Revision >> 16, gST->Hdr.Revision & 0xFFFF);
  // Only this last status reaches ShellMain, which abandons start-up on an error; the earlier ones
  // are merely asserted.
  return ShellEnvSetInternal(u"uefiversion", Text, TRUE);
}

// The prompt loop: every turn starts with clean per-line state.
VOID RunPromptLoop(VOID) {
  while (!ShellCommandExitRequested()) {
    ShellBufferListFree(&ShellInfoObject.ReturnedBuffers);
    ShellInfoObject.PageBreakEnabled = SHELL_PAGE_BREAK_DEFAULT;
    ConsoleLogResetPaging(ShellInfoObject.ConsoleInfo);
    // Called for its side effect: checking a signalled event clears it, so a break left over from
    // the previous command does not stop the next one.
    gBS->CheckEvent(ShellInfoObject.NewEfiShellProtocol->ExecutionBreak);
    ShellPromptAndRun();
  }
}

// Works on a partly built state, since each pointer is tested before use and reset to NULL after
// its release. The shell protocol must still exist when "cwd" is handled, because IsRootShell is
// called through it.
VOID ShellTearDown(VOID) {
  if (ShellInfoObject.ImageDevicePath != NULL) {
    FreePoolBuffer(ShellInfoObject.ImageDevicePath);
    ShellInfoObject.ImageDevicePath = NULL;
  }
  if (ShellInfoObject.FileDevicePath != NULL) {
    FreePoolBuffer(ShellInfoObject.FileDevicePath);
    ShellInfoObject.FileDevicePath = NULL;
  }
  if (ShellInfoObject.NewShellParametersProtocol != NULL) {
    ShellParametersDestroy(ShellInfoObject.NewShellParametersProtocol);
    ShellInfoObject.NewShellParametersProtocol = NULL;
  }
  if (ShellInfoObject.NewEfiShellProtocol != NULL) {
    if (ShellInfoObject.NewEfiShellProtocol->IsRootShell()) {
      ShellEnvSetInternal(u"cwd", NULL, TRUE);
    }
    ShellProtocolDestroy(ShellInfoObject.NewEfiShellProtocol);
    ShellInfoObject.NewEfiShellProtocol = NULL;
  }
  ShellBufferListFree(&ShellInfoObject.ReturnedBuffers);
  // No pipe stage outlives its command line; anything left is released here.
  while (!IsListEmpty(&ShellInfoObject.SplitList)) {
    LIST_LINK *Link = GetFirstNode(&ShellInfoObject.SplitList);
    // The link lies inside the record, so it is unhooked before the record is freed; the loop then
    // takes the new first node.
    RemoveListEntry(Link);
    FreePoolBuffer(SPLIT_LIST_FROM_LINK(Link));
  }
  ShellFreeStartupCommand(&ShellInfoObject.ShellInitSettings);
  if (ShellInfoObject.HiiHandle != NULL) {
    HiiRemovePackageList(ShellInfoObject.HiiHandle);
    ShellInfoObject.HiiHandle = NULL;
  }
  ShellBufferListFree(&ShellInfoObject.History);
  if (ShellInfoObject.ConsoleInfo != NULL) {
    ConsoleLogStop(ShellInfoObject.ConsoleInfo);
    FreePoolBuffer(ShellInfoObject.ConsoleInfo);
    ShellInfoObject.ConsoleInfo = NULL;
  }
  ShellEnvCacheFree();
}

}  // namespace

// Runs start-up in dependency order, then the script and prompt loop. A requested exit decides the
// return value, even over an error in Status; otherwise the status of the last step is returned.
EFI_STATUS EFIAPI ShellMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (SHELL_SUPPORT_LEVEL > SHELL_MAX_SUPPORT_LEVEL) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = gST->ConOut->ClearScreen(gST->ConOut);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // NULL means "never created" to ShellTearDown, and it also walks the lists, so zeroing and list
  // set-up come before the first jump to Done. The two returns above leave before there is
  // anything to release.
  ZeroMem(&ShellInfoObject, sizeof (ShellInfoObject));
  ShellInfoObject.PageBreakEnabled = SHELL_PAGE_BREAK_DEFAULT;
  ShellInfoObject.EditInsert = SHELL_INSERT_MODE_DEFAULT;
  ShellInfoObject.LogScreenCount = MAX ((UINTN) SHELL_SCREEN_LOG_COUNT, (UINTN) SHELL_MIN_SCREEN_LOG_COUNT);
  InitListHead(&ShellInfoObject.ReturnedBuffers);
  InitListHead(&ShellInfoObject.History);
  InitListHead(&ShellInfoObject.SplitList);
  InitListHead(&ShellInfoObject.OldShellList);

  // A timeout of 0 disables the firmware's watchdog, which would otherwise reset the machine while
  // the shell sits at its prompt.
  gBS->SetWatchdogTimer(0, 0, 0, NULL);

  // Declared ahead of the first goto, since C++ forbids jumping past an initialised variable into
  // its scope. OldConIn doubles as the flag that console input was replaced.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *OldConIn = NULL;
  EFI_HANDLE OldConInHandle = NULL;
  BOOLEAN MonitorsRunning = TRUE;

  Status = ConsoleLogStart(ShellInfoObject.LogScreenCount, &ShellInfoObject.ConsoleInfo);
  if (EFI_ERROR(Status)) {
    goto Done;
  }
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);

  ShellInfoObject.HiiHandle = HiiAddPackageList(&gShellFileGuid, gImageHandle, ShellStrings, NULL);
  if (ShellInfoObject.HiiHandle == NULL) {
    // HiiAddPackageList reports failure only through a NULL handle, and Status still holds the
    // logger's success, so an error is set by hand.
    Status = EFI_NOT_STARTED;
    goto Done;
  }

  {
    // The enclosing braces end SetupStatus's scope before Done, which keeps the earlier jumps
    // legal.
    EFI_STATUS SetupStatus =
        ShellParametersCreate(&ShellInfoObject.NewShellParametersProtocol, &ShellInfoObject.RootInstance);
    ASSERT_EFI_ERROR(SetupStatus);
    SetupStatus = ShellProtocolCreate(&ShellInfoObject.NewEfiShellProtocol);
    ASSERT_EFI_ERROR(SetupStatus);
    SetupStatus = ShellLibInitialize();
    ASSERT_EFI_ERROR(SetupStatus);
    SetupStatus = ShellCommandLibInit();
    ASSERT_EFI_ERROR(SetupStatus);
    (VOID) SetupStatus;
  }
  // The protocols are needed by everything below; without them there is no shell to run.
  if (ShellInfoObject.NewShellParametersProtocol == NULL || ShellInfoObject.NewEfiShellProtocol == NULL) {
    Status = EFI_NOT_STARTED;
    goto Done;
  }

  ShellEnvCacheInit();

  Status = ShellParseCommandLine();
  if (EFI_ERROR(Status)) {
    goto Done;
  }
  // Follows parsing, which supplies the bit, and precedes the banner, the map listing and the
  // startup script, so the option already applies to their output.
  ShellConsoleOutSetRefused(Has(SHELL_OPT_NO_CONSOLE_OUT));

  if (SHELL_SUPPORT_LEVEL > 0) {
    ShellCommandCreateInitialMaps();
  }
#if !QOR_RELEASE_OLDER
  ShellEnvSetInternal(u"nonesting", Has(SHELL_OPT_NO_NEST) ? u"True" : u"False", TRUE);
#endif
  // Must come before ShellRunStartup, which is handed both recorded paths.
  RecordImagePaths();

  if (!Has(SHELL_OPT_NO_VERSION)) {
    PrintBanner();
  }
  // Level 1 creates the mappings above but does not list them; the listing starts at level 2.
  if (SHELL_SUPPORT_LEVEL >= 2 && !Has(SHELL_OPT_NO_MAP)) {
    ShellRunCommand(u"map");
  }
  InstallBuiltInAliases();

  Status = SetReadOnlyVariables();
  if (EFI_ERROR(Status)) {
    goto Done;
  }

  if (!Has(SHELL_OPT_NO_INTERRUPT)) {
    Status = ShellCtrlCMonitorStart();
    if (!EFI_ERROR(Status) && !Has(SHELL_OPT_NO_CONSOLE_IN)) {
      Status = ShellCtrlSMonitorStart();
    }
    // With interrupts disabled by option the flag stays TRUE and the shell runs without monitors.
    // A monitor that fails to start skips both script and prompt, and its error is returned.
    MonitorsRunning = !EFI_ERROR(Status);
  }
  if (MonitorsRunning) {
    if (Has(SHELL_OPT_NO_CONSOLE_IN)) {
      // Both old values are saved first, because TextInOnFileCreate is given the address of
      // ConsoleInHandle for its new handle.
      OldConIn = gST->ConIn;
      OldConInHandle = gST->ConsoleInHandle;
      EFI_SIMPLE_TEXT_INPUT_PROTOCOL *NulIn = TextInOnFileCreate(&NulFile, &gST->ConsoleInHandle);
      if (NulIn != NULL) {
        gST->ConIn = NulIn;
        UpdateSystemTableCrc();
      } else {
        // Nothing was swapped, so the restore step below must not run.
        OldConIn = NULL;
      }
    }
    if (SHELL_SUPPORT_LEVEL > 0) {
      Status = ShellRunStartup(ShellInfoObject.ImageDevicePath, ShellInfoObject.FileDevicePath);
    }
    BOOLEAN Interactive = SHELL_SUPPORT_LEVEL >= 3 || SHELL_FORCE_INTERACTIVE;
    // A startup error, an exit request or the lack of console input each keeps the prompt from
    // appearing.
    if (!Has(SHELL_OPT_EXIT) && !ShellCommandExitRequested() && Interactive && !EFI_ERROR(Status) &&
        !Has(SHELL_OPT_NO_CONSOLE_IN)) {
      RunPromptLoop();
    }
  }

  if (OldConIn != NULL) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *NulIn = gST->ConIn;
    // The table points back at the real console before the substitute is closed, so ConIn does not
    // refer to a closed object.
    gST->ConIn = OldConIn;
    gST->ConsoleInHandle = OldConInHandle;
    UpdateSystemTableCrc();
    TextInOnFileClose(NulIn);
  }

Done:
  ShellTearDown();
  if (ShellCommandExitRequested()) {
    return (EFI_STATUS) ShellCommandExitValue();
  }
  return Status;
}

// Booting one load option: its Boot#### found (or a temporary one written), "BootCurrent",
// ready-to-boot and controller repair (not for the boot-manager menu), the image found through
// the path's expansions, loaded, given its optional data and started under the watchdog; then
// the RAM disk it came from, the watchdog, the boot logo and "BootCurrent" cleaned up.
#include "InternalBm.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/BootLogo.h>
#include <Protocol/LoadedImage.h>

// Takes one boot option from its variable to a started image and cleans up when that image
// returns. EfiBootManagerBoot first settles the option's number through BmFindOptionInVariable and
// publishes it as "BootCurrent", then prepares the system, loads the image and starts it. Paths of
// the BBS type leave this flow early for the handler kept in this variable, or end as unsupported.
// The outcome goes back to the caller in the option's BootStatus, not as a return value.
EFI_BOOT_MANAGER_LEGACY_BOOT mBmLegacyBoot;

namespace {

constexpr EFI_STATUS_CODE_VALUE kReadyToBoot = EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_DXE_BS_PC_READY_TO_BOOT_EVENT;
constexpr EFI_STATUS_CODE_VALUE kOsLoaderLoad = 0x03058000;   // just before LoadImage
constexpr EFI_STATUS_CODE_VALUE kOsLoaderStart = 0x03058001;  // just before StartImage
constexpr EFI_STATUS_CODE_VALUE kLoadError = EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_DXE_BS_EC_BOOT_OPTION_LOAD_ERROR;
constexpr EFI_STATUS_CODE_VALUE kBootFailed = EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_DXE_BS_EC_BOOT_OPTION_FAILED;
// Five minutes, armed just before the image starts and cancelled when it returns.
constexpr UINTN kBootWatchdogSeconds = 300;

VOID BmReportProgress(EFI_STATUS_CODE_VALUE Value) {
  if (IsProgressCodeEnabled()) {
    ReportStatusCodeSimple(EFI_PROGRESS_CODE, Value);
  }
}

VOID BmReportError(EFI_STATUS_CODE_VALUE Value) {
  if (IsErrorCodeEnabled()) {
    ReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MINOR, Value);
  }
}

// Compares content only: the option numbers and types are left out, and a NULL description equals
// an empty one. Sizes are compared before bytes, so CompareMem reads no further than both buffers
// reach, and it is not called for empty optional data.
BOOLEAN BmSameOption(CONST BOOT_MANAGER_LOAD_OPTION *A, CONST BOOT_MANAGER_LOAD_OPTION *B) {
  CONST CHAR16 *DescriptionA = A->Description != NULL ? A->Description : u"";
  CONST CHAR16 *DescriptionB = B->Description != NULL ? B->Description : u"";
  UINTN PathSize = GetDevicePathSize(B->FilePath);
  return A->Attributes == B->Attributes && StrCompare(DescriptionA, DescriptionB) == 0 &&
         GetDevicePathSize(A->FilePath) == PathSize && CompareMem(A->FilePath, B->FilePath, PathSize) == 0 &&
         A->OptionalDataSize == B->OptionalDataSize &&
         (A->OptionalDataSize == 0 || CompareMem(A->OptionalData, B->OptionalData, A->OptionalDataSize) == 0);
}

}  // namespace

// Tries the option's own number first, and trusts it only if the stored variable still has the
// same content, since the variable may have been rewritten since. Otherwise all stored options of
// the type are searched. LOAD_OPTION_NUMBER_UNASSIGNED means that no variable holds the option.
UINTN EFIAPI BmFindOptionInVariable(CONST BOOT_MANAGER_LOAD_OPTION *Option) {
  // The unsigned cast turns a negative type into a huge one, so this single comparison keeps the
  // index into mBmLoadOptionName in range.
  if (Option->OptionNumber != LOAD_OPTION_NUMBER_UNASSIGNED && (UINT32)Option->OptionType < LoadOptionTypeMax) {
    CHAR16 Name[BM_OPTION_NAME_LENGTH];
    // The number is padded to four hexadecimal digits, so number 3 ends the name in 0003.
    PrintToUnicodeBuffer(Name, sizeof(Name), u"%s%04x", mBmLoadOptionName[Option->OptionType],
                         (UINT32)Option->OptionNumber);
    BOOT_MANAGER_LOAD_OPTION Stored;
    if (!EFI_ERROR(EfiBootManagerReadLoadOptionFromVariable(Name, &Stored))) {
      BOOLEAN Same = BmSameOption(&Stored, Option);
      EfiBootManagerFreeLoadOption(&Stored);
      if (Same) {
        return Option->OptionNumber;
      }
    }
  }
  UINTN Count = 0;
  BOOT_MANAGER_LOAD_OPTION *Options = EfiBootManagerGetLoadOptions(&Count, Option->OptionType);
  INTN Index = EfiBootManagerFindLoadOption(Option, Options, Count);
  UINTN Number = Index >= 0 ? Options[Index].OptionNumber : LOAD_OPTION_NUMBER_UNASSIGNED;
  EfiBootManagerFreeLoadOptions(Options, Count);
  return Number;
}

// The last registration wins, and registering NULL makes legacy options end as EFI_UNSUPPORTED
// again.
VOID EFIAPI EfiBootManagerRegisterLegacyBootSupport(EFI_BOOT_MANAGER_LEGACY_BOOT LegacyBoot) {
  mBmLegacyBoot = LegacyBoot;
}

// Returns only after the image has exited or the boot has failed. The caller keeps ownership of
// the option, and must keep it intact during the call because the running image may use its
// optional data.
VOID EFIAPI EfiBootManagerBoot(BOOT_MANAGER_LOAD_OPTION *BootOption) {
  if (BootOption == NULL) {
    return;
  }
  if (BootOption->FilePath == NULL || BootOption->OptionType != LoadOptionTypeBoot) {
    BootOption->BootStatus = EFI_INVALID_PARAMETER;
    return;
  }

  // The option's Boot####; a boot of a file gets a temporary one, outside "BootOrder".
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN OptionNumber = BmFindOptionInVariable(BootOption);
  if (OptionNumber == LOAD_OPTION_NUMBER_UNASSIGNED) {
    UINT16 FreeNumber = 0;
    Status = BmGetFreeOptionNumber(LoadOptionTypeBoot, &FreeNumber);
    if (!EFI_ERROR(Status)) {
      // The option carries the free number only while the variable is written; the caller gets it
      // back with its own number, whether or not the write succeeded.
      UINTN OwnNumber = BootOption->OptionNumber;
      BootOption->OptionNumber = FreeNumber;
      Status = EfiBootManagerWriteLoadOptionVariable(BootOption);
      BootOption->OptionNumber = OwnNumber;
      OptionNumber = FreeNumber;
    }
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[Bds] Failed to create Boot#### for a temporary boot - %r!\n", Status));
      BootOption->BootStatus = Status;
      return;
    }
  }
  UINT16 Current = (UINT16)OptionNumber;
  BmSetVariableAndReportFailure((CHAR16 *)u"BootCurrent", &gEfiGlobalVariableGuid,
                                EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Current),
                                &Current);

  // The boot-manager menu starts without ready-to-boot and without repairs.
  if (BmIsBootManagerMenuPath(BootOption->FilePath)) {
    DEBUG((DEBUG_INFO, "[Bds] Booting Boot Manager Menu.\n"));
    BmStopHotkeyService(NULL, NULL);
  } else {
    SignalReadyToBoot();
    BmReportProgress(kReadyToBoot);
    BmRepairAllControllers();
  }

  // The argument is TRUE only for options in the boot category, so an option of another category,
  // such as an application, passes FALSE.
  BmUpdateMemoryTypeInformation((BootOption->Attributes & LOAD_OPTION_CATEGORY) == LOAD_OPTION_CATEGORY_BOOT);
  if (BootOption->Description == NULL) {
    DEBUG((DEBUG_INFO, "[Bds]Booting from unknown device path\n"));
  } else {
    DEBUG((DEBUG_INFO, "[Bds]Booting %s\n", BootOption->Description));
  }

  EFI_DEVICE_PATH_PROTOCOL *FilePath = BootOption->FilePath;
  EFI_HANDLE ImageHandle = NULL;
  EFI_DEVICE_PATH_PROTOCOL *RamDisk = NULL;
  if (DevicePathType(FilePath) == BBS_DEVICE_PATH) {
    // Legacy options go to the platform's handler; there is none in the front page. A type-5
    // node of another subtype is neither loaded nor handed over.
    if (DevicePathSubType(FilePath) == BBS_BBS_DP && mBmLegacyBoot != NULL) {
      // BootStatus is not written here on this path; setting it is left to the handler.
      mBmLegacyBoot(BootOption);
    } else {
      BootOption->BootStatus = EFI_UNSUPPORTED;
    }
    return;
  }

  // The device must be connected before its file can be looked for in the next step.
  EfiBootManagerConnectDevicePath(FilePath, NULL);
  EFI_DEVICE_PATH_PROTOCOL *FullPath = NULL;
  UINTN FileSize = 0;
  VOID *FileBuffer = BmGetLoadOptionBuffer(LoadOptionTypeBoot, FilePath, &FullPath, &FileSize);
  if (FileBuffer != NULL) {
    // Taken while FullPath still exists, and kept past its release, because the RAM disk can be
    // removed only after the image has finished. NULL means that the image did not come from a RAM
    // disk.
    RamDisk = BmRamDiskDevicePathPrefix(FullPath);
    BmReportProgress(kOsLoaderLoad);
    // LoadImage makes its own copy of the image from the source buffer, so the buffer can be freed
    // straight away.
    Status = gBS->LoadImage(TRUE, gImageHandle, FullPath, FileBuffer, FileSize, &ImageHandle);
    FreePoolBuffer(FileBuffer);
  } else {
    Status = EFI_NOT_FOUND;
  }
  if (FullPath != NULL) {
    FreePoolBuffer(FullPath);
  }
  if (EFI_ERROR(Status)) {
    BmReportError(kLoadError);
    BootOption->BootStatus = Status;
    // The cleanup at the end is not reached from here, so the RAM disk has to go now.
    if (RamDisk != NULL) {
      BmRemoveRamDisk(RamDisk);
      FreePoolBuffer(RamDisk);
    }
    return;
  }

  // The option's data goes to the image, the auto-created marker does not.
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage))) {
    if (!BmIsAutoCreatedOption(BootOption)) {
      // The image gets a pointer to the option's own buffer, not a copy.
      LoadedImage->LoadOptions = BootOption->OptionalData;
      LoadedImage->LoadOptionsSize = BootOption->OptionalDataSize;
    }
    LoadedImage->ParentHandle = NULL;
  }

  // If the image hangs in boot services, the timer resets the system. An operating system loader
  // that exits boot services ends the timer as well.
  gBS->SetWatchdogTimer(kBootWatchdogSeconds, 0, 0, NULL);
  BmReportProgress(kOsLoaderStart);
  // Any exit data the image leaves is handed to the caller through the option.
  Status = gBS->StartImage(ImageHandle, &BootOption->BootExitDataSize, &BootOption->BootExitData);
  DEBUG((DEBUG_INFO, "Image Return Status = %r\n", Status));
  BootOption->BootStatus = Status;
  if (EFI_ERROR(Status)) {
    BmReportError(kBootFailed);
  }
  if (RamDisk != NULL) {
    BmRemoveRamDisk(RamDisk);
    FreePoolBuffer(RamDisk);
  }
  // A timeout of zero disables the timer; left armed, it would reset the system while the user
  // sits in a menu.
  gBS->SetWatchdogTimer(0, 0, 0, NULL);

  BOOT_LOGO_PROTOCOL *BootLogo = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gBootLogoProtocolGuid, NULL, (VOID **)&BootLogo))) {
    // The image may have drawn over the screen, so the recorded logo is dropped by passing no
    // bitmap and zero sizes.
    BootLogo->SetBootLogo(BootLogo, NULL, 0, 0, 0, 0);
  }
  // A size of zero deletes the variable. It may already be gone, so EFI_NOT_FOUND is accepted too.
  Status = gRT->SetVariable((CHAR16 *)u"BootCurrent", &gEfiGlobalVariableGuid, 0, 0, NULL);
  ASSERT(Status == EFI_SUCCESS || Status == EFI_NOT_FOUND);
}

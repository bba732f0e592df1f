// The front page tests' form sets, from one compiled template whose form-set GUID and title are
// patched per copy.
#include "FrontPageTestSets.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ClassSetForms.h"
#include "FrontPageTestSetsStrings.h"
#include "ResetSetForms.h"

namespace {

constexpr UINTN kFormSetAt = 8;  // the array's size, the forms package header, then FORM_SET
constexpr UINTN kSetLimit = 22;

// Path is owned by the entry: the handle's device path protocol points at it, so it stays
// allocated until FrontPageTestUnregisterSets uninstalls it.
struct REGISTERED_SET {
  EFI_HANDLE Handle;
  HII_VENDOR_DEVICE_PATH *Path;
  EFI_HII_HANDLE HiiHandle;
};
REGISTERED_SET mSets[kSetLimit];
UINTN mSetCount = 0;

VOID RegisterOnNewHandle(CONST EFI_GUID *Guid, CONST UINT8 *Forms) {
  // A full table drops the set silently, before anything is allocated or installed.
  if (mSetCount == kSetLimit) {
    return;
  }
  auto *Path = (HII_VENDOR_DEVICE_PATH *)AllocateZeroedPool(sizeof(HII_VENDOR_DEVICE_PATH));
  if (Path == NULL) {
    return;
  }
  HiiFillVendorDevicePath(Path, Guid);
  // A NULL handle makes InstallProtocolInterface create a new one, so each set gets its own device
  // path.
  EFI_HANDLE Handle = NULL;
  if (EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path))) {
    FreePoolBuffer(Path);
    return;
  }
  // The entry is kept even when HiiAddPackageList returns NULL, so the installed path can still be
  // undone.
  mSets[mSetCount++] = {Handle, Path, HiiAddPackageList(Guid, Handle, Forms, FrontPageTestSetsStrings, NULL)};
}

}  // namespace

// First counts from 1: First 9 and Count 1 give Index 8, GUID byte 9 and title STR_SET_1 + 8.
// Unnamed adds one more set after these, with GUID byte 0x40.
VOID EFIAPI FrontPageTestRegisterClassSets(UINTN First, UINTN Count, BOOLEAN Unnamed) {
  UINT32 Size = 0;
  CopyMem(&Size, ClassSetForms, sizeof(Size));
  auto *Forms = (UINT8 *)AllocateZeroedPool(Size);
  if (Forms == NULL || ClassSetForms[kFormSetAt] != EFI_IFR_FORM_SET_OP) {
    return;
  }
  // The bound of 20 also covers the unnamed set: First 1 with Count 20 leaves it out.
  for (UINTN Index = First - 1; Index < First - 1 + Count + (Unnamed ? 1 : 0) && Index < 20; Index++) {
    BOOLEAN Last = Unnamed && Index == First - 1 + Count;
    CopyMem(Forms, ClassSetForms, Size);
    auto *FormSet = (EFI_IFR_FORM_SET *)(Forms + kFormSetAt);
    EFI_GUID Guid = CLASS_SET;
    Guid.Data4[7] = (UINT8)(Last ? 0x40 : Index + 1);
    EFI_STRING_ID Title = (EFI_STRING_ID)(Last ? STR_UNNAMED : STR_SET_1 + Index);
    CopyMem(&FormSet->Guid, &Guid, sizeof(Guid));
    CopyMem(&FormSet->FormSetTitle, &Title, sizeof(Title));
    RegisterOnNewHandle(&Guid, Forms);
  }
  FreePoolBuffer(Forms);
}

VOID EFIAPI FrontPageTestRegisterResetSet(VOID) {
  EFI_GUID Guid = RESET_SET;
  RegisterOnNewHandle(&Guid, ResetSetForms);
}

VOID EFIAPI FrontPageTestUnregisterSets(VOID) {
  for (UINTN Index = 0; Index < mSetCount; Index++) {
    if (mSets[Index].HiiHandle != NULL) {
      HiiRemovePackageList(mSets[Index].HiiHandle);
    }
    // Uninstalling needs the same interface pointer that was installed, so Path is freed only
    // afterwards.
    gBS->UninstallProtocolInterface(mSets[Index].Handle, &gEfiDevicePathProtocolGuid, mSets[Index].Path);
    FreePoolBuffer(mSets[Index].Path);
  }
  mSetCount = 0;
}

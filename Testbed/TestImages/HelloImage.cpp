// Test image: greets on the console, echoes its load options, writes a debug message and
// checks that the tables every DXE library constructor looks for are there; with the argument
// "reset" it ends with ResetSystem, with "fault" it writes to an unmapped address, with
// "invalid" it executes an invalid opcode, with "wait" it waits for a key.
#include <Uefi.h>

#include <Library/DebugLib.h>
#include <Pi/PiDxeCis.h>
#include <Protocol/LoadedImage.h>

#include "TestImageSupport.h"

EFI_STATUS EFIAPI HelloImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = SystemTable->ConOut;
  Out->OutputString(Out, (CHAR16 *)u"Hello from the testbed's test image.\r\n");

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                                                (VOID **)&Loaded);
  if (EFI_ERROR(Status) || Loaded->ImageCodeType != EfiLoaderCode || Loaded->LoadOptions == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Loaded->DeviceHandle != nullptr && Loaded->FilePath != nullptr) {
    Out->OutputString(Out, (CHAR16 *)u"Loaded from a file system.\r\n");
  }
  Out->OutputString(Out, (CHAR16 *)u"Load options: ");
  Out->OutputString(Out, (CHAR16 *)Loaded->LoadOptions);
  Out->OutputString(Out, (CHAR16 *)u"\r\n");

  if (TestImageFindTable(SystemTable, &gTestImageHobListGuid) == nullptr ||
      TestImageFindTable(SystemTable, &gEfiDxeServicesTableGuid) == nullptr) {
    return EFI_NOT_FOUND;
  }
  DEBUG((DEBUG_INFO, "HelloImage: %d bytes of load options\n", Loaded->LoadOptionsSize));
  DEBUG((DEBUG_VERBOSE, "HelloImage: this level is not printed\n"));
  // Asked to, the image faults on an address nothing is mapped at.
  if (TestImageEndsWith((CONST CHAR16 *)Loaded->LoadOptions, u" fault")) {
    *(volatile UINT32 *)(UINTN)0x10 = 1;
  }
  if (TestImageEndsWith((CONST CHAR16 *)Loaded->LoadOptions, u" invalid")) {
    __builtin_trap();  // ud2
  }
  // Asked to, the image ends the run by a warm reset that reports an error.
  if (TestImageEndsWith((CONST CHAR16 *)Loaded->LoadOptions, u" reset")) {
    SystemTable->RuntimeServices->ResetSystem(EfiResetWarm, EFI_DEVICE_ERROR, 0, nullptr);
    return EFI_ABORTED;
  }
  // Asked to, the image waits for a key and takes it.
  if (TestImageEndsWith((CONST CHAR16 *)Loaded->LoadOptions, u" wait")) {
    Out->OutputString(Out, (CHAR16 *)u"Waiting for a key.\r\n");
    UINTN Index = 0;
    EFI_INPUT_KEY Key;
    Status = SystemTable->BootServices->WaitForEvent(1, &SystemTable->ConIn->WaitForKey, &Index);
    if (!EFI_ERROR(Status)) {
      Status = SystemTable->ConIn->ReadKeyStroke(SystemTable->ConIn, &Key);
    }
    return Status;
  }
  return EFI_SUCCESS;
}

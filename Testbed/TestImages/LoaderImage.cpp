// Test image: loads the exit image from a buffer it carries, starts it and checks what comes
// back through StartImage; loads it again and unloads it (and exits it) without starting it;
// then loads the driver image, starts it, finds its driver binding and unloads it.
#include <Uefi.h>

#include <Library/PeCoffLib.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include "TestImageSupport.h"

// Drives the boot services' image functions through a fixed series of stages and stops at the
// first result that differs from the expected one. The embedded images come as byte arrays with
// their sizes; each is loaded with this image as parent, then started or discarded, and its handle
// or returned data is examined. Failures go through one helper that prints the stage and yields an
// error status, so success is returned only after the last stage.
extern const UINT8 gTestExitImage[];
extern const UINTN gTestExitImageSize;
extern const UINT8 gTestDriverImage[];
extern const UINTN gTestDriverImageSize;

static EFI_STATUS Fail(EFI_SYSTEM_TABLE *SystemTable, CONST CHAR16 *What, EFI_STATUS Status) {
  SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)u"LoaderImage: failed: ");
  SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)What);
  SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)u"\r\n");
  // A check can fail although the call before it succeeded, for example on a wrong field value;
  // EFI_SUCCESS then becomes EFI_PROTOCOL_ERROR, so the caller still returns an error.
  return EFI_ERROR(Status) ? Status : EFI_PROTOCOL_ERROR;
}

EFI_STATUS EFIAPI LoaderImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = SystemTable->ConOut;

  // The firmware's own loader says what the buffer holds before the boot services load it.
  PE_COFF_BUFFER Source = {gTestExitImage, gTestExitImageSize};
  // The library reads the headers through ReadFile and passes it ReadHandle as the source, so both
  // must be set before PeCoffGetImageInfo.
  PE_COFF_IMAGE_CONTEXT Context = {};
  Context.ReadFile = PeCoffReadFromBuffer;
  Context.ReadHandle = &Source;
  EFI_STATUS Status = PeCoffGetImageInfo(&Context);
  if (EFI_ERROR(Status) || Context.MachineType != IMAGE_FILE_MACHINE_X64 ||
      Context.Subsystem != EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION || Context.NoRelocations) {
    return Fail(SystemTable, u"the exit image's headers", Status);
  }
  Out->OutputString(Out, (CHAR16 *)u"LoaderImage: the exit image is a relocatable x64 application\r\n");

  EFI_HANDLE Child = nullptr;
  // With no device path given, the image comes from the buffer alone. ImageHandle becomes the
  // parent that the check on ParentHandle expects.
  Status = Bs->LoadImage(FALSE, ImageHandle, nullptr, (VOID *)gTestExitImage, gTestExitImageSize, &Child);
  if (EFI_ERROR(Status)) {
    return Fail(SystemTable, u"LoadImage of the exit image", Status);
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = Bs->HandleProtocol(Child, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status) || Loaded->ParentHandle != ImageHandle) {
    return Fail(SystemTable, u"the child's loaded image protocol", Status);
  }
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = Bs->StartImage(Child, &ExitDataSize, &ExitData);
  // EFI_ABORTED is the wanted result, being the status the child passes to Exit. The size is in
  // bytes and includes the terminator: 17 characters and a null give 18 * 2 = 36.
  if (Status != EFI_ABORTED || ExitData == nullptr || !TestImageSameText(ExitData, u"Exit from depth 5") ||
      ExitDataSize != sizeof(u"Exit from depth 5")) {
    return Fail(SystemTable, u"StartImage of the exit image", Status);
  }
  Out->OutputString(Out, (CHAR16 *)u"LoaderImage: child exited with: ");
  Out->OutputString(Out, ExitData);
  Out->OutputString(Out, (CHAR16 *)u"\r\n");
  // The child allocated this text from pool and StartImage passed it on, so the caller frees it,
  // after its last use.
  Bs->FreePool(ExitData);

  // Loaded and never started: both UnloadImage and Exit make it go.
  for (UINTN Round = 0; Round < 2; Round++) {
    Status = Bs->LoadImage(FALSE, ImageHandle, nullptr, (VOID *)gTestExitImage, gTestExitImageSize, &Child);
    if (EFI_ERROR(Status)) {
      return Fail(SystemTable, u"second LoadImage", Status);
    }
    // Exit returns here because the child was never started; for a running image, control would
    // come back through StartImage instead.
    Status = (Round == 0) ? Bs->UnloadImage(Child) : Bs->Exit(Child, EFI_SUCCESS, 0, nullptr);
    if (EFI_ERROR(Status)) {
      return Fail(SystemTable, u"unloading an image never started", Status);
    }
    // Success is the bad case: a handle that still answers means the image was not removed.
    if (Bs->HandleProtocol(Child, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded) == EFI_SUCCESS) {
      return Fail(SystemTable, u"the unloaded image is still there", EFI_SUCCESS);
    }
  }

  // A driver stays after its entry succeeds, with its driver binding; UnloadImage removes it.
  EFI_HANDLE Driver = nullptr;
  Status = Bs->LoadImage(FALSE, ImageHandle, nullptr, (VOID *)gTestDriverImage, gTestDriverImageSize, &Driver);
  if (EFI_ERROR(Status)) {
    return Fail(SystemTable, u"LoadImage of the driver", Status);
  }
  Status = Bs->StartImage(Driver, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    return Fail(SystemTable, u"StartImage of the driver", Status);
  }
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  Status = Bs->HandleProtocol(Driver, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding);
  if (EFI_ERROR(Status) || Binding->ImageHandle != Driver || Binding->Version != 0x10) {
    return Fail(SystemTable, u"the driver's binding", Status);
  }
  // The binding lies in the driver image's own memory, so it is called before UnloadImage;
  // afterwards the pointer must not be followed.
  if (Binding->Supported(Binding, ImageHandle, nullptr) != EFI_UNSUPPORTED) {
    return Fail(SystemTable, u"the driver's Supported", EFI_SUCCESS);
  }
  Status = Bs->UnloadImage(Driver);
  if (EFI_ERROR(Status)) {
    return Fail(SystemTable, u"UnloadImage of the driver", Status);
  }
  if (Bs->HandleProtocol(Driver, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding) == EFI_SUCCESS) {
    return Fail(SystemTable, u"the driver binding after unloading", EFI_SUCCESS);
  }
  Out->OutputString(Out, (CHAR16 *)u"LoaderImage: driver loaded, bound and unloaded\r\n");
  return EFI_SUCCESS;
}

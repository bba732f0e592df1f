// Test image: calls Exit five calls deep with exit data; nothing after the Exit call may run.
#include <Uefi.h>

EFI_SYSTEM_TABLE *mExitSystemTable;
EFI_HANDLE mExitImageHandle;
CHAR16 mExitText[] = u"Exit from depth 5";
// A pointer the loader must relocate: the exit data is copied through it.
CHAR16 *mExitTexts[] = {mExitText};

// Not inlined, so that Exit really leaves from deep inside the image's own frames.
__attribute__((noinline)) VOID ExitFromDepth(UINTN Depth) {
  if (Depth < 5) {
    ExitFromDepth(Depth + 1);
    return;
  }
  EFI_BOOT_SERVICES *Bs = mExitSystemTable->BootServices;
  CHAR16 *Data = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, sizeof(mExitText), (VOID **)&Data))) {
    return;
  }
  Bs->CopyMem(Data, mExitTexts[0], sizeof(mExitText));
  Bs->Exit(mExitImageHandle, EFI_ABORTED, sizeof(mExitText), Data);
  mExitSystemTable->ConOut->OutputString(mExitSystemTable->ConOut, (CHAR16 *)u"ExitImage: Exit returned\r\n");
}

EFI_STATUS EFIAPI ExitImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mExitSystemTable = SystemTable;
  mExitImageHandle = ImageHandle;
  SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)u"ExitImage: going down\r\n");
  ExitFromDepth(1);
  SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)u"ExitImage: back at the entry\r\n");
  return EFI_SUCCESS;
}

// The languages of a package list, as the string protocol reports them.
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

// Asked with an empty buffer first; the size the protocol reports is then allocated.
CHAR8 *EFIAPI HiiGetSupportedLanguages(EFI_HII_HANDLE HiiHandle) {
  ASSERT (HiiHandle != NULL);
  CHAR8 Probe = 0;
  UINTN LanguageSize = 0;
  EFI_STATUS Status = gHiiString->GetLanguages(gHiiString, HiiHandle, &Probe, &LanguageSize);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  // One more byte, so that the copy is terminated whatever the protocol wrote.
  CHAR8 *Languages = (CHAR8 *) AllocateZeroedPool(LanguageSize + 1);
  if (Languages == NULL) {
    return NULL;
  }
  Status = gHiiString->GetLanguages(gHiiString, HiiHandle, Languages, &LanguageSize);
  if (EFI_ERROR (Status)) {
    FreePoolBuffer(Languages);
    return NULL;
  }
  return Languages;
}

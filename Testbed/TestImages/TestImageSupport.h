// Helpers of the testbed's test images (images only: no standard library).
#pragma once

#include <Uefi.h>

// The HOB list's configuration-table GUID (PI standard).
inline EFI_GUID gTestImageHobListGuid = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

inline BOOLEAN TestImageSameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  CONST UINT8 *X = (CONST UINT8 *)A;
  CONST UINT8 *Y = (CONST UINT8 *)B;
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (X[Index] != Y[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Entries are tried in order, so the first of two with the same GUID wins; nullptr means that none
// matched.
inline VOID *TestImageFindTable(EFI_SYSTEM_TABLE *SystemTable, CONST EFI_GUID *Guid) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (TestImageSameGuid(&SystemTable->ConfigurationTable[Index].VendorGuid, Guid)) {
      return SystemTable->ConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}

// The loop stops at the first difference or at A's terminator, so the last comparison is true just
// when both texts end together: "ab" against "abc" stops at 0 and 'c'.
inline BOOLEAN TestImageSameText(CONST CHAR16 *A, CONST CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

inline BOOLEAN TestImageEndsWith(CONST CHAR16 *Text, CONST CHAR16 *End) {
  UINTN TextLength = 0, EndLength = 0;
  while (Text[TextLength] != 0) {
    TextLength++;
  }
  while (End[EndLength] != 0) {
    EndLength++;
  }
  // The length test must come first, because the unsigned subtraction would wrap for a longer End.
  // An empty End matches every Text.
  return TextLength >= EndLength && TestImageSameText(Text + TextLength - EndLength, End);
}

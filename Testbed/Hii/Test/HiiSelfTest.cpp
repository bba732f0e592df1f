// HII self-test image: registers the package list its loader found in the image's resources
// (the HII package-list protocol on its image handle), reads its strings back through the HII
// string protocol and checks them: the title in both languages (printed on the console), the
// size probe, and the English-only string missing in French. Returns EFI_SUCCESS when all hold,
// the failing call's status (or EFI_CRC_ERROR for a wrong text) otherwise. Talks to the HII
// services through their protocols only.
#include <Uefi.h>

#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiPackageList.h>
#include <Protocol/HiiString.h>

#include "HiiSelfTestStrings.h"

struct SelfTestTitle {
  const CHAR8 *Language;
  const CHAR16 *Text;
};

// What each language's title must read: a table of pointers, which the loader relocates.
const SelfTestTitle mSelfTestTitles[] = {
    {"en-US", u"HII self-test"},
    {"fr-FR", u"Autotest HII"},
};

static BOOLEAN SameText(const CHAR16 *A, const CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

static EFI_STATUS CheckStrings(EFI_HII_STRING_PROTOCOL *Strings, EFI_HII_HANDLE Hii, EFI_SYSTEM_TABLE *SystemTable) {
  for (const SelfTestTitle &Title : mSelfTestTitles) {
    CHAR16 Text[64];
    UINTN Size = 0;
    EFI_STATUS Status = Strings->GetString(Strings, Title.Language, Hii, STR_SELF_TEST_TITLE, nullptr, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL || Size > sizeof Text) {
      return EFI_ERROR(Status) ? Status : EFI_CRC_ERROR;
    }
    Status = Strings->GetString(Strings, Title.Language, Hii, STR_SELF_TEST_TITLE, Text, &Size, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (!SameText(Text, Title.Text)) {
      return EFI_CRC_ERROR;
    }
    SystemTable->ConOut->OutputString(SystemTable->ConOut, Text);
    SystemTable->ConOut->OutputString(SystemTable->ConOut, const_cast<CHAR16 *>(u"\r\n"));
  }
  CHAR16 Text[64];
  UINTN Size = sizeof Text;
  EFI_STATUS Status = Strings->GetString(Strings, "fr-FR", Hii, STR_SELF_TEST_ONLY_ENGLISH, Text, &Size, nullptr);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : EFI_CRC_ERROR;
}

EFI_STATUS EFIAPI HiiSelfTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_HII_PACKAGE_LIST_HEADER *List = nullptr;
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  EFI_STATUS Status = Bs->HandleProtocol(ImageHandle, &gEfiHiiPackageListProtocolGuid, (VOID **)&List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Bs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Database);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Bs->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, (VOID **)&Strings);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_HANDLE Hii = nullptr;
  Status = Database->NewPackageList(Database, List, ImageHandle, &Hii);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CheckStrings(Strings, Hii, SystemTable);
  EFI_STATUS Removed = Database->RemovePackageList(Database, Hii);
  return EFI_ERROR(Status) ? Status : Removed;
}

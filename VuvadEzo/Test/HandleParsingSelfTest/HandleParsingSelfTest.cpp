// Handle-parsing self-test image: names protocols through the library's own string package in
// both directions, registers a name, numbers its own image handle and a handle it makes, lists
// handles by protocol, classifies its image and dumps its loaded image. Prints each failed check
// and a summary line; EFI_SUCCESS when every check holds, EFI_CRC_ERROR otherwise.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

#define SELF_TEST_NAME u"HandleParsingSelfTest"
#include <Testbed/SelfTestCheck.h>

// {3e7d9a41-5c20-4f8b-a1d6-0b92c47e5f13}: a GUID no table knows.
STATIC EFI_GUID mSelfTestGuid = {0x3e7d9a41, 0x5c20, 0x4f8b, {0xa1, 0xd6, 0x0b, 0x92, 0xc4, 0x7e, 0x5f, 0x13}};

STATIC BOOLEAN TakeEqual(CHAR16 *String, CONST CHAR16 *Expected) {
  if (String == NULL) {
    return FALSE;
  }
  BOOLEAN Same = (BOOLEAN) (StrCompare(String, Expected) == 0);
  FreePoolBuffer(String);
  return Same;
}

STATIC VOID CheckNames(VOID) {
  Check(TakeEqual(ProtocolNameFromGuid(&gEfiLoadedImageProtocolGuid, NULL), u"LoadedImage"), u"name of a GUID");
  EFI_GUID *Guid = NULL;
  Check((BOOLEAN) (ProtocolGuidFromName(u"loadedimage", NULL, &Guid) == EFI_SUCCESS && Guid != NULL &&
                   CompareGuid(Guid, &gEfiLoadedImageProtocolGuid)),
        u"GUID of a name");
  Check((BOOLEAN) (RegisterProtocolName(&mSelfTestGuid, u"SelfTestProtocol", "en-US") == EFI_SUCCESS),
        u"registering a name");
  Check((BOOLEAN) (RegisterProtocolName(&mSelfTestGuid, u"Again", "en-US") == EFI_ACCESS_DENIED),
        u"registering it twice");
  Check(TakeEqual(ProtocolNameFromGuid(&mSelfTestGuid, "en-US"), u"SelfTestProtocol"), u"the registered name");
  UINTN Count = 0;
  Check((BOOLEAN) (AllKnownProtocolGuids(NULL, &Count) == EFI_BUFFER_TOO_SMALL &&
                   Count == (QOR_RELEASE_OLDER ? 145 : 260)),
        u"every known GUID");
}

STATIC VOID CheckHandles(EFI_HANDLE ImageHandle) {
  UINTN Own = HandleToIndex(ImageHandle);
  Check((BOOLEAN) (Own != 0 && IndexToHandle(Own) == ImageHandle), u"number of the image handle");
  EFI_HANDLE Made = NULL;
  Check((BOOLEAN) (gBS->InstallProtocolInterface(&Made, &mSelfTestGuid, EFI_NATIVE_INTERFACE, NULL) == EFI_SUCCESS),
        u"making a handle");
  UINTN MadeNumber = HandleToIndex(Made);
  Check((BOOLEAN) (MadeNumber > Own), u"a later handle gets a later number");
  gBS->UninstallProtocolInterface(Made, &mSelfTestGuid, NULL);
  Check((BOOLEAN) (IndexToHandle(MadeNumber) == NULL), u"a gone handle's number names nothing");

  EFI_HANDLE *Images = HandlesByProtocol(&gEfiLoadedImageProtocolGuid);
  BOOLEAN Listed = FALSE;
  for (UINTN At = 0; Images != NULL && Images[At] != NULL; At++) {
    Listed = (BOOLEAN) (Listed || Images[At] == ImageHandle);
  }
  if (Images != NULL) {
    FreePoolBuffer(Images);
  }
  Check(Listed, u"the image among the loaded images");

  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  UINTN *Types = NULL;
  BOOLEAN ImageBit = FALSE;
  if (HandleRelationsClassify(NULL, ImageHandle, &HandleCount, &Handles, &Types) == EFI_SUCCESS) {
    for (UINTN At = 0; At < HandleCount; At++) {
      if (Handles[At] == ImageHandle) {
        ImageBit = (BOOLEAN) ((Types[At] & (HandleTypeImage | HandleTypeController)) ==
                              (HandleTypeImage | HandleTypeController));
      }
    }
    FreePoolBuffer(Handles);
    FreePoolBuffer(Types);
  }
  Check(ImageBit, u"the image classified as an image and the given controller");
}

// The loaded-image dumper on the image's own handle, through the name table: its short name and
// the verbose block with the image's own revision.
STATIC VOID CheckDumpers(EFI_HANDLE ImageHandle) {
  Check(TakeEqual(ProtocolInfoDump(ImageHandle, &gEfiLoadedImageProtocolGuid, FALSE), u"LoadedImage"),
        u"the loaded image's short dump");
  CHAR16 *Verbose = ProtocolInfoDump(ImageHandle, &gEfiLoadedImageProtocolGuid, TRUE);
  Check((BOOLEAN) (Verbose != NULL && StrStr(Verbose, u"     Revision......: %H0x00001000%N\r\n") != NULL),
        u"the loaded image's verbose dump");
  if (Verbose != NULL) {
    FreePoolBuffer(Verbose);
  }
}

EFI_STATUS EFIAPI HandleParsingSelfTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SelfTestPrint(u"HandleParsingSelfTest: start\r\n");
  CheckNames();
  CheckHandles(ImageHandle);
  CheckDumpers(ImageHandle);
  SelfTestPrint(u"HandleParsingSelfTest: %u checks, %u failed\r\n", mChecks, mFailed);
  return mFailed == 0 ? EFI_SUCCESS : EFI_CRC_ERROR;
}

// HII library self-test image: registers its own string package with HiiAddPackageList, reads
// its strings back in the platform's and in named languages, adds and changes strings, finds its
// list by GUID, builds an opcode buffer and a configuration header, and removes the list. Prints
// each failed check and a summary line; EFI_SUCCESS when every check holds, EFI_CRC_ERROR
// otherwise.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "HiiLibSelfTestStrings.h"

// Exercises the HII library from inside a running image, against the platform's own HII database.
// HiiLibSelfTestMain registers the string list, hands its handle to CheckStrings, then looks the
// list up by GUID before and after removing it; CheckOpCodesAndConfig needs no list and runs last.
// A failed check does not stop the run: Check keeps the tally, and the summary line and the
// returned status come from mChecks and mFailed. HiiLibSelfTestRun.cpp expects exactly 17 checks,
// so adding or dropping one here means changing the count there too.
#define SELF_TEST_NAME u"HiiLibSelfTest"
#include <Testbed/SelfTestCheck.h>

// The package list's GUID: {5f1c7a3e-92d4-4b61-8e0a-3d7c21b9f604}.
STATIC EFI_GUID mHiiLibSelfTestGuid = {0x5f1c7a3e, 0x92d4, 0x4b61, {0x8e, 0x0a, 0x3d, 0x7c, 0x21, 0xb9, 0xf6, 0x04}};

// Compares a pool string with the expected text and frees it.
STATIC BOOLEAN TakeEqual(CHAR16 *String, CONST CHAR16 *Expected) {
  // A lookup that found nothing counts as a mismatch, so callers can pass the result of
  // HiiGetString straight in.
  if (String == NULL) {
    return FALSE;
  }
  BOOLEAN Same = (BOOLEAN) (StrCompare(String, Expected) == 0);
  FreePoolBuffer(String);
  return Same;
}

STATIC VOID CheckStrings(EFI_HII_HANDLE HiiHandle) {
  CHAR16 *Title = HiiGetString(HiiHandle, STR_SELF_TEST_TITLE, NULL);
  if (Title != NULL) {
    // Printed before the first check because TakeEqual frees Title. The host test searches the
    // output for this line.
    SelfTestPrint(u"HiiLibSelfTest: %s\r\n", Title);
  }
  Check(TakeEqual(Title, u"HII library self-test"), u"title in the platform language");
  Check(TakeEqual(HiiGetString(HiiHandle, STR_SELF_TEST_TITLE, "fr-FR"), u"Autotest de la biblioth\u00E8que HII"),
        u"title in French");
  // With a language named, the library must not fall back to English, so NULL is the right answer
  // here.
  CHAR16 *Missing = HiiGetString(HiiHandle, STR_SELF_TEST_ONLY_ENGLISH, "fr-FR");
  Check((BOOLEAN) (Missing == NULL), u"no French text for an English-only string");
  if (Missing != NULL) {
    FreePoolBuffer(Missing);
  }
  CHAR8 *Languages = HiiGetSupportedLanguages(HiiHandle);
  Check((BOOLEAN) (Languages != NULL && AsciiStrCompare(Languages, "en-US;fr-FR") == 0), u"supported languages");
  if (Languages != NULL) {
    FreePoolBuffer(Languages);
  }

  // Id 0 asks for a new string, and a NULL language stores it in the list's languages, which the
  // next checks confirm for both.
  EFI_STRING_ID Added = HiiSetString(HiiHandle, 0, u"Set at run time", NULL);
  // The new id must lie above the ids the list came with; the 0 of a failed call fails this check
  // too.
  Check((BOOLEAN) (Added > STR_SELF_TEST_ONLY_ENGLISH), u"new string id");
  Check(TakeEqual(HiiGetString(HiiHandle, Added, "en-US"), u"Set at run time"), u"new string in English");
  Check(TakeEqual(HiiGetString(HiiHandle, Added, "fr-FR"), u"Set at run time"), u"new string in French");
  // An existing id with a named language replaces that one translation and gives the same id back;
  // the English title is read again below to show it was left alone.
  Check((BOOLEAN) (HiiSetString(HiiHandle, STR_SELF_TEST_TITLE, u"Renomm\u00E9", "fr-FR") == STR_SELF_TEST_TITLE),
        u"French title set");
  Check(TakeEqual(HiiGetString(HiiHandle, STR_SELF_TEST_TITLE, "fr-FR"), u"Renomm\u00E9"), u"French title changed");
  Check(TakeEqual(HiiGetString(HiiHandle, STR_SELF_TEST_TITLE, "en-US"), u"HII library self-test"),
        u"English title kept");
}

STATIC VOID CheckOpCodesAndConfig(VOID) {
  VOID *OpCodes = HiiAllocateOpCodeHandle();
  Check((BOOLEAN) (OpCodes != NULL), u"opcode buffer");
  if (OpCodes != NULL) {
    UINT8 *Text = HiiCreateTextOpCode(OpCodes, STR_SELF_TEST_TITLE, 0, 0);
    // An opcode starts with its code and then its length. The length shares its byte with the
    // scope bit, so equality also shows that no scope was opened.
    Check((BOOLEAN) (Text != NULL && Text[0] == EFI_IFR_TEXT_OP && Text[1] == sizeof (EFI_IFR_TEXT)), u"text opcode");
    HiiCreateEndOpCode(OpCodes);
    // The text opcode takes 8 bytes and the end opcode 2, so the position must be 10.
    Check((BOOLEAN) (HiiOpCodeHandlePosition(OpCodes) == sizeof (EFI_IFR_TEXT) + sizeof (EFI_IFR_END)),
          u"opcode buffer position");
    HiiFreeOpCodeHandle(OpCodes);
  }
  // A NULL GUID and a NULL path leave their fields empty, and the name is written as four hex
  // digits per character: A is 0041.
  CHAR16 *Header = HiiBuildConfigHdr(NULL, u"A", NULL);
  Check(TakeEqual(Header, u"GUID=&NAME=0041&PATH="), u"configuration header");
}

EFI_STATUS EFIAPI HiiLibSelfTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_HII_HANDLE HiiHandle = HiiAddPackageList(&mHiiLibSelfTestGuid, ImageHandle, HiiLibSelfTestStrings, NULL);
  Check((BOOLEAN) (HiiHandle != NULL), u"package list registered");
  if (HiiHandle != NULL) {
    CheckStrings(HiiHandle);
    EFI_HII_HANDLE *Handles = HiiGetHandles(&mHiiLibSelfTestGuid);
    // The array ends with a NULL handle, so a NULL second entry proves that exactly one list
    // carries the GUID.
    Check((BOOLEAN) (Handles != NULL && Handles[0] == HiiHandle && Handles[1] == NULL), u"list found by GUID");
    if (Handles != NULL) {
      FreePoolBuffer(Handles);
    }
    HiiRemovePackageList(HiiHandle);
    Handles = HiiGetHandles(&mHiiLibSelfTestGuid);
    Check((BOOLEAN) (Handles == NULL), u"list removed");
    if (Handles != NULL) {
      FreePoolBuffer(Handles);
    }
  }
  CheckOpCodesAndConfig();
  SelfTestPrint(u"HiiLibSelfTest: %u checks, %u failed\r\n", mChecks, mFailed);
  return (mFailed == 0) ? EFI_SUCCESS : EFI_CRC_ERROR;
}

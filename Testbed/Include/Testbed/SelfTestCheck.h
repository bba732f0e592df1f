// What the self-test images share: counted checks, each failed one printed on the console as
// "<name>: failed: <what>". Image code (no standard library). Define SELF_TEST_NAME (a u"" text)
// before including; the image prints its own summary from mChecks and mFailed.
#pragma once

#include <Uefi.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC UINTN mChecks = 0;
STATIC UINTN mFailed = 0;

STATIC VOID SelfTestPrint(CONST CHAR16 *Format, ...) {
  CHAR16 Line[160];
  VA_LIST Marker;
  VA_START (Marker, Format);
  PrintToUnicodeBufferV(Line, sizeof (Line), Format, Marker);
  VA_END (Marker);
  gST->ConOut->OutputString(gST->ConOut, Line);
}

STATIC VOID Check(BOOLEAN Passed, CONST CHAR16 *What) {
  mChecks++;
  if (!Passed) {
    mFailed++;
    SelfTestPrint(u"%s: failed: %s\r\n", SELF_TEST_NAME, What);
  }
}

// Shell core self-test image: the environment store and the special files from inside a real
// image. Prints each failed check and a summary line; EFI_SUCCESS when every check holds,
// EFI_CRC_ERROR otherwise.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "ShellEnvStore.h"
#include "ShellFiles.h"

#define SELF_TEST_NAME u"ShellCoreSelfTest"
#include <Testbed/SelfTestCheck.h>

// The variable's value and attributes equal Expected and Attributes.
STATIC BOOLEAN StoredIs(CONST CHAR16 *Name, CONST CHAR16 *Expected, UINT32 Attributes) {
  CHAR16 Value[64] = {0};
  // The last CHAR16 is held back and stays zero, so a value stored without a terminator can still
  // be compared as a string; up to 63 characters fit.
  UINTN Size = sizeof (Value) - sizeof (CHAR16);
  UINT32 Got = 0;
  if (gRT->GetVariable((CHAR16 *) Name, &gShellEnvVarGuid, &Got, &Size, Value) != EFI_SUCCESS) {
    return FALSE;
  }
  return (BOOLEAN) (Got == Attributes && StrCompare(Value, Expected) == 0);
}

// Asks the cache, the counterpart to StoredIs. FALSE means either no entry or another value, so a
// negated call proves only that this value is gone. The returned string belongs to the caller.
STATIC BOOLEAN CachedIs(CONST CHAR16 *Name, CONST CHAR16 *Expected) {
  CHAR16 *Value = NULL;
  UINTN Size = 0;
  if (ShellEnvCacheGet(Name, &Value, &Size, NULL) != EFI_SUCCESS) {
    return FALSE;
  }
  BOOLEAN Same = (BOOLEAN) (StrCompare(Value, Expected) == 0);
  FreePoolBuffer(Value);
  return Same;
}

STATIC EFI_STATUS WriteText(EFI_FILE_PROTOCOL *File, CONST CHAR16 *Text) {
  // The terminator isn't written, so texts from successive calls join without a zero between them.
  UINTN Size = StrLen(Text) * sizeof (CHAR16);
  return File->Write(File, &Size, (VOID *) Text);
}

// The steps build on each other: the non-volatile "two" from the second check is what the snapshot
// saves and restores, and what the last check deletes.
STATIC VOID CheckStore(VOID) {
  Check((BOOLEAN) (ShellEnvSetInternal(u"selftest", u"one", TRUE) == EFI_SUCCESS &&
                   StoredIs(u"selftest", u"one", SHELL_ENV_VOLATILE_ATTRIBUTES) && CachedIs(u"selftest", u"one")),
        u"volatile write");
  // UEFI doesn't let a write change the attributes of an existing variable, so this succeeds only
  // if the volatile one is removed first.
  Check((BOOLEAN) (ShellEnvSetInternal(u"selftest", u"two", FALSE) == EFI_SUCCESS &&
                   StoredIs(u"selftest", u"two", SHELL_ENV_NON_VOLATILE_ATTRIBUTES)),
        u"volatile made non-volatile");

  LIST_LINK Snapshot;
  CONST CHAR16 *Array[] = {u"a=1", NULL};
  // The snapshot has to be taken before the array replaces the environment. Entries from the array
  // become volatile, and the old selftest must be gone from the cache.
  BOOLEAN Replaced = (BOOLEAN) (ShellEnvGetList(&Snapshot) == EFI_SUCCESS && ShellEnvSetFromArray(Array) == EFI_SUCCESS &&
                                StoredIs(u"a", u"1", SHELL_ENV_VOLATILE_ATTRIBUTES) && !CachedIs(u"selftest", u"two"));
  Check(Replaced, u"environment replaced by an array");
  // Restoring brings back the attributes as well as the value, and drops a, which was not in the
  // snapshot.
  Check((BOOLEAN) (ShellEnvSetList(&Snapshot) == EFI_SUCCESS &&
                   StoredIs(u"selftest", u"two", SHELL_ENV_NON_VOLATILE_ATTRIBUTES) && CachedIs(u"selftest", u"two") &&
                   !CachedIs(u"a", u"1")),
        u"snapshot restored");
  Check((BOOLEAN) (ShellEnvSetInternal(u"selftest", NULL, TRUE) == EFI_SUCCESS && !CachedIs(u"selftest", u"two")),
        u"delete");
}

STATIC VOID CheckVariableFile(VOID) {
  EFI_FILE_PROTOCOL *File = ShellEnvFileCreate(u"out");
  // The variable is examined only after Close. The two writes join to "abcd\r\n", and the line end
  // is not part of the stored value.
  BOOLEAN Written = (BOOLEAN) (File != NULL && WriteText(File, u"ab") == EFI_SUCCESS &&
                               WriteText(File, u"cd\r\n") == EFI_SUCCESS && File->Close(File) == EFI_SUCCESS);
  Check((BOOLEAN) (Written && StoredIs(u"out", u"abcd", SHELL_ENV_VOLATILE_ATTRIBUTES)), u"variable file written");

  File = ShellEnvFileCreate(u"out");
  CHAR16 Read[8] = {0};
  UINTN Total = 0;
  BOOLEAN Ok = (BOOLEAN) (File != NULL);
  // Four reads of 2 bytes give the 8 bytes of "abcd", and a fifth succeeds with size 0 and ends
  // the loop. Total must stay below the 16 bytes of Read, so that a zero is left to terminate the
  // text.
  while (Ok) {
    UINTN Size = 2;
    Ok = (BOOLEAN) (File->Read(File, &Size, (UINT8 *) Read + Total) == EFI_SUCCESS && Total + Size < sizeof (Read));
    if (Size == 0) {
      break;
    }
    Total += Size;
  }
  Check((BOOLEAN) (Ok && Total == 8 && StrCompare(Read, u"abcd") == 0), u"variable file read in small chunks");
  if (File != NULL) {
    // Delete closes the handle as well, so no Close follows.
    File->Delete(File);
  }
}

STATIC VOID CheckOtherFiles(VOID) {
  EFI_FILE_PROTOCOL *Mem = ShellMemFileCreate(TRUE);
  EFI_FILE_PROTOCOL *Ascii = Mem != NULL ? ShellAsciiFileCreate(Mem) : NULL;
  UINT8 Data[8] = {0};
  UINTN Size = sizeof (Data);
  // The character outside ASCII becomes '?', and each character takes one byte after the two-byte
  // mark: 5 bytes in all. The text goes through the adapter, while the rewind and the read use the
  // memory file directly to see the raw bytes. The k ends the hex escape; a hex digit there would
  // become part of it.
  BOOLEAN Ok = (BOOLEAN) (Ascii != NULL && WriteText(Ascii, u"o\x263Ak") == EFI_SUCCESS &&
                          Mem->SetPosition(Mem, 0) == EFI_SUCCESS && Mem->Read(Mem, &Size, Data) == EFI_SUCCESS);
  STATIC CONST UINT8 Expected[] = {0xFF, 0xFE, 'o', '?', 'k'};
  Check((BOOLEAN) (Ok && Size == sizeof (Expected) && CompareMem(Data, Expected, Size) == 0),
        u"ASCII adapter over a memory file");
  // Closing the adapter takes care of the memory file under it, so Mem is closed here only when no
  // adapter was made.
  if (Ascii != NULL) {
    Ascii->Close(Ascii);
  } else if (Mem != NULL) {
    Mem->Close(Mem);
  }

  // The read above changed Size, so it is set again; a result of 0 then has to come from the NUL
  // file.
  Size = 8;
  Check((BOOLEAN) (WriteText(&NulFile, u"dropped") == EFI_SUCCESS && NulFile.Read(&NulFile, &Size, Data) == EFI_SUCCESS &&
                   Size == 0),
        u"NUL file");
  Check((BOOLEAN) (WriteText(&StdOutFile, u"\xFEFFShellCoreSelfTest: console\r\n") == EFI_SUCCESS),
        u"standard output");
}

EFI_STATUS EFIAPI ShellCoreSelfTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SelfTestPrint(u"ShellCoreSelfTest: start\r\n");
  // The cache has to be loaded before any check uses it and is freed after the last one. If
  // loading fails, the image ends without a summary line.
  if (ShellEnvCacheInit() != EFI_SUCCESS) {
    SelfTestPrint(u"ShellCoreSelfTest: cannot load the environment\r\n");
    return EFI_CRC_ERROR;
  }
  CheckStore();
  CheckVariableFile();
  CheckOtherFiles();
  ShellEnvCacheFree();
  SelfTestPrint(u"ShellCoreSelfTest: %d checks, %d failed\r\n", mChecks, mFailed);
  return mFailed == 0 ? EFI_SUCCESS : EFI_CRC_ERROR;
}

// The UEFI library's core: configuration tables, variables read into new buffers, language
// choice, protocol-notify events, task-priority locks and the per-language name tables.
#include <Uefi.h>
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "UefiLibInternal.h"

EFI_STATUS EFIAPI NullLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FindConfigurationTable(EFI_GUID *TableGuid, VOID **Table) {
  ASSERT (TableGuid != NULL);
  ASSERT (Table != NULL);
  *Table = NULL;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_GUID *EFIAPI FvFileNodeGetNameGuid(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  ASSERT (Node != NULL);
  if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_PIWG_FW_FILE_DP) {
    return (EFI_GUID *) &((CONST MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *) Node)->FvFileName;
  }
  return NULL;
}

// ---- Variables ----

// The size is asked for first with an empty buffer; only EFI_BUFFER_TOO_SMALL leads to a read.
EFI_STATUS EFIAPI ReadVariableAlloc(CONST CHAR16 *Name, CONST EFI_GUID *VendorGuid, VOID **Value, UINTN *Size) {
  ASSERT (Name != NULL && VendorGuid != NULL && Value != NULL);
  *Value = NULL;
  if (Size != NULL) {
    *Size = 0;
  }
  UINTN BufferSize = 0;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *) Name, (EFI_GUID *) VendorGuid, NULL, &BufferSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  VOID *Buffer = AllocatePoolBuffer(BufferSize);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable((CHAR16 *) Name, (EFI_GUID *) VendorGuid, NULL, &BufferSize, Buffer);
  if (EFI_ERROR (Status)) {
    FreePoolBuffer(Buffer);
    return Status;
  }
  *Value = Buffer;
  if (Size != NULL) {
    *Size = BufferSize;
  }
  return Status;
}

EFI_STATUS EFIAPI ReadGlobalVariableAlloc(CONST CHAR16 *Name, VOID **Value, UINTN *Size) {
  return ReadVariableAlloc(Name, &gEfiGlobalVariableGuid, Value, Size);
}

// ---- Languages ----

UINTN InternalLanguageCodeLength(CONST CHAR8 *Code) {
  UINTN Length = 0;
  while (Code[Length] != 0 && Code[Length] != ';') {
    Length++;
  }
  return Length;
}

// A new zero-terminated pool copy of the first Length characters of Code.
STATIC CHAR8 *CopyLanguageCode(CONST CHAR8 *Code, UINTN Length) {
  CHAR8 *Copy = (CHAR8 *) AllocateZeroedPool(Length + 1);
  if (Copy != NULL) {
    CopyMem(Copy, Code, Length);
  }
  return Copy;
}

// The supported ISO 639-2 code the candidate names; the list is read three characters at a time
// and never past its terminator.
STATIC CHAR8 *PickIso639Language(CONST CHAR8 *Supported, CONST CHAR8 *Language) {
  for (; InternalHasIso639Code(Supported); Supported += 3) {
    if (AsciiStrnCompare(Supported, Language, 3) == 0) {
      return CopyLanguageCode(Supported, 3);
    }
  }
  return NULL;
}

// The first supported RFC 4646 code that begins with the candidate's first code, shortening the
// candidate at its last '-' until something matches. *Found tells a match (that may have failed
// to allocate) from no match.
STATIC CHAR8 *PickRfc4646Language(CONST CHAR8 *SupportedLanguages, CONST CHAR8 *Language, BOOLEAN *Found) {
  UINTN LanguageLength = InternalLanguageCodeLength(Language);
  while (LanguageLength > 0) {
    for (CONST CHAR8 *Supported = SupportedLanguages; *Supported != 0;) {
      if (*Supported == ';') {
        Supported++;
        continue;
      }
      UINTN CompareLength = InternalLanguageCodeLength(Supported);
      if (CompareLength >= LanguageLength && AsciiStrnCompare(Supported, Language, LanguageLength) == 0) {
        *Found = TRUE;
        return CopyLanguageCode(Supported, CompareLength);
      }
      Supported += CompareLength;
    }
    do {
      LanguageLength--;
    } while (LanguageLength > 0 && Language[LanguageLength] != '-');
  }
  return NULL;
}

CHAR8 *EFIAPI PickBestLanguage(CONST CHAR8 *SupportedLanguages, UINTN Iso639Language, ...) {
  ASSERT (SupportedLanguages != NULL);
  VA_LIST Args;
  VA_START (Args, Iso639Language);
  CHAR8 *Best = NULL;
  for (CONST CHAR8 *Language = VA_ARG (Args, CONST CHAR8 *); Language != NULL;
       Language = VA_ARG (Args, CONST CHAR8 *)) {
    if (*Language == 0) {
      continue;  // empty candidates are passed over
    }
    BOOLEAN Found = FALSE;
    if (Iso639Language) {
      Best = PickIso639Language(SupportedLanguages, Language);
      Found = (BOOLEAN) (Best != NULL);
    } else {
      Best = PickRfc4646Language(SupportedLanguages, Language, &Found);
    }
    if (Found) {
      break;
    }
  }
  VA_END (Args);
  return Best;
}

// ---- Protocol-notify events ----

EFI_EVENT EFIAPI CreateProtocolNotifyEvent(EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                           VOID *NotifyContext, VOID **Registration) {
  ASSERT (ProtocolGuid != NULL);
  ASSERT (NotifyFunction != NULL);
  ASSERT (Registration != NULL);
  EFI_EVENT Event = NULL;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return NULL;
  }
  Status = gBS->RegisterProtocolNotify(ProtocolGuid, Event, Registration);
  ASSERT_EFI_ERROR (Status);
  // Signalled once so that the notify function also sees the instances installed already.
  Status = gBS->SignalEvent(Event);
  ASSERT_EFI_ERROR (Status);
  return Event;
}

// ---- Task-priority locks ----

EFI_TPL EFIAPI GetCurrentTpl(VOID) {
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

TPL_LOCK *EFIAPI InitLock(TPL_LOCK *Lock, EFI_TPL Priority) {
  ASSERT (Lock != NULL);
  ASSERT (Priority <= TPL_HIGH_LEVEL);
  Lock->Tpl = Priority;
  Lock->OwnerTpl = TPL_APPLICATION;
  Lock->Lock = EfiLockReleased;
  return Lock;
}

VOID EFIAPI AcquireLock(TPL_LOCK *Lock) {
  ASSERT (Lock != NULL);
  ASSERT (Lock->Lock == EfiLockReleased);
  Lock->OwnerTpl = gBS->RaiseTPL(Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
}

EFI_STATUS EFIAPI TryAcquireLock(TPL_LOCK *Lock) {
  ASSERT (Lock != NULL);
  ASSERT (Lock->Lock != EfiLockUninitialized);
  if (Lock->Lock == EfiLockAcquired) {
    return EFI_ACCESS_DENIED;  // locks do not nest; the level stays as it is
  }
  AcquireLock(Lock);
  return EFI_SUCCESS;
}

VOID EFIAPI ReleaseLock(TPL_LOCK *Lock) {
  ASSERT (Lock != NULL);
  ASSERT (Lock->Lock == EfiLockAcquired);
  EFI_TPL Tpl = Lock->OwnerTpl;
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL(Tpl);
}

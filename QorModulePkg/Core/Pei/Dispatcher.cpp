// The module dispatcher: each volume's files in dispatch order (apriori files first, at most 32),
// passes over the recorded volumes while a pass runs something and leaves something pending,
// dependency expressions and the security check before a module runs, volume images published
// as they come, RegisterForShadow and the second run from memory, and the move to permanent
// memory after the module (or notification) that installed it.
#include <Guid/Apriori.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Pi/PiStatusCode.h>

#include "PeiMain.h"

namespace {

enum : UINT8 { kNotDispatched = 0, kDispatched = 1, kRegisteredForShadow = 2, kDone = 3 };

constexpr EFI_STATUS_CODE_VALUE kPeimBegin = 0x03020002;  // EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_BEGIN
constexpr EFI_STATUS_CODE_VALUE kPeimEnd = 0x03020003;    // EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_END

BOOLEAN IsS3Resume(PEI_PRIVATE_DATA *Private) { return Private->HobList->BootMode == BOOT_ON_S3_RESUME; }

// Whether modules run again from memory once it is installed, and whether their images were
// already loaded there on their first run.
BOOLEAN ShadowsModules(PEI_PRIVATE_DATA *Private) {
#if QOR_RELEASE_OLDER
  return !IsS3Resume(Private);
#else
  return IsS3Resume(Private) ? _gPcd_FixedAtBuild_PcdShadowPeimOnS3Boot : _gPcd_FixedAtBuild_PcdShadowPeimOnBoot;
#endif
}

VOID CallEntry(PEI_PRIVATE_DATA *Private, EFI_PEI_FILE_HANDLE FileHandle, EFI_PHYSICAL_ADDRESS EntryPoint) {
  ((EFI_PEIM_ENTRY_POINT2)(UINTN)EntryPoint)(FileHandle, &Private->Services);
}

BOOLEAN DepexSatisfied(PEI_PRIVATE_DATA *Private, EFI_PEI_FILE_HANDLE FileHandle, UINTN Index) {
  DEBUG_CODE_BEGIN ();
  EFI_FV_FILE_INFO Info;
  if (EFI_ERROR(PeiFfsGetFileInfo(FileHandle, &Info))) {
    DEBUG ((DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(Unknown)\n"));
  } else {
    DEBUG ((DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(%g)\n", &Info.FileName));
  }
  DEBUG_CODE_END ();
  if (Index < Private->AprioriCount) {
    DEBUG ((DEBUG_DISPATCH, "  RESULT = TRUE (Apriori)\n"));
    return TRUE;
  }
  VOID *Depex = NULL;
  UINT64 DepexSize = 0;
  UINT32 Status = 0;
  if (EFI_ERROR(FindFileSection(Private, FileHandleToVolume(Private, FileHandle), EFI_SECTION_PEI_DEPEX, FileHandle,
                                &Depex, &DepexSize, &Status))) {
    DEBUG ((DEBUG_DISPATCH, "  RESULT = TRUE (No DEPEX)\n"));
    return TRUE;
  }
  return EvaluateDepex(&Private->Services, Depex, DepexSize);
}

// Modules that registered for shadowing in an earlier pass run again from memory, before any
// other file of the pass is looked at.
VOID RunShadowedModules(PEI_PRIVATE_DATA *Private) {
  CONST UINT64 SavedFv = Private->CurrentFvIndex, SavedPeim = Private->CurrentPeimIndex;
  CONST EFI_PEI_FILE_HANDLE SavedFile = Private->CurrentFileHandle;
  for (UINT64 Fv = 0; Fv <= SavedFv && Fv < Private->FvCount; Fv++) {
    PEI_FV_RECORD *Record = &Private->Fv[Fv];
    for (UINT64 Peim = 0; Peim < PEI_MAX_PEIM_PER_FV && Record->FvFileHandles[Peim] != NULL; Peim++) {
      if (Record->PeimState[Peim] != kRegisteredForShadow) {
        continue;
      }
      Private->CurrentFvIndex = Fv;
      Private->CurrentPeimIndex = Peim;
      Private->CurrentFileHandle = Record->FvFileHandles[Peim];
      EFI_PHYSICAL_ADDRESS EntryPoint = 0;
      UINT32 AuthenticationState = 0;
      if (!EFI_ERROR(LoadModuleImage(&Private->Services, Private->CurrentFileHandle, kRegisteredForShadow, &EntryPoint,
                                     &AuthenticationState))) {
        Record->PeimState[Peim]++;
        CallEntry(Private, Private->CurrentFileHandle, EntryPoint);
      }
      RunDispatchNotifications(Private);
    }
  }
  Private->CurrentFvIndex = SavedFv;
  Private->CurrentPeimIndex = SavedPeim;
  Private->CurrentFileHandle = SavedFile;
}

// A dispatchable file at Index of the volume being dispatched.
VOID DispatchFile(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_PRIVATE_DATA *Private, PEI_FV_RECORD *Record,
                  UINTN Index, EFI_PEI_FILE_HANDLE FileHandle) {
  if (!DepexSatisfied(Private, FileHandle, Index)) {
    Private->PeimPending = TRUE;
    return;
  }
  EFI_FV_FILE_INFO Info;
  EFI_STATUS Status = IsOwnVolumePpi(Record->FvPpi) ? OwnVolumeFileInfo(Private, Record->FvPpi, FileHandle, &Info)
                                                    : Record->FvPpi->GetFileInfo(Record->FvPpi, FileHandle, &Info);
  ASSERT_EFI_ERROR (Status);
  EFI_PHYSICAL_ADDRESS EntryPoint = 0;
  if (!EFI_ERROR(Status) && Info.FileType == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
    if (!EFI_ERROR(ProcessFvFile(Private, Record, FileHandle))) {
      Record->PeimState[Index] = kDispatched;
      Private->PeimRanThisPass = TRUE;
    } else {
      Private->PeimPending = TRUE;
    }
  } else {
    UINT32 AuthenticationState = 0;
    if (!EFI_ERROR(LoadModuleImage(&Private->Services, FileHandle, kNotDispatched, &EntryPoint, &AuthenticationState))) {
      ReportStatusCodeExtended(EFI_PROGRESS_CODE, kPeimBegin, &FileHandle, sizeof(FileHandle));
      if (VerifyModule(Private, Record->FvHandle, FileHandle, AuthenticationState) != EFI_SECURITY_VIOLATION) {
        Record->PeimState[Index] = kDispatched;
        CallEntry(Private, FileHandle, EntryPoint);
        Private->PeimRanThisPass = TRUE;
      } else {
        Private->PeimPending = TRUE;  // refused: tried again in a later pass
      }
      ReportStatusCodeExtended(EFI_PROGRESS_CODE, kPeimEnd, &FileHandle, sizeof(FileHandle));
    }
  }
  // The module or a notification may have installed permanent memory: the move happens here and
  // dispatch goes on at this file in the new memory.
  SwitchToPermanentMemory(SecCoreData, Private);
  RunDispatchNotifications(Private);
  SwitchToPermanentMemory(SecCoreData, Private);
  // A module that registered for shadowing in a pass already in memory runs again at once.
  if (Private->PeiMemoryInstalled && Record->PeimState[Index] == kRegisteredForShadow &&
      (!IsS3Resume(Private) || ShadowsModules(Private))) {
    if (!ShadowsModules(Private)) {
      UINT32 AuthenticationState = 0;
      EntryPoint = 0;
      LoadModuleImage(&Private->Services, FileHandle, kRegisteredForShadow, &EntryPoint, &AuthenticationState);
      ASSERT (EntryPoint != 0);
    }
    if (EntryPoint != 0) {
      CallEntry(Private, FileHandle, EntryPoint);
    }
    Record->PeimState[Index] = kDone;
    RunDispatchNotifications(Private);
  }
}

}  // namespace

VOID SetUpDispatcher(PEI_PRIVATE_DATA *Private, PEI_PRIVATE_DATA *OldCoreData, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  if (OldCoreData == NULL) {
    Private->DispatcherReentered = FALSE;
    RecordBootVolume(Private, SecCoreData);
  } else {
    ReinstallVolumePpis(Private);
  }
}

VOID OrderVolumeFiles(PEI_PRIVATE_DATA *Private, PEI_FV_RECORD *Record) {
  EFI_PEI_FILE_HANDLE *Current = Private->CurrentFvFileHandles;
  Current[0] = NULL;
  if (Record->ScanFv) {
    // The saved order comes with its own apriori count.
    CopyMem(Current, Record->FvFileHandles, sizeof(EFI_PEI_FILE_HANDLE) * PEI_MAX_PEIM_PER_FV);
    Private->AprioriCount = Record->AprioriCount;
    return;
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = Record->FvPpi;
  EFI_PEI_FILE_HANDLE File = NULL;
  UINTN PeimCount = 0;
  for (;;) {
    EFI_STATUS Status = Ppi->FindFileByType(Ppi, PEI_DISPATCHABLE_FILE_TYPE, Record->FvHandle, &File);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (PeimCount >= PEI_MAX_PEIM_PER_FV) {
      // Only the first 32 are taken.
      ASSERT ((Status != 0) || (PeimCount < _gPcd_FixedAtBuild_PcdEarlyloaderMaxPeimPerFv));
      break;
    }
    Current[PeimCount++] = File;
  }
  if (PeimCount < PEI_MAX_PEIM_PER_FV) {
    Current[PeimCount] = NULL;
  }

  Private->AprioriCount = 0;
  EFI_PEI_FV_HANDLE Volume = Record->FvHandle;
  EFI_PEI_FILE_HANDLE Apriori = NULL;
  VOID *List = NULL;
  UINT64 ListSize = 0;
  UINT32 Status = 0;
  if (!EFI_ERROR(Ppi->FindFileByName(Ppi, &gPeiAprioriFileNameGuid, &Volume, &Apriori)) &&
      !EFI_ERROR(FindFileSection(Private, Record, EFI_SECTION_RAW, Apriori, &List, &ListSize, &Status))) {
    // The count of GUIDs comes from the raw section's own size.
    CONST UINT64 GuidCount = ListSize / sizeof(EFI_GUID);
    for (UINTN Index = 0; Index < PeimCount; Index++) {
      CopyMem(&Private->FileGuid[Index], &((CONST EFI_FFS_FILE_HEADER *)Current[Index])->Name, sizeof(EFI_GUID));
    }
    UINTN Ordered = 0;
    for (UINT64 Entry = 0; Entry < GuidCount; Entry++) {
      EFI_GUID Name;
      CopyMem(&Name, (CONST UINT8 *)List + Entry * sizeof(EFI_GUID), sizeof(EFI_GUID));
      for (UINTN Index = 0; Index < PeimCount; Index++) {
        // A name listed twice is taken once.
        if (Current[Index] != NULL && CompareGuid(&Private->FileGuid[Index], &Name)) {
          Private->FileHandles[Ordered++] = Current[Index];
          Current[Index] = NULL;
          break;
        }
      }
    }
    Private->AprioriCount = Ordered;
    for (UINTN Index = 0; Index < PeimCount; Index++) {
      if (Current[Index] != NULL) {
        Private->FileHandles[Ordered++] = Current[Index];
      }
    }
    Private->FileHandles[Ordered] = NULL;
    CopyMem(Current, Private->FileHandles, sizeof(EFI_PEI_FILE_HANDLE) * PEI_MAX_PEIM_PER_FV);
  }
  Record->ScanFv = TRUE;
  Record->AprioriCount = (UINT32)Private->AprioriCount;
  CopyMem(Record->FvFileHandles, Current, sizeof(EFI_PEI_FILE_HANDLE) * PEI_MAX_PEIM_PER_FV);
}

VOID DispatchModules(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_PRIVATE_DATA *Private) {
  if (Private->PeiMemoryInstalled && (!IsS3Resume(Private) || ShadowsModules(Private))) {
    RunShadowedModules(Private);
  }
  for (;;) {
    if (!Private->DispatcherReentered) {
      Private->PeimPending = FALSE;
      Private->PeimRanThisPass = FALSE;
    } else {
      Private->DispatcherReentered = FALSE;  // the interrupted pass goes on with its flags
    }
    for (UINT64 Fv = Private->CurrentFvIndex; Fv < Private->FvCount; Fv++) {
      PEI_FV_RECORD *CoreFvHandle = VolumeRecordByIndex(Private, (UINTN)Fv);
      ASSERT (CoreFvHandle != NULL);
      if (CoreFvHandle == NULL || CoreFvHandle->FvPpi == NULL) {
        continue;
      }
      Private->CurrentFvIndex = Fv;
      if (Private->CurrentPeimIndex == 0) {
        OrderVolumeFiles(Private, CoreFvHandle);
      }
      for (UINT64 Index = Private->CurrentPeimIndex;
           Index < PEI_MAX_PEIM_PER_FV && Private->CurrentFvFileHandles[Index] != NULL; Index++) {
        Private->CurrentPeimIndex = Index;
        Private->CurrentFileHandle = Private->CurrentFvFileHandles[Index];
        if (CoreFvHandle->PeimState[Index] == kNotDispatched) {
          DispatchFile(SecCoreData, Private, CoreFvHandle, (UINTN)Index, Private->CurrentFileHandle);
        }
      }
      Private->CurrentFileHandle = NULL;
      Private->CurrentPeimIndex = 0;
      SetMem(Private->CurrentFvFileHandles, sizeof(EFI_PEI_FILE_HANDLE) * PEI_MAX_PEIM_PER_FV, 0);
    }
    Private->CurrentFvIndex = 0;
    if (!(Private->PeimPending && Private->PeimRanThisPass)) {
      return;
    }
  }
}

EFI_STATUS EFIAPI PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  PEI_PRIVATE_DATA *Private = PeiPrivateFromServices(GetPeiServicesPointer());
  if (FileHandle != Private->CurrentFileHandle) {
    return EFI_NOT_FOUND;
  }
  UINT8 &State = Private->Fv[Private->CurrentFvIndex].PeimState[Private->CurrentPeimIndex];
  if (State >= kRegisteredForShadow) {
    return EFI_ALREADY_STARTED;
  }
  State = kRegisteredForShadow;
  return EFI_SUCCESS;
}

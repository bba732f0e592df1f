// A small early-phase module (kind peim) for the foundation's tests. It uses only the services
// pointer handed to its entry and keeps no writable global state: it reads the script in the first
// raw section of its own file that holds one (PeimScript.h), runs the steps meant for this run, and records the
// run in a GUID HOB: the entry that ran, whether it lay in the file (the volume) or in a copy in
// memory, which run of the module this is, and each step's status. Its notify function records
// every notification it receives.
#include <PiPei.h>

#include <Ppi/FirmwareVolumeInfo.h>

#include "PeimScript.h"

namespace {

CONST EFI_GUID mRunGuid = TESTBED_PEIM_RUN_GUID;
CONST EFI_GUID mNotifyGuid = TESTBED_PEIM_NOTIFY_GUID;
CONST EFI_GUID mFfs2Guid = {0x8c8ce578, 0x8a3d, 0x4f1c, {0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3}};

BOOLEAN SameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  CONST UINT8 *X = (CONST UINT8 *)A, *Y = (CONST UINT8 *)B;
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (X[Index] != Y[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID Copy(VOID *To, CONST VOID *From, UINTN Bytes) {
  for (UINTN Index = 0; Index < Bytes; Index++) {
    ((volatile UINT8 *)To)[Index] = ((CONST UINT8 *)From)[Index];
  }
}

VOID *Allocate(CONST EFI_PEI_SERVICES **PeiServices, UINTN Bytes) {
  VOID *Buffer = NULL;
  return EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, Bytes, &Buffer)) ? NULL : Buffer;
}

// A GUID HOB holding Bytes of Data.
EFI_STATUS Record(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, CONST VOID *Data, UINTN Bytes) {
  EFI_HOB_GUID_TYPE *Hob = NULL;
  EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                                (UINT16)(sizeof(EFI_HOB_GUID_TYPE) + Bytes), (VOID **)&Hob);
  if (!EFI_ERROR(Status)) {
    Copy(&Hob->Name, Guid, sizeof(EFI_GUID));
    Copy(Hob + 1, Data, Bytes);
  }
  return Status;
}

// This run's number: one more than this file's records in the HOB list.
UINT32 ThisPass(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle) {
  VOID *List = NULL;
  if (EFI_ERROR((*PeiServices)->GetHobList(PeiServices, &List))) {
    return 1;
  }
  UINT32 Pass = 1;
  for (auto *Hob = (EFI_HOB_GENERIC_HEADER *)List; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Hob->HobLength != 0;
       Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength)) {
    auto *Guided = (EFI_HOB_GUID_TYPE *)Hob;
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && SameGuid(&Guided->Name, &mRunGuid) &&
        ((TESTBED_PEIM_RUN_RECORD *)(Guided + 1))->FileHandle == (UINT64)(UINTN)FileHandle) {
      Pass++;
    }
  }
  return Pass;
}

EFI_STATUS EFIAPI Notified(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  TESTBED_PEIM_NOTIFY_RECORD Notify = {};
  Copy(&Notify.Guid, Descriptor->Guid, sizeof(EFI_GUID));
  Notify.Flags = Descriptor->Flags;
  Notify.NotifyAddress = (UINT64)(UINTN)Notified;
  Notify.Value = Ppi == NULL ? 0 : *(CONST UINT64 *)Ppi;
  return Record((CONST EFI_PEI_SERVICES **)PeiServices, &mNotifyGuid, &Notify, sizeof(Notify));
}

// A descriptor and what it points to, in pool memory (the module's image may not be written).
EFI_STATUS InstallPpi(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                      CONST TESTBED_PEIM_STEP &Step) {
  struct Installed {
    EFI_PEI_PPI_DESCRIPTOR Descriptor;
    EFI_GUID Guid;
    UINT64 Value;
  };
  auto *Ppi = (Installed *)Allocate(PeiServices, sizeof(Installed));
  if (Ppi == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Copy(&Ppi->Guid, &Step.Guid, sizeof(EFI_GUID));
  Ppi->Value = Step.Value;
  Ppi->Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Ppi->Guid, &Ppi->Value};
  return (*PeiServices)->InstallPpi(PeiServices, &Ppi->Descriptor);
}

EFI_STATUS NotifyPpi(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                     CONST TESTBED_PEIM_STEP &Step) {
  struct Registered {
    EFI_PEI_NOTIFY_DESCRIPTOR Descriptor;
    EFI_GUID Guid;
  };
  auto *Notify = (Registered *)Allocate(PeiServices, sizeof(Registered));
  if (Notify == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Copy(&Notify->Guid, &Step.Guid, sizeof(EFI_GUID));
  Notify->Descriptor = {(UINTN)Step.Value | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Notify->Guid, Notified};
  return (*PeiServices)->NotifyPpi(PeiServices, &Notify->Descriptor);
}

EFI_STATUS AnnounceVolume(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                          CONST TESTBED_PEIM_STEP &Step) {
  struct Announced {
    EFI_PEI_PPI_DESCRIPTOR Descriptor;
    EFI_PEI_FIRMWARE_VOLUME_INFO_PPI Info;
  };
  auto *Volume = (Announced *)Allocate(PeiServices, sizeof(Announced));
  if (Volume == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CONST EFI_GUID Zero = {};
  Copy(&Volume->Info.FvFormat, SameGuid(&Step.Guid, &Zero) ? &mFfs2Guid : &Step.Guid, sizeof(EFI_GUID));
  Volume->Info.FvInfo = (VOID *)(UINTN)Step.Value;
  Volume->Info.FvInfoSize = (UINT32)Step.Length;
  Volume->Info.ParentFvName = NULL;
  Volume->Info.ParentFileName = NULL;
  Volume->Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                        &gEfiPeiFirmwareVolumeInfoPpiGuid, &Volume->Info};
  return (*PeiServices)->InstallPpi(PeiServices, &Volume->Descriptor);
}

EFI_STATUS RegisterForShadow(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                             CONST TESTBED_PEIM_STEP &Step) {
  return (*PeiServices)->RegisterForShadow(FileHandle);
}

EFI_STATUS InstallMemory(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                         CONST TESTBED_PEIM_STEP &Step) {
  return (*PeiServices)->InstallPeiMemory(PeiServices, Step.Value, Step.Length);
}

EFI_STATUS ReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                            CONST TESTBED_PEIM_STEP &Step) {
  return (*PeiServices)->ReportStatusCode(PeiServices, (EFI_STATUS_CODE_TYPE)Step.Value,
                                          (EFI_STATUS_CODE_VALUE)Step.Length, 0, NULL, NULL);
}

EFI_STATUS BuildCpuHob(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                       CONST TESTBED_PEIM_STEP &Step) {
  EFI_HOB_CPU *Hob = NULL;
  EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_CPU, (UINT16)sizeof(EFI_HOB_CPU), (VOID **)&Hob);
  if (!EFI_ERROR(Status)) {
    Hob->SizeOfMemorySpace = (UINT8)Step.Value;
    Hob->SizeOfIoSpace = (UINT8)Step.Length;
    for (UINTN Index = 0; Index < sizeof(Hob->Reserved); Index++) {
      Hob->Reserved[Index] = 0;
    }
  }
  return Status;
}

// The operations by number; a module's pointer table is what its relocations fix up, so that the
// module also runs from a copy the foundation loads elsewhere.
typedef EFI_STATUS (*STEP_FUNCTION)(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                                    CONST TESTBED_PEIM_STEP &Step);
CONST STEP_FUNCTION mStepFunctions[] = {
    NULL, InstallPpi, NotifyPpi, RegisterForShadow, InstallMemory, AnnounceVolume, ReportStatusCode, BuildCpuHob,
};
static_assert(sizeof(mStepFunctions) / sizeof(mStepFunctions[0]) == TestbedPeimBuildCpuHob + 1,
              "one function per operation");

EFI_STATUS RunStep(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle, CONST TESTBED_PEIM_STEP &Step) {
  if (Step.Operation == 0 || Step.Operation >= sizeof(mStepFunctions) / sizeof(mStepFunctions[0])) {
    return EFI_UNSUPPORTED;
  }
  return mStepFunctions[Step.Operation](PeiServices, FileHandle, Step);
}

// The bytes of the module's own file: it ran from the volume when its entry lies among them.
UINT64 FileSize(EFI_PEI_FILE_HANDLE FileHandle) {
  CONST auto *Header = (CONST EFI_FFS_FILE_HEADER *)FileHandle;
  UINT64 Size = (UINT64)Header->Size[0] | ((UINT64)Header->Size[1] << 8) | ((UINT64)Header->Size[2] << 16);
  if ((Header->Attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
    Size = ((CONST EFI_FFS_FILE_HEADER2 *)FileHandle)->ExtendedSize;
  }
  return Size;
}

// The script: the first raw section of the file that starts with its signature (a volume builder
// may add raw sections of its own, to pad the image to its alignment).
CONST TESTBED_PEIM_SCRIPT_HEADER *FindScript(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle) {
  for (UINTN Instance = 0;; Instance++) {
    VOID *Section = NULL;
    UINT32 AuthenticationStatus = 0;
    if (EFI_ERROR((*PeiServices)->FindSectionData3(PeiServices, EFI_SECTION_RAW, Instance, FileHandle, &Section,
                                                   &AuthenticationStatus))) {
      return NULL;
    }
    if (((CONST TESTBED_PEIM_SCRIPT_HEADER *)Section)->Signature == TESTBED_PEIM_SCRIPT_SIGNATURE) {
      return (CONST TESTBED_PEIM_SCRIPT_HEADER *)Section;
    }
  }
}

}  // namespace

EFI_STATUS EFIAPI TestbedPeimMain(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  TESTBED_PEIM_RUN_RECORD Run = {};
  Run.EntryAddress = (UINT64)(UINTN)TestbedPeimMain;
  Run.FileHandle = (UINT64)(UINTN)FileHandle;
  Run.FromMemory = Run.EntryAddress - Run.FileHandle >= FileSize(FileHandle) ? 1 : 0;
  Run.Pass = ThisPass(PeiServices, FileHandle);
  CONST TESTBED_PEIM_SCRIPT_HEADER *Script = FindScript(PeiServices, FileHandle);
  if (Script != NULL) {
    CONST auto *Steps = (CONST TESTBED_PEIM_STEP *)(Script + 1);
    for (UINT32 Index = 0; Index < Script->Count && Index < TESTBED_PEIM_MAX_STEPS; Index++) {
      if (Steps[Index].Pass == 0 || Steps[Index].Pass == Run.Pass) {
        Run.Status[Run.StepsRun++] = RunStep(PeiServices, FileHandle, Steps[Index]);
      }
    }
  }
  return Record(PeiServices, &mRunGuid, &Run, sizeof(Run));
}

// A test module for the foundation's image-mode tests, driven by its own file's raw section that
// starts with "SCRP" (the builder may put raw padding sections of its own before the image), a
// script of commands:
//   'P' GUID        install a PPI under GUID (first run only)
//   'M' base length InstallPeiMemory with two 64-bit values (first run only)
//   'S'             RegisterForShadow (first run only)
//   'H'             add a GUID HOB named after the module's file: 8 bytes of data when the
//                   module runs in place in its volume, 16 when it runs from a copy in memory
// The first run is the one in place; a module shadowed into memory runs the script again.
#include <PiPei.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

namespace {

BOOLEAN RunsInPlace(EFI_PEI_FILE_HANDLE FileHandle, VOID *Code) {
  CONST EFI_FFS_FILE_HEADER *File = (CONST EFI_FFS_FILE_HEADER *)FileHandle;
  CONST UINTN Start = (UINTN)File, Size = FFS_FILE_SIZE(File);
  return (UINTN)Code >= Start && (UINTN)Code < Start + Size;
}

UINT64 Read64(CONST UINT8 *At) {
  UINT64 Value;
  CopyMem(&Value, At, sizeof(Value));
  return Value;
}

}  // namespace

EFI_STATUS EFIAPI ScriptPeimEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

// Written data with a pointer the loader relocates, as real modules' tables are: its value says
// where the running copy lies.
struct SCRIPT_PEIM_SELF {
  UINT64 Signature;
  EFI_STATUS(EFIAPI *Entry)(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **);
};
SCRIPT_PEIM_SELF mScriptPeimSelf = {SIGNATURE_64('S', 'c', 'r', 'i', 'p', 't', 'P', 'M'), ScriptPeimEntry};

EFI_STATUS EFIAPI ScriptPeimEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  CONST BOOLEAN InPlace = RunsInPlace(FileHandle, (VOID *)mScriptPeimSelf.Entry);
  CONST UINT8 *Script = NULL;
  UINTN Length = 0;
  for (UINTN Instance = 0;; Instance++) {
    UINT32 Authentication = 0;
    if (EFI_ERROR(PeiServicesFfsFindSectionData3(EFI_SECTION_RAW, Instance, FileHandle, (VOID **)&Script,
                                                 &Authentication))) {
      return EFI_NOT_FOUND;
    }
    // The section's own header gives the script's length.
    Length = SECTION_SIZE(Script - sizeof(EFI_COMMON_SECTION_HEADER)) - sizeof(EFI_COMMON_SECTION_HEADER);
    if (Length >= 4 && Script[0] == 'S' && Script[1] == 'C' && Script[2] == 'R' && Script[3] == 'P') {
      break;
    }
  }
  for (UINTN At = 4; At < Length;) {
    CONST UINT8 Command = Script[At++];
    if (Command == 'P' && At + sizeof(EFI_GUID) <= Length) {
      EFI_PEI_PPI_DESCRIPTOR *Descriptor = NULL;
      if (InPlace && !EFI_ERROR(PeiServicesAllocatePool(sizeof(*Descriptor) + sizeof(EFI_GUID), (VOID **)&Descriptor))) {
        EFI_GUID *Guid = (EFI_GUID *)(Descriptor + 1);
        CopyMem(Guid, Script + At, sizeof(EFI_GUID));
        Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
        Descriptor->Guid = Guid;
        Descriptor->Ppi = Guid;
        PeiServicesInstallPpi(Descriptor);
      }
      At += sizeof(EFI_GUID);
    } else if (Command == 'M' && At + 16 <= Length) {
      if (InPlace) {
        PeiServicesInstallPeiMemory(Read64(Script + At), Read64(Script + At + 8));
      }
      At += 16;
    } else if (Command == 'S') {
      if (InPlace) {
        PeiServicesRegisterForShadow(FileHandle);
      }
    } else if (Command == 'H') {
      UINT64 Data[2] = {(UINT64)(UINTN)FileHandle, (UINT64)(UINTN)mScriptPeimSelf.Entry};
      AddGuidDataHob(&((CONST EFI_FFS_FILE_HEADER *)FileHandle)->Name, Data, InPlace ? 8 : 16);
    } else {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

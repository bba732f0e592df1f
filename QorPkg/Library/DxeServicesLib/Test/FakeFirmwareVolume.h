// A firmware-volume protocol over an in-memory list of files, each a list of typed sections, for
// the firmware-volume reading library's tests. ReadSection and ReadFile allocate from the boot
// services' pool as the real protocol does. Host code.
#pragma once

#include <Uefi.h>
#include <Protocol/FirmwareVolume2.h>

#include <cstring>
#include <vector>

namespace fvtest {

struct Section {
  EFI_SECTION_TYPE Type;
  std::vector<UINT8> Bytes;
};

struct File {
  EFI_GUID Name;
  std::vector<Section> Sections;
  std::vector<UINT8> WholeFile;
};

struct Volume {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol = {};  // first: the protocol's address is the volume's
  std::vector<File> Files;
  UINTN ReadSectionCalls = 0;

  Volume() {
    Protocol.ReadSection = ReadSection;
    Protocol.ReadFile = ReadFile;
  }

  static Volume *Of(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This) { return (Volume *) This; }

  const File *Find(CONST EFI_GUID *Name) const {
    for (const File &F : Files) {
      if (std::memcmp(&F.Name, Name, sizeof(EFI_GUID)) == 0) {
        return &F;
      }
    }
    return nullptr;
  }

  static EFI_STATUS Copy(const std::vector<UINT8> &Bytes, VOID **Buffer, UINTN *Size) {
    EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, Bytes.size(), Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::memcpy(*Buffer, Bytes.data(), Bytes.size());
    *Size = Bytes.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                       UINTN *BufferSize, UINT32 *AuthenticationStatus) {
    Volume *V = Of(This);
    V->ReadSectionCalls++;
    if (*Buffer != nullptr) {
      return EFI_INVALID_PARAMETER;  // the library always lets the protocol allocate
    }
    const File *F = V->Find(NameGuid);
    if (F == nullptr) {
      return EFI_NOT_FOUND;
    }
    for (const Section &S : F->Sections) {
      if (S.Type == SectionType && SectionInstance-- == 0) {
        *AuthenticationStatus = 0;
        return Copy(S.Bytes, Buffer, BufferSize);
      }
    }
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI ReadFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid, VOID **Buffer,
                                    UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *Attributes,
                                    UINT32 *AuthenticationStatus) {
    const File *F = Of(This)->Find(NameGuid);
    if (F == nullptr) {
      return EFI_NOT_FOUND;
    }
    *FoundType = EFI_FV_FILETYPE_DRIVER;
    *Attributes = 0;
    *AuthenticationStatus = 0;
    return Copy(F->WholeFile, Buffer, BufferSize);
  }
};

}  // namespace fvtest

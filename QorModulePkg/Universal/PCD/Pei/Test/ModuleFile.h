// The early-phase module's own firmware file for knobseed's tests: a file header and one raw
// section holding a database image, with the two services that read it (a bounded section walk
// and the file's information). Host code.
#pragma once

#include <PiPei.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "PcdPeim.h"

namespace pcdpeimtest {

// The module's firmware file: header, then one raw section holding the early image.
inline std::vector<uint8_t> FirmwareFile(const std::vector<uint8_t> &Image) {
  std::vector<uint8_t> File(sizeof(EFI_FFS_FILE_HEADER) + 4 + Image.size(), 0);
  std::memcpy(File.data(), &gPcdPeimFileGuid, sizeof(EFI_GUID));
  File[18] = EFI_FV_FILETYPE_PEIM;
  uint32_t Size = (uint32_t)File.size(), Section = (uint32_t)(4 + Image.size());
  std::memcpy(&File[20], &Size, 3);
  std::memcpy(&File[24], &Section, 3);
  File[27] = EFI_SECTION_RAW;
  std::memcpy(&File[28], Image.data(), Image.size());
  return File;
}

inline EFI_STATUS EFIAPI FindSectionData(CONST EFI_PEI_SERVICES **, EFI_SECTION_TYPE Type, EFI_PEI_FILE_HANDLE FileHandle,
                                  VOID **SectionData) {
  const uint8_t *File = (const uint8_t *)FileHandle;
  uint32_t Size = 0;
  std::memcpy(&Size, File + 20, 3);
  for (uint32_t At = 24; At + 4 <= Size;) {
    uint32_t Length = 0;
    std::memcpy(&Length, File + At, 3);
    if (Length < 4) break;
    if (File[At + 3] == Type) {
      *SectionData = (VOID *)(File + At + 4);
      return EFI_SUCCESS;
    }
    At += (Length + 3) & ~3u;
  }
  return EFI_NOT_FOUND;
}

inline EFI_STATUS EFIAPI GetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *Info) {
  const uint8_t *File = (const uint8_t *)FileHandle;
  uint32_t Size = 0;
  std::memcpy(&Size, File + 20, 3);
  std::memcpy(&Info->FileName, File, sizeof(EFI_GUID));
  Info->FileType = File[18];
  Info->FileAttributes = 0;
  Info->Buffer = (VOID *)(File + 24);
  Info->BufferSize = Size - 24;
  return EFI_SUCCESS;
}

}  // namespace pcdpeimtest

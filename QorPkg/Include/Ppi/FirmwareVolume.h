// Firmware volume PPI (PI specification, volume 1): reads volumes of one file-system format.
// It is installed under that format's file-system GUID.
#pragma once

#include <PiPei.h>

// Lets the foundation read a firmware volume without knowing its file-system format. ProcessVolume
// turns a volume in memory into a volume handle, the find functions turn that into file handles,
// and the section functions turn a file handle into a pointer to section data. Handles therefore
// belong to the interface that produced them.
typedef struct _EFI_PEI_FIRMWARE_VOLUME_PPI EFI_PEI_FIRMWARE_VOLUME_PPI;

// SIGNATURE_32 puts the first character in the lowest byte: P, F, V, P are 0x50, 0x46, 0x56, 0x50,
// which gives 0x50564650.
#define EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE SIGNATURE_32 ('P', 'F', 'V', 'P')
#define EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION 0x00010030

typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_PROCESS_FV)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, VOID *Buffer,
                                                  UINTN BufferSize, EFI_PEI_FV_HANDLE *FvHandle);
// FileHandle is both input and output: it holds the previous match on entry, or null to start, and
// the next match on return, so a caller can loop over a volume.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_FIND_FILE_TYPE)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                      EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE FvHandle,
                                                      EFI_PEI_FILE_HANDLE *FileHandle);
// FvHandle is a pointer here, unlike in the search by type, so the call can also report the volume
// that held the file.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_FIND_FILE_NAME)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                      CONST EFI_GUID *FileName, EFI_PEI_FV_HANDLE *FvHandle,
                                                      EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_GET_FILE_INFO)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                     EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_GET_FILE_INFO2)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                      EFI_PEI_FILE_HANDLE FileHandle,
                                                      EFI_FV_FILE_INFO2 *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_GET_INFO)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                EFI_PEI_FV_HANDLE FvHandle, EFI_FV_INFO *VolumeInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_FIND_SECTION)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                    EFI_SECTION_TYPE SearchType, EFI_PEI_FILE_HANDLE FileHandle,
                                                    VOID **SectionData);
// SearchInstance picks one of several sections of the same type, which the older form cannot
// express.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_FIND_SECTION2)(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                     EFI_SECTION_TYPE SearchType, UINTN SearchInstance,
                                                     EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                     UINT32 *AuthenticationStatus);

// Signature and Revision, read together as one 64-bit word, tell a PPI with the last two
// functions from an older one.
struct _EFI_PEI_FIRMWARE_VOLUME_PPI {
  EFI_PEI_FV_PROCESS_FV ProcessVolume;
  EFI_PEI_FV_FIND_FILE_TYPE FindFileByType;
  EFI_PEI_FV_FIND_FILE_NAME FindFileByName;
  EFI_PEI_FV_GET_FILE_INFO GetFileInfo;
  EFI_PEI_FV_GET_INFO GetVolumeInfo;
  EFI_PEI_FV_FIND_SECTION FindSectionByType;
  // Stays behind FindSectionByType rather than beside GetFileInfo, because moving it would shift
  // the slots older callers use.
  EFI_PEI_FV_GET_FILE_INFO2 GetFileInfo2;
  EFI_PEI_FV_FIND_SECTION2 FindSectionByType2;
  UINT32 Signature;
  UINT32 Revision;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_PPI) == 72, "volume PPI layout");
static_assert(OFFSET_OF(EFI_PEI_FIRMWARE_VOLUME_PPI, Signature) == 64, "volume PPI layout");
// Revision lies at the higher address, so in a little-endian 64-bit read it forms the upper half:
// 0x00010030 above 0x50564650.
static_assert(((UINT64)EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION << 32 | EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE) ==
                  0x0001003050564650ULL,
              "volume PPI signature and revision word");

// Firmware volumes, files and sections: the volume PPI of the FFS2 and FFS3 formats (one set of
// functions behind two records), the file walk with its state and checksum rules, and the
// section walk that decodes compression and GUID-defined sections through their PPIs and keeps
// the last 16 decoded outputs. Both walks stay inside the volume and the file they walk: a
// header that does not fit, a file smaller than its header or past the volume, a section of
// length 0, shorter than its header or past its file ends the walk with EFI_NOT_FOUND.
#include <Guid/Apriori.h>
#include <Guid/FirmwareFileSystem2.h>
#include <Guid/FirmwareFileSystem3.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/Decompress.h>
#include <Ppi/GuidedSectionExtraction.h>

#include "PeiMain.h"

// These are declared ahead of their bodies because the two constant PPI records below hold their
// addresses.
EFI_STATUS EFIAPI FvPpiProcessVolume(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, VOID *Buffer, UINTN BufferSize,
                                     EFI_PEI_FV_HANDLE *FvHandle);
EFI_STATUS EFIAPI FvPpiFindFileByType(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_FV_FILETYPE SearchType,
                                      EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI FvPpiFindFileByName(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, CONST EFI_GUID *FileName,
                                      EFI_PEI_FV_HANDLE *FvHandle, EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI FvPpiGetFileInfo(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                   EFI_FV_FILE_INFO *FileInfo);
EFI_STATUS EFIAPI FvPpiGetVolumeInfo(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FV_HANDLE FvHandle,
                                     EFI_FV_INFO *VolumeInfo);
EFI_STATUS EFIAPI FvPpiFindSectionByType(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType,
                                         EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
EFI_STATUS EFIAPI FvPpiGetFileInfo2(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                    EFI_FV_FILE_INFO2 *FileInfo);
EFI_STATUS EFIAPI FvPpiFindSectionByType2(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType,
                                          UINTN SearchInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                          UINT32 *AuthenticationStatus);

namespace {

constexpr UINT64 kCurrentVolumePpiWord = 0x0001003050564650ULL;  // "PFVP", revision 0x00010030

// The list initialises the PPI by position, so its order must stay that of the structure's fields:
// the eight functions, then signature and revision.
#define QOR_FV_PPI_FUNCTIONS                                                                                  \
  FvPpiProcessVolume, FvPpiFindFileByType, FvPpiFindFileByName, FvPpiGetFileInfo, FvPpiGetVolumeInfo,        \
      FvPpiFindSectionByType, FvPpiGetFileInfo2, FvPpiFindSectionByType2, EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE, \
      EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION

// The records differ only in IsFfs3. The shared functions get back from This to the record to
// learn which format they were called for; the file walk goes by the volume's own GUID instead.
const PEI_FV_PPI_RECORD mFfs2PpiRecord = {PEI_FV_PPI_RECORD_SIGNATURE, FALSE, {QOR_FV_PPI_FUNCTIONS}};
const PEI_FV_PPI_RECORD mFfs3PpiRecord = {PEI_FV_PPI_RECORD_SIGNATURE, TRUE, {QOR_FV_PPI_FUNCTIONS}};

// Each descriptor is published under the file system GUID of its format, so the GUID in a volume's
// header is also the key to the PPI that reads it.
const EFI_PEI_PPI_DESCRIPTOR mFfs2PpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiFirmwareFileSystem2Guid,
    const_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(&mFfs2PpiRecord.Fv)};
const EFI_PEI_PPI_DESCRIPTOR mFfs3PpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiFirmwareFileSystem3Guid,
    const_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(&mFfs3PpiRecord.Fv)};

// File alignment exponents of the file attribute's alignment bits 3-5.
constexpr UINT8 mFileAlignmentExponent[8] = {0, 4, 7, 9, 10, 12, 15, 16};

// Steps back from the embedded Fv member to the record around it. This must therefore point into
// one of the two records above; FindFileSection checks that with IsOwnVolumePpi before it comes
// here.
PEI_FV_PPI_RECORD *PpiRecord(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This) {
  return CR(This, PEI_FV_PPI_RECORD, Fv, PEI_FV_PPI_RECORD_SIGNATURE);
}

// The PPI functions receive no core data, so they reach it through the current services table. The
// OwnVolume functions take Private as an argument instead.
PEI_PRIVATE_DATA *RunningPrivate() { return PeiPrivateFromServices(GetPeiServicesPointer()); }

// A plain header has 24 bytes, a large-file header 32. The choice reads the file's attributes, so
// the plain header must lie inside the volume before this is called.
UINT64 FileHeaderSize(CONST EFI_FFS_FILE_HEADER *File) {
  return IS_FFS_FILE2(File) ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
}

// The size includes the header. For a large file it is read from the longer header, so the caller
// must first know that HeaderSize bytes are present.
UINT64 FileSize(CONST EFI_FFS_FILE_HEADER *File) {
  return IS_FFS_FILE2(File) ? FFS_FILE2_SIZE(File) : FFS_FILE_SIZE(File);
}

// TRUE when the whole file (its header read first) lies inside the volume; its size and header
// size then come back.
BOOLEAN FileInVolume(CONST EFI_FIRMWARE_VOLUME_HEADER *Fv, CONST EFI_FFS_FILE_HEADER *File, UINT64 *Size,
                     UINT64 *HeaderSize) {
  // For a File below Fv this difference wraps, but the next test refuses that case before the
  // offset is relied on.
  CONST UINT64 Offset = (UINT64)((CONST UINT8 *)File - (CONST UINT8 *)Fv);
  // Offset is compared with FvLength before the subtraction, which would otherwise wrap to a huge
  // remainder.
  if ((CONST UINT8 *)File < (CONST UINT8 *)Fv || Offset >= Fv->FvLength ||
      Fv->FvLength - Offset < sizeof(EFI_FFS_FILE_HEADER)) {
    return FALSE;
  }
  *HeaderSize = FileHeaderSize(File);
  if (Fv->FvLength - Offset < *HeaderSize) {
    return FALSE;
  }
  *Size = FileSize(File);
  // The size is compared with the space left, not added to Offset, so a huge size cannot overflow
  // the test. With FvLength 0x1000 and Offset 0xF00, a size of 0x100 fits and 0x101 does not.
  return *Size >= *HeaderSize && *Size <= Fv->FvLength - Offset;
}

// State and the file checksum are taken out of the header sum because State changes during a
// file's life and the file checksum covers the body. What remains must add up to 0 modulo 256.
BOOLEAN FileChecksumsGood(CONST EFI_FFS_FILE_HEADER *File, UINT64 HeaderSize, UINT64 Size) {
  UINT8 HeaderSum = CalculateSum8((CONST UINT8 *)File, (UINTN)HeaderSize);
  HeaderSum = (UINT8)(HeaderSum - File->State - File->IntegrityCheck.Checksum.File);
  if (HeaderSum != 0) {
    return FALSE;
  }
  // With the checksum attribute the stored byte must match the body's checksum, header excluded;
  // without it the byte must hold the fixed constant.
  if ((File->Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    return File->IntegrityCheck.Checksum.File ==
           ComputeCheckSum8((CONST UINT8 *)File + HeaderSize, (UINTN)(Size - HeaderSize));
  }
  return File->IntegrityCheck.Checksum.File == FFS_FIXED_CHECKSUM;
}

// A name, when given, decides alone: SearchType is then ignored, and even a pad file can match.
BOOLEAN MatchesSearch(CONST EFI_FFS_FILE_HEADER *File, CONST EFI_GUID *FileName, EFI_FV_FILETYPE SearchType,
                      EFI_PEI_FILE_HANDLE *AprioriFile) {
  if (FileName != NULL) {
    return CompareGuid(&File->Name, FileName);
  }
  // The dispatchable type is a search value that stands for three real file types.
  if (SearchType == PEI_DISPATCHABLE_FILE_TYPE) {
    if (File->Type == EFI_FV_FILETYPE_PEIM || File->Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER ||
        File->Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
      return TRUE;
    }
    // The apriori file is reported on the side and does not count as a match, so the walk goes on
    // past it.
    if (AprioriFile != NULL && File->Type == EFI_FV_FILETYPE_FREEFORM &&
        CompareGuid(&File->Name, &gPeiAprioriFileNameGuid)) {
      *AprioriFile = (EFI_PEI_FILE_HANDLE)File;
    }
    return FALSE;
  }
  // Pad files do not match a type search, even one that asks for all types or for the pad type
  // itself.
  return (SearchType == File->Type || SearchType == EFI_FV_FILETYPE_ALL) && File->Type != EFI_FV_FILETYPE_FFS_PAD;
}

// TRUE, with the extraction PPI, when the platform announced one for Guid with a GUID HOB that
// names it.
BOOLEAN GuidedSectionHandled(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid,
                             EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI **Ppi) {
  // Finding the PPI is not enough: the first HOB with this GUID must also carry the same GUID as
  // its data. The size test comes first so that the comparison does not read past a short HOB.
  VOID *Hob = FindFirstGuidHob(Guid);
  if (Hob == NULL || GET_GUID_HOB_DATA_SIZE(Hob) < sizeof(EFI_GUID) || !CompareGuid((EFI_GUID *)GET_GUID_HOB_DATA(Hob), Guid)) {
    return FALSE;
  }
  VOID *Interface = NULL;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, Guid, 0, NULL, &Interface)) || Interface == NULL) {
    return FALSE;
  }
  *Ppi = (EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *)Interface;
  return TRUE;
}

// Decodes an encapsulation section (compression or GUID-defined) of Length bytes; FALSE when it
// is to be skipped.
BOOLEAN DecodeSection(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_COMMON_SECTION_HEADER *Header,
                      UINT64 HeaderSize, UINT64 Length, VOID **Output, UINT64 *OutputSize, UINT32 *Status) {
  *Output = NULL;
  *OutputSize = 0;
  *Status = 0;
  UINTN Size = 0;
  if (Header->Type == EFI_SECTION_GUID_DEFINED) {
    // HeaderSize tells which layout applies: with the 4-byte common header the GUID-defined header
    // takes 24 bytes, with the 8-byte one 28.
    CONST UINT64 GuidedHeaderSize = HeaderSize == sizeof(EFI_COMMON_SECTION_HEADER) ? sizeof(EFI_GUID_DEFINED_SECTION)
                                                                                   : sizeof(EFI_GUID_DEFINED_SECTION2);
    if (Length < GuidedHeaderSize) {
      return FALSE;
    }
    // The fields have the same layout behind either header: GUID at 0, DataOffset at 16,
    // Attributes at 18. With a 4-byte header DataOffset is thus at byte 20 of the section.
    CONST UINT8 *Fields = (CONST UINT8 *)Header + HeaderSize;
    CONST EFI_GUID *Definition = (CONST EFI_GUID *)Fields;
    UINT16 DataOffset, Attributes;
    CopyMem(&DataOffset, Fields + sizeof(EFI_GUID), sizeof(DataOffset));
    CopyMem(&Attributes, Fields + sizeof(EFI_GUID) + 2, sizeof(Attributes));
    EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *Extraction = NULL;
    // An announced decoder takes precedence over the attributes. If it fails, the section is
    // skipped and its raw data is not used instead.
    if (GuidedSectionHandled(PeiServices, Definition, &Extraction)) {
      if (EFI_ERROR(Extraction->ExtractSection(Extraction, Header, Output, &Size, Status))) {
        return FALSE;
      }
      *OutputSize = Size;
      // A decoder that reports success without giving a buffer counts as a skip, since the caller
      // would walk that pointer.
      return *Output != NULL;
    }
    if ((Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0 || DataOffset > Length) {
      return FALSE;  // no decoder, or data that would lie outside the section
    }
    // Without a decoder the data is used in place. DataOffset counts from the section's start:
    // Length 0x100 and DataOffset 0x18 give 0xE8 bytes at 0x18. The not-tested bit set here also
    // keeps the result out of ProcessSection's cache.
    if ((Attributes & EFI_GUIDED_SECTION_AUTH_STATUS_VALID) != 0) {
      *Status |= EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED;
    }
    *Output = (UINT8 *)Header + DataOffset;
    *OutputSize = Length - DataOffset;
    return TRUE;
  }
  // The uncompressed length and the compression type follow the common header, 5 bytes in all, so
  // the section needs at least 9 bytes with a short header and 13 with a long one.
  if (Length < HeaderSize + sizeof(EFI_COMPRESSION_SECTION) - sizeof(EFI_COMMON_SECTION_HEADER)) {
    return FALSE;
  }
  // The PPI is looked up at each decode, so a decompressor installed later is found. Until then
  // compressed sections are skipped and the search goes on behind them.
  VOID *Interface = NULL;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gEfiPeiDecompressPpiGuid, 0, NULL, &Interface))) {
    return FALSE;
  }
  auto *Decompress = (EFI_PEI_DECOMPRESS_PPI *)Interface;
  if (EFI_ERROR(Decompress->Decompress(Decompress, (CONST EFI_COMPRESSION_SECTION *)Header, Output, &Size))) {
    return FALSE;
  }
  *OutputSize = Size;
  return *Output != NULL;
}

}  // namespace

CONST EFI_PEI_PPI_DESCRIPTOR *VolumePpiDescriptor(BOOLEAN Ffs3) { return Ffs3 ? &mFfs3PpiDescriptor : &mFfs2PpiDescriptor; }

// Compares addresses only and reads nothing through Ppi, so a foreign PPI or NULL simply gives
// FALSE.
BOOLEAN IsOwnVolumePpi(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi) {
  return Ppi == &mFfs2PpiRecord.Fv || Ppi == &mFfs3PpiRecord.Fv;
}

// Revision goes into the upper 32 bits and the signature into the lower, so one comparison checks
// both. The match is exact: a higher revision fails too, and FindFileSection then uses the older
// section call.
BOOLEAN IsCurrentVolumePpi(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi) {
  return (((UINT64)Ppi->Revision << 32) | Ppi->Signature) == kCurrentVolumePpiWord;
}

// A file's state bits are set one after another from the low end, so the highest set bit is the
// current state. With erase polarity 1 unset bits read as 1 and are inverted first: 0xF8 becomes
// 0x07, whose highest bit 0x04 means data valid. Untouched space gives 0.
EFI_FFS_FILE_STATE GetFileState(BOOLEAN ErasePolarity, CONST EFI_FFS_FILE_HEADER *File) {
  UINT8 State = ErasePolarity ? (UINT8)~File->State : File->State;
  UINT8 Highest = 0x80;
  while (Highest != 0 && (State & Highest) == 0) {
    Highest >>= 1;
  }
  return Highest;
}

// FileHandle is both input and output: NULL starts at the first file, a handle from an earlier
// call goes on behind it, and a failed search sets it back to NULL. A search by name starts at the
// first file whatever the handle holds. The volume's header length and extension header are used
// as FvPpiProcessVolume checked them.
EFI_STATUS FindFileEx(EFI_PEI_FV_HANDLE FvHandle, CONST EFI_GUID *FileName, EFI_FV_FILETYPE SearchType,
                      EFI_PEI_FILE_HANDLE *FileHandle, EFI_PEI_FILE_HANDLE *AprioriFile) {
  auto *Fv = (CONST EFI_FIRMWARE_VOLUME_HEADER *)FvHandle;
  if (Fv == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST BOOLEAN IsFfs3 = CompareGuid(&Fv->FileSystemGuid, &gEfiFirmwareFileSystem3Guid);
  CONST BOOLEAN ErasePolarity = (Fv->Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  CONST UINT64 FvLength = Fv->FvLength;
  CONST UINT8 *Base = (CONST UINT8 *)Fv;
  UINT64 Offset;
  if (*FileHandle == NULL || FileName != NULL) {
    // With an extension header the first file follows it on the next multiple of 8 from the
    // volume's start: offset 0x60 and size 0x14 end at 0x74, so the walk starts at 0x78.
    if (Fv->ExtHeaderOffset != 0) {
      auto *Ext = (CONST EFI_FIRMWARE_VOLUME_EXT_HEADER *)(Base + Fv->ExtHeaderOffset);
      Offset = ALIGN_VALUE((UINT64)Fv->ExtHeaderOffset + Ext->ExtHeaderSize, 8);
    } else {
      Offset = Fv->HeaderLength;
    }
  } else {
    auto *Previous = (CONST EFI_FFS_FILE_HEADER *)*FileHandle;
    UINT64 Size = 0, HeaderSize = 0;
    // The caller's handle is checked again before its size is used; one that does not fit this
    // volume ends the search.
    if (!FileInVolume(Fv, Previous, &Size, &HeaderSize)) {
      *FileHandle = NULL;
      return EFI_NOT_FOUND;
    }
    if (IS_FFS_FILE2(Previous) && !IsFfs3) {
      DEBUG ((DEBUG_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &Previous->Name));
    }
    // Files start on multiples of 8: a file at 0x78 of size 0x35 takes up 0x38 bytes, so the next
    // is at 0xB0.
    Offset = (UINT64)((CONST UINT8 *)Previous - Base) + ALIGN_VALUE(Size, 8);
  }

  // The first test keeps the subtraction from wrapping in a volume smaller than one header. The
  // second leaves room for a plain header, whose attributes are read before the larger size is
  // known.
  while (FvLength > sizeof(EFI_FFS_FILE_HEADER) && Offset < FvLength - sizeof(EFI_FFS_FILE_HEADER)) {
    auto *File = (CONST EFI_FFS_FILE_HEADER *)(Base + Offset);
    CONST BOOLEAN Large = IS_FFS_FILE2(File);
    CONST UINT64 HeaderSize = FileHeaderSize(File);
    if (FvLength - Offset < HeaderSize) {
      break;
    }
    CONST EFI_FFS_FILE_STATE State = GetFileState(ErasePolarity, File);
    // A header that was not completed, or was marked invalid, has no size to rely on, so only the
    // header itself is stepped over.
    if (State == EFI_FILE_HEADER_CONSTRUCTION || State == EFI_FILE_HEADER_INVALID) {
      if (Large && !IsFfs3) {
        DEBUG ((DEBUG_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &File->Name));
      }
      Offset += HeaderSize;
      continue;
    }
    // State 0 is free space, where the files end. A file whose header is complete but whose data
    // is not also stops the walk here.
    if (State != EFI_FILE_DATA_VALID && State != EFI_FILE_MARKED_FOR_UPDATE && State != EFI_FILE_DELETED) {
      break;
    }
    UINT64 Size = FileSize(File);
    if (Size < HeaderSize || Size > FvLength - Offset) {
      break;  // a file smaller than its header, or one past the volume
    }
    // A deleted file's size is still needed to reach the next one, but its checksums are not
    // checked and it is not offered as a match.
    if (State != EFI_FILE_DELETED) {
      if (!FileChecksumsGood(File, HeaderSize, Size)) {
        // A bad checksum stops a build with asserts enabled; otherwise the walk ends and the files
        // behind this one are not found.
        ASSERT (FALSE);
        break;
      }
      // A large file in a volume of another format is only logged and passed over; its size still
      // leads to the next file.
      if (Large && !IsFfs3) {
        DEBUG ((DEBUG_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &File->Name));
      } else if (MatchesSearch(File, FileName, SearchType, AprioriFile)) {
        *FileHandle = (EFI_PEI_FILE_HANDLE)File;
        return EFI_SUCCESS;
      }
    } else if (Large && !IsFfs3) {
      DEBUG ((DEBUG_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &File->Name));
    }
    // Rounding can carry Offset at most 7 bytes past the volume, and the loop condition then ends
    // the walk.
    Offset += ALIGN_VALUE(Size, 8);
  }
  *FileHandle = NULL;
  return EFI_NOT_FOUND;
}

// Searches depth first, opening encapsulation sections as it meets them. Remaining is shared by
// all levels, so instances count across nesting: with a match A, a compressed section holding B,
// then C, a start value of 2 drops to 1 at A and to 0 at B, which is returned. OutputSize has a
// meaning only on success.
EFI_STATUS ProcessSection(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType, UINTN *Remaining,
                          CONST VOID *Section, UINT64 SectionSize, VOID **Output, UINT64 *OutputSize,
                          UINT32 *AuthenticationStatus, BOOLEAN IsFfs3, UINTN Depth) {
  *Output = NULL;
  PEI_SECTION_CACHE &Cache = PeiPrivateFromServices(PeiServices)->SectionCache;
  UINT64 Parsed = 0;
  while (Parsed < SectionSize) {
    CONST UINT64 Left = SectionSize - Parsed;
    auto *Header = (CONST EFI_COMMON_SECTION_HEADER *)((CONST UINT8 *)Section + Parsed);
    if (Left < sizeof(EFI_COMMON_SECTION_HEADER)) {
      return EFI_NOT_FOUND;
    }
    UINT64 HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    // The short header's 3-byte size is read first; the marker value in it tells that the real
    // size is in the 8-byte header, which is then checked to fit before it is read.
    UINT64 Length = SECTION_SIZE(Header);
    if (IS_SECTION2(Header)) {
      if (Left < sizeof(EFI_COMMON_SECTION_HEADER2)) {
        return EFI_NOT_FOUND;
      }
      HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
      Length = SECTION2_SIZE(Header);
    }
    if (Length == 0 || Length < HeaderSize || Length > Left) {
      return EFI_NOT_FOUND;  // a section that would loop or reach outside its file
    }
    // Parsed moves on before the section is examined, so each continue below goes to the next one.
    // Sections start on multiples of 4: a length of 0x0D advances by 0x10.
    Parsed += ALIGN_VALUE(Length, 4);
    if (HeaderSize == sizeof(EFI_COMMON_SECTION_HEADER2) && !IsFfs3) {
      DEBUG ((DEBUG_ERROR, "Found a FFS3 formatted section in a non-FFS3 formatted FV.\n"));
      continue;
    }
    // The asked type is compared before encapsulation is considered, so a search for a compression
    // or GUID-defined section returns it undecoded, and one that is merely counted is not opened.
    if (Header->Type == SectionType) {
      if (--*Remaining == 0) {
        *Output = (UINT8 *)Header + HeaderSize;
        *OutputSize = Length - HeaderSize;
        return EFI_SUCCESS;
      }
      continue;
    }
    if (Header->Type != EFI_SECTION_COMPRESSION && Header->Type != EFI_SECTION_GUID_DEFINED) {
      continue;
    }
    // Each level is a recursive call, so the limit bounds stack use. Encapsulations at the limit
    // are skipped, while plain sections there are still searched.
    if (Depth >= PEI_MAX_SECTION_NESTING) {
      continue;
    }
    // The key is the section header's address, so an entry holds only as long as the section stays
    // where it is. Only the first Count slots are filled.
    UINT64 Cached = 0;
    while (Cached < Cache.Count && Cache.Section[Cached] != Header) {
      Cached++;
    }
    VOID *Decoded = NULL;
    UINT64 DecodedSize = 0;
    UINT32 DecodedStatus = 0;
    if (Cached < Cache.Count) {
      Decoded = Cache.SectionData[Cached];
      DecodedSize = Cache.SectionSize[Cached];
      DecodedStatus = Cache.AuthenticationStatus[Cached];
    } else {
      // A section that cannot be decoded now does not fail the search; those behind it are still
      // tried.
      if (!DecodeSection(PeiServices, Header, HeaderSize, Length, &Decoded, &DecodedSize, &DecodedStatus)) {
        continue;
      }
      // An untested result is not kept, so the next search decodes the section afresh and can use
      // an extraction PPI installed in the meantime.
      if ((DecodedStatus & EFI_AUTH_STATUS_NOT_TESTED) == 0) {
        Cache.Section[Cache.NextIndex] = (EFI_COMMON_SECTION_HEADER *)Header;
        Cache.SectionData[Cache.NextIndex] = Decoded;
        Cache.SectionSize[Cache.NextIndex] = DecodedSize;
        Cache.AuthenticationStatus[Cache.NextIndex] = DecodedStatus;
        // The cache is a ring: Count stops at its capacity while NextIndex wraps, so with 16
        // entries the 17th result replaces the one in slot 0.
        if (Cache.Count < PEI_SECTION_CACHE_ENTRIES) {
          Cache.Count++;
        }
        Cache.NextIndex = (Cache.NextIndex + 1) % PEI_SECTION_CACHE_ENTRIES;
      }
    }
    // The inner search starts from this section's own status, so a result carries the bits of each
    // layer it came through. A layer without the match adds nothing.
    UINT32 InnerStatus = DecodedStatus;
    // A failure inside, even from malformed inner data, only means not found there. Matches
    // counted inside stay deducted from Remaining.
    if (!EFI_ERROR(ProcessSection(PeiServices, SectionType, Remaining, Decoded, DecodedSize, Output, OutputSize,
                                  &InnerStatus, IsFfs3, Depth + 1))) {
      *AuthenticationStatus |= InnerStatus;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The worker behind FindSectionByType2, with the data size: instance SectionInstance of
// SectionType in a file of a recorded volume.
static EFI_STATUS FindSectionInRecordedFile(PEI_PRIVATE_DATA *Private, BOOLEAN IsFfs3, EFI_SECTION_TYPE SectionType,
                                     UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                     UINT64 *DataSize, UINT32 *AuthenticationStatus) {
  // The owning volume is found from the handle, and its header gives the bounds for the file. A
  // handle outside the recorded volumes ends here.
  PEI_FV_RECORD *Record = FileHandleToVolume(Private, FileHandle);
  auto *File = (CONST EFI_FFS_FILE_HEADER *)FileHandle;
  UINT64 Size = 0, HeaderSize = 0;
  if (Record == NULL || !FileInVolume(Record->FvHeader, File, &Size, &HeaderSize)) {
    return EFI_NOT_FOUND;
  }
  if (IS_FFS_FILE2(File) && !IsFfs3) {
    DEBUG ((DEBUG_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &File->Name));
    return EFI_NOT_FOUND;
  }
  // Instances count from 0 while the walk counts down to 0, so instance 0 starts with 1.
  UINTN Remaining = SectionInstance + 1;
  UINT32 Status = 0;
  UINT64 Found = 0;
  // The walk covers the file's body only, starting at depth 0. IsFfs3 comes from the PPI used and
  // decides whether sections with the long header are accepted.
  EFI_STATUS Result = ProcessSection(&Private->Services, SectionType, &Remaining, (CONST UINT8 *)File + HeaderSize,
                                     Size - HeaderSize, SectionData, &Found, &Status, IsFfs3, 0);
  if (!EFI_ERROR(Result)) {
    if (DataSize != NULL) {
      *DataSize = Found;
    }
    // The volume's own status is merged with that of the decoded layers. Both outputs are optional
    // and are written only on success.
    if (AuthenticationStatus != NULL) {
      *AuthenticationStatus = Record->AuthenticationStatus | Status;
    }
  }
  return Result;
}

// Finds the first section of a type through whichever PPI the volume has, and also gives the data
// size, which that PPI does not report. Size and status are cleared first; success with size 0 is
// possible when a foreign reader's data shows no usable header.
EFI_STATUS FindFileSection(PEI_PRIVATE_DATA *Private, PEI_FV_RECORD *Record, EFI_SECTION_TYPE SectionType,
                           EFI_PEI_FILE_HANDLE FileHandle, VOID **Data, UINT64 *DataSize,
                           UINT32 *AuthenticationStatus) {
  *DataSize = 0;
  *AuthenticationStatus = 0;
  if (Record == NULL || Record->FvPpi == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = Record->FvPpi;
  // For its own two PPIs the core calls the worker directly: it has Private at hand and gets the
  // exact size.
  if (IsOwnVolumePpi(Ppi)) {
    return FindSectionInRecordedFile(Private, PpiRecord(Ppi)->IsFfs3, SectionType, 0, FileHandle, Data, DataSize,
                                     AuthenticationStatus);
  }
  // Only a PPI of the exact current revision is asked through the newer call. The older one has no
  // status output, so AuthenticationStatus stays 0.
  EFI_STATUS Status = IsCurrentVolumePpi(Ppi)
                          ? Ppi->FindSectionByType2(Ppi, SectionType, 0, FileHandle, Data, AuthenticationStatus)
                          : Ppi->FindSectionByType(Ppi, SectionType, FileHandle, Data);
  if (!EFI_ERROR(Status)) {
    // A foreign reader gives no size: take it from a 4-byte header of this type before the data.
    auto *Header = (CONST EFI_COMMON_SECTION_HEADER *)((CONST UINT8 *)*Data - sizeof(EFI_COMMON_SECTION_HEADER));
    // The 4 bytes before the data count as a header only if type and size agree with that. A
    // section with a long header leaves the size at 0.
    if (Header->Type == SectionType && !IS_SECTION2(Header) && SECTION_SIZE(Header) >= sizeof(*Header)) {
      *DataSize = SECTION_SIZE(Header) - sizeof(*Header);
    }
  }
  return Status;
}

// ---- The volume PPI ----

EFI_STATUS EFIAPI FvPpiProcessVolume(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, VOID *Buffer, UINTN BufferSize,
                                     EFI_PEI_FV_HANDLE *FvHandle) {
  if (Buffer == NULL) {
    return EFI_VOLUME_CORRUPTED;
  }
  // What the walks rely on: the signature, a header (with its block map) inside the volume, an
  // extension header inside it, and a volume no longer than the buffer it was announced with.
  auto *Fv = (CONST EFI_FIRMWARE_VOLUME_HEADER *)Buffer;
  // The order matters: BufferSize must cover the fixed header before any field is read. After that
  // HeaderLength is bounded by FvLength and FvLength by the buffer, so the steps below stay inside
  // the buffer.
  BOOLEAN Sound = BufferSize >= sizeof(EFI_FIRMWARE_VOLUME_HEADER) && Fv->Signature == EFI_FVH_SIGNATURE &&
                  Fv->FvLength <= BufferSize && Fv->HeaderLength <= Fv->FvLength &&
                  Fv->HeaderLength >= sizeof(EFI_FIRMWARE_VOLUME_HEADER);
  if (Sound) {
    // The block map ends with a zero entry inside HeaderLength.
    Sound = FALSE;
    // Entries have 8 bytes and start at 0x38. A map with one real entry and its terminator thus
    // has HeaderLength 0x48, the terminator being at 0x40; a map without one in range is refused.
    for (UINTN At = OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
         At + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= Fv->HeaderLength; At += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
      auto *Entry = (CONST EFI_FV_BLOCK_MAP_ENTRY *)((CONST UINT8 *)Fv + At);
      if (Entry->NumBlocks == 0 && Entry->Length == 0) {
        Sound = TRUE;
        break;
      }
    }
  }
  if (Sound && Fv->ExtHeaderOffset != 0) {
    auto *Ext = (CONST EFI_FIRMWARE_VOLUME_EXT_HEADER *)((CONST UINT8 *)Fv + Fv->ExtHeaderOffset);
    // The fixed part must fit before ExtHeaderSize is read. The sums are made in 64 bits, since a
    // size near 0xFFFFFFFF would wrap in 32 and pass.
    Sound = (UINT64)Fv->ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= Fv->FvLength &&
            Ext->ExtHeaderSize >= sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) &&
            (UINT64)Fv->ExtHeaderOffset + Ext->ExtHeaderSize <= Fv->FvLength;
  }
  // VerifyVolume runs only on a volume that passed the checks above. On failure FvHandle is left
  // as it was.
  if (!Sound || EFI_ERROR(VerifyVolume(Buffer))) {
    DEBUG ((DEBUG_ERROR, "Fail to verify FV which address is 0x%11p", Buffer));
    return EFI_VOLUME_CORRUPTED;
  }
  *FvHandle = (EFI_PEI_FV_HANDLE)Buffer;
  return EFI_SUCCESS;
}

// Callers list files by starting with a NULL handle and passing back each handle they get until an
// error comes, as OrderVolumeFiles does.
EFI_STATUS EFIAPI FvPpiFindFileByType(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_FV_FILETYPE SearchType,
                                      EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  return FindFileEx(FvHandle, NULL, SearchType, FileHandle, NULL);
}

// A NULL volume in *FvHandle means any recorded volume: they are tried in recorded order, and the
// one holding the file is returned there.
EFI_STATUS EFIAPI FvPpiFindFileByName(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, CONST EFI_GUID *FileName,
                                      EFI_PEI_FV_HANDLE *FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FileName == NULL || FvHandle == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*FvHandle != NULL) {
    // The type argument 0 has no effect, since a name is given.
    EFI_STATUS Status = FindFileEx(*FvHandle, FileName, 0, FileHandle, NULL);
    if (Status == EFI_NOT_FOUND) {
      *FileHandle = NULL;
    }
    return Status;
  }
  PEI_PRIVATE_DATA *Private = RunningPrivate();
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    PEI_FV_RECORD *Record = &Private->Fv[Index];
    // Records without a PPI are passed over, and an error in one volume only moves the search to
    // the next.
    if (Record->FvPpi != NULL && !EFI_ERROR(FindFileEx(Record->FvHandle, FileName, 0, FileHandle, NULL))) {
      *FvHandle = Record->FvHandle;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FvPpiGetFileInfo(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                   EFI_FV_FILE_INFO *FileInfo) {
  if (FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return OwnVolumeFileInfo(RunningPrivate(), This, FileHandle, FileInfo);
}

// Describes a file of a recorded volume. The dispatcher calls it directly with its own Private,
// while the PPI function looks that up first. Each refusal gives EFI_INVALID_PARAMETER, whether
// the handle, the file's state or its format is the cause.
EFI_STATUS OwnVolumeFileInfo(PEI_PRIVATE_DATA *Private, CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                             EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo) {
  if (FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FV_RECORD *Record = FileHandleToVolume(Private, FileHandle);
  auto *File = (CONST EFI_FFS_FILE_HEADER *)FileHandle;
  UINT64 Size = 0, HeaderSize = 0;
  if (Record == NULL || !FileInVolume(Record->FvHeader, File, &Size, &HeaderSize)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UINT32 FvAttributes = Record->FvHeader->Attributes;
  CONST EFI_FFS_FILE_STATE State = GetFileState((FvAttributes & EFI_FVB2_ERASE_POLARITY) != 0, File);
  // Only files with complete data that are not deleted are described, the same states the file
  // walk can return.
  if (State != EFI_FILE_DATA_VALID && State != EFI_FILE_MARKED_FOR_UPDATE) {
    return EFI_INVALID_PARAMETER;
  }
  if (IS_FFS_FILE2(File) && !PpiRecord(This)->IsFfs3) {
    DEBUG ((DEBUG_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &File->Name));
    return EFI_INVALID_PARAMETER;
  }
  CopyMem(&FileInfo->FileName, &File->Name, sizeof(EFI_GUID));
  FileInfo->FileType = File->Type;
  // The alignment is given as a power of two in the low attribute bits. Attribute bits 0x18 shift
  // down to index 3, whose exponent 9 means 512 bytes.
  FileInfo->FileAttributes = mFileAlignmentExponent[(File->Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3];
  if ((File->Attributes & FFS_ATTRIB_FIXED) != 0) {
    FileInfo->FileAttributes |= EFI_FV_FILE_ATTRIB_FIXED;
  }
  if ((FvAttributes & EFI_FVB2_MEMORY_MAPPED) != 0) {
    FileInfo->FileAttributes |= EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  }
  // Buffer points into the volume and is no copy, so it is valid only while the volume stays
  // there. The size leaves out the header.
  FileInfo->Buffer = (UINT8 *)File + HeaderSize;
  FileInfo->BufferSize = (UINT32)(Size - HeaderSize);
  return EFI_SUCCESS;
}

// Works from the header at FvHandle alone, so the volume need not be recorded.
EFI_STATUS EFIAPI FvPpiGetVolumeInfo(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FV_HANDLE FvHandle,
                                     EFI_FV_INFO *VolumeInfo) {
  auto *Fv = (CONST EFI_FIRMWARE_VOLUME_HEADER *)FvHandle;
  if (Fv == NULL || VolumeInfo == NULL || Fv->Signature != EFI_FVH_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }
  // Clearing first leaves FvName all zero for a volume without an extension header, the only place
  // a name comes from.
  ZeroMem(VolumeInfo, sizeof(*VolumeInfo));
  VolumeInfo->FvAttributes = Fv->Attributes;
  CopyMem(&VolumeInfo->FvFormat, &Fv->FileSystemGuid, sizeof(EFI_GUID));
  if (Fv->ExtHeaderOffset != 0 &&
      (UINT64)Fv->ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= Fv->FvLength) {
    auto *Ext = (CONST EFI_FIRMWARE_VOLUME_EXT_HEADER *)((CONST UINT8 *)Fv + Fv->ExtHeaderOffset);
    CopyMem(&VolumeInfo->FvName, &Ext->FvName, sizeof(EFI_GUID));
  }
  VolumeInfo->FvStart = FvHandle;
  VolumeInfo->FvSize = Fv->FvLength;
  return EFI_SUCCESS;
}

// The older call is instance 0 of the newer one; the authentication status has no output here and
// is dropped.
EFI_STATUS EFIAPI FvPpiFindSectionByType(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType,
                                         EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  UINT32 Discarded = 0;
  return FvPpiFindSectionByType2(This, SearchType, 0, FileHandle, SectionData, &Discarded);
}

EFI_STATUS EFIAPI FvPpiGetFileInfo2(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                    EFI_FV_FILE_INFO2 *FileInfo) {
  if (FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return OwnVolumeFileInfo2(RunningPrivate(), This, FileHandle, FileInfo);
}

// EFI_FV_FILE_INFO2 begins with the fields of EFI_FV_FILE_INFO, so the older function can fill
// that part through the cast and only the status is added here.
EFI_STATUS OwnVolumeFileInfo2(PEI_PRIVATE_DATA *Private, CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                              EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo) {
  if (FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = OwnVolumeFileInfo(Private, This, FileHandle, (EFI_FV_FILE_INFO *)FileInfo);
  if (!EFI_ERROR(Status)) {
    // The lookup is not checked for NULL because OwnVolumeFileInfo succeeds only when this same
    // handle has a record.
    FileInfo->AuthenticationStatus = FileHandleToVolume(Private, FileHandle)->AuthenticationStatus;
  }
  return Status;
}

// A missing SectionData gives EFI_NOT_FOUND, unlike the file functions, which answer
// EFI_INVALID_PARAMETER for a missing output.
EFI_STATUS EFIAPI FvPpiFindSectionByType2(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType,
                                          UINTN SearchInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                          UINT32 *AuthenticationStatus) {
  if (SectionData == NULL) {
    return EFI_NOT_FOUND;
  }
  return OwnVolumeFindSection(RunningPrivate(), This, SearchType, SearchInstance, FileHandle, SectionData,
                              AuthenticationStatus);
}

// The entry for callers that already hold Private. This must be one of the core's own PPIs, since
// IsFfs3 is read from the record around it. The size is not asked for, and AuthenticationStatus
// may be NULL.
EFI_STATUS OwnVolumeFindSection(PEI_PRIVATE_DATA *Private, CONST EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                EFI_SECTION_TYPE SearchType, UINTN SearchInstance, EFI_PEI_FILE_HANDLE FileHandle,
                                VOID **SectionData, UINT32 *AuthenticationStatus) {
  if (SectionData == NULL) {
    return EFI_NOT_FOUND;
  }
  return FindSectionInRecordedFile(Private, PpiRecord(This)->IsFfs3, SearchType, SearchInstance, FileHandle,
                                   SectionData, NULL, AuthenticationStatus);
}

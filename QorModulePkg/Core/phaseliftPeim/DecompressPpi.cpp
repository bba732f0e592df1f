// The decompression PPI and the GUID-defined-section extraction PPI. Buffers come from pages of
// boot-services data and are never returned (they are the sections the foundation goes on to
// walk).
#include <Library/BaseMemoryLib.h>
#include <Library/ExtractGuidedSectionLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/UefiDecompressLib.h>

#include "DxeIpl.h"

namespace {

// Pages of boot-services data, or NULL.
UINT8 *AllocateSectionPages(UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (EFI_ERROR(PeiServicesAllocatePages(EfiBootServicesData, Pages, &Address))) {
    return NULL;
  }
  return (UINT8 *) (UINTN) Address;
}

// Room for Size bytes starting 4 bytes before a page boundary, or NULL.
UINT8 *AllocateSectionBuffer(UINTN Size) {
  UINT8 *Pages = AllocateSectionPages(EFI_SIZE_TO_PAGES(Size) + 1);
  return Pages == NULL ? NULL : Pages + DXE_IPL_SECTION_BUFFER_OFFSET;
}

}  // namespace

EFI_STATUS EFIAPI PeiDecompress(CONST EFI_PEI_DECOMPRESS_PPI *This, CONST EFI_COMPRESSION_SECTION *CompressionSection,
                                VOID **OutputBuffer, UINTN *OutputSize) {
  if (CompressionSection == NULL || OutputBuffer == NULL || OutputSize == NULL ||
      CompressionSection->CommonHeader.Type != EFI_SECTION_COMPRESSION) {
    return EFI_INVALID_PARAMETER;
  }
  // The header's fields are read only when the section is long enough to hold them.
  UINT32 SectionLength, HeaderLength, UncompressedLength;
  UINT8 CompressionType;
  if (IS_SECTION2(CompressionSection)) {
    CONST EFI_COMPRESSION_SECTION2 *Large = (CONST EFI_COMPRESSION_SECTION2 *) CompressionSection;
    SectionLength = SECTION2_SIZE(Large);
    HeaderLength = sizeof(EFI_COMPRESSION_SECTION2);
    if (SectionLength < HeaderLength) {
      return EFI_VOLUME_CORRUPTED;
    }
    UncompressedLength = Large->UncompressedLength;
    CompressionType = Large->CompressionType;
  } else {
    SectionLength = SECTION_SIZE(CompressionSection);
    HeaderLength = sizeof(EFI_COMPRESSION_SECTION);
    if (SectionLength < HeaderLength) {
      return EFI_VOLUME_CORRUPTED;
    }
    UncompressedLength = CompressionSection->UncompressedLength;
    CompressionType = CompressionSection->CompressionType;
  }
  CONST UINT8 *Data = (CONST UINT8 *) CompressionSection + HeaderLength;
  UINT32 DataLength = SectionLength - HeaderLength;

  UINT8 *Output = NULL;
  UINTN Length = 0;
  switch (CompressionType) {
    case EFI_NOT_COMPRESSED:
      // The copy stays inside the section: a stated length beyond its data is a broken section.
      if (UncompressedLength > DataLength) {
        return EFI_VOLUME_CORRUPTED;
      }
      Output = AllocateSectionBuffer(UncompressedLength);
      if (Output == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      CopyMem(Output, Data, UncompressedLength);
      Length = UncompressedLength;
      break;
    case EFI_STANDARD_COMPRESSION: {
      if (!FixedPcdGetBool(PcdDxeIplSupportUefiDecompress)) {
        return EFI_NOT_FOUND;
      }
      UINT32 DestinationSize = 0, ScratchSize = 0;
      if (EFI_ERROR(UefiDecompressGetInfo(Data, DataLength, &DestinationSize, &ScratchSize))) {
        return EFI_NOT_FOUND;
      }
      UINT8 *Scratch = AllocateSectionPages(EFI_SIZE_TO_PAGES(ScratchSize));
      if (Scratch == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      Output = AllocateSectionBuffer(DestinationSize);
      if (Output == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      if (EFI_ERROR(UefiDecompress(Data, Output, Scratch))) {
        return EFI_NOT_FOUND;
      }
      Length = DestinationSize;
      break;
    }
    default:
      return EFI_NOT_FOUND;
  }
  *OutputBuffer = Output;
  *OutputSize = Length;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CustomGuidedSectionExtract(CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This, CONST VOID *InputSection,
                                             VOID **OutputBuffer, UINTN *OutputSize, UINT32 *AuthenticationStatus) {
  if (InputSection == NULL || OutputBuffer == NULL || OutputSize == NULL || AuthenticationStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 OutputBufferSize = 0, ScratchBufferSize = 0;
  UINT16 SectionAttribute = 0;
  EFI_STATUS Status = GuidedSectionGetInfo(InputSection, &OutputBufferSize, &ScratchBufferSize, &SectionAttribute);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 *Scratch = NULL;
  if (ScratchBufferSize != 0) {
    Scratch = AllocateSectionPages(EFI_SIZE_TO_PAGES(ScratchBufferSize));
    if (Scratch == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // With processing required the output goes into pages of its own; otherwise the handler
  // chooses (typically the data inside the section).
  if ((SectionAttribute & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0 && OutputBufferSize != 0) {
    UINT8 *Output = AllocateSectionBuffer(OutputBufferSize);
    if (Output == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    *OutputBuffer = Output;
  }
  Status = GuidedSectionDecode(InputSection, OutputBuffer, Scratch, AuthenticationStatus);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *OutputSize = OutputBufferSize;
  return EFI_SUCCESS;
}

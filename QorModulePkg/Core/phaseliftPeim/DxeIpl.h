// phaselift, the older release's DXE loader: its PPIs, the hand-off and the section extraction
// and decompression PPIs. Image code (freestanding); the same sources are the native library
// DxeIplLib that the tests link.
#pragma once

#include <PiPei.h>

#include <Ppi/Decompress.h>
#include <Ppi/GuidedSectionExtraction.h>

extern "C" {
extern const BOOLEAN _gPcd_FixedAtBuild_PcdDxeIplBuildPageTables;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdUse1GPageTable;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdDxeIplSupportUefiDecompress;
}

// Section buffers start 4 bytes before a page boundary, so that the data of a section header
// found at a buffer's start is page aligned.
#define DXE_IPL_SECTION_BUFFER_OFFSET (EFI_PAGE_SIZE - sizeof(EFI_COMMON_SECTION_HEADER))

// ---- Section extraction and decompression (DecompressPpi.cpp) ----
// The decompression PPI's Decompress: uncompressed sections are copied, standard-compression
// sections decoded when the build supports it; the output in pages of its own.
EFI_STATUS EFIAPI PeiDecompress(CONST EFI_PEI_DECOMPRESS_PPI *This, CONST EFI_COMPRESSION_SECTION *CompressionSection,
                                VOID **OutputBuffer, UINTN *OutputSize);
// The extraction PPI's ExtractSection, over the handler table of ExtractGuidedSectionLib.
EFI_STATUS EFIAPI CustomGuidedSectionExtract(CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This, CONST VOID *InputSection,
                                             VOID **OutputBuffer, UINTN *OutputSize, UINT32 *AuthenticationStatus);

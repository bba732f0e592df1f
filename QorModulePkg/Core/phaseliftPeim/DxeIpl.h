// phaselift, the older release's DXE loader: its PPIs, the hand-off and the section extraction
// and decompression PPIs. Image code (freestanding); the same sources are the native library
// DxeIplLib that the tests link.
#pragma once

#include <PiPei.h>

#include <Ppi/Decompress.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/GuidedSectionExtraction.h>

extern "C" {
extern const BOOLEAN _gPcd_FixedAtBuild_PcdDxeIplBuildPageTables;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdUse1GPageTable;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdDxeIplSupportUefiDecompress;
}

// Section buffers start 4 bytes before a page boundary, so that the data of a section header
// found at a buffer's start is page aligned.
#define DXE_IPL_SECTION_BUFFER_OFFSET (EFI_PAGE_SIZE - sizeof(EFI_COMMON_SECTION_HEADER))

// Status codes the loader reports, with its own file GUID as caller (software class, early-phase
// module or foundation subclass).
#define DXE_IPL_ERROR_CODE (EFI_ERROR_CODE | EFI_ERROR_MAJOR)                  // 0x80000002
#define DXE_IPL_RECOVERY_BEGIN 0x03031000            // progress: recovery begins
#define DXE_IPL_CAPSULE_LOAD 0x03031001              // progress: loading the recovery capsule
#define DXE_IPL_CAPSULE_START 0x03031002             // progress: the capsule is loaded
#define DXE_IPL_NO_RECOVERY_CAPSULE 0x03031000       // error: no recovery capsule
#define DXE_IPL_S3_RESUME_PPI_NOT_FOUND 0x03031002   // error
#define DXE_IPL_RECOVERY_PPI_NOT_FOUND 0x03031006    // error
#define DXE_IPL_OUT_OF_RESOURCES 0x03030005          // error: the stack or the page tables
#define DXE_IPL_HANDOFF_TO_NEXT 0x03021001           // progress: control goes to the DXE foundation
#define DXE_IPL_CORE_NOT_FOUND 0x03031000            // progress: no volume holds the DXE foundation

// The DXE foundation's stack: 32 pages of boot-services data.
#define DXE_IPL_STACK_SIZE 0x20000
// Entries of SEC's vector hand-off table read at most (the table ends with its last-entry mark).
#define DXE_IPL_MAX_VECTOR_HANDOFF_ENTRIES 256
// The variable read into the memory-type information HOB: 16 entries at most.
#define DXE_IPL_MEMORY_TYPE_INFO_MAX_BYTES 128

// Page-table entry bits.
#define IA32_PG_P BIT0
#define IA32_PG_RW BIT1
#define IA32_PG_PS BIT7
#define IA32_PG_NX BIT63
#define MSR_IA32_EFER 0xC0000080
#define MSR_IA32_EFER_NXE BIT11

// ---- The entry and the hand-off (DxeLoad.cpp, HandOff.cpp, PageTables.cpp) ----
EFI_STATUS EFIAPI DxeLoaderEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
// The DXE IPL PPI's Entry: never returns (natively, after a stop, it returns its status).
EFI_STATUS EFIAPI DxeLoadCore(CONST EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices, EFI_PEI_HOB_POINTERS HobList);
// TRUE for memory-type information of whole 8-byte entries whose last type is 15 and whose
// earlier types are 14 at most; FALSE for NULL or empty data.
BOOLEAN ValidateMemoryTypeInfo(CONST VOID *Data, UINTN Size);
// The first file of type 5 in the volumes, in volume order; NULL (after the stop) when none.
EFI_PEI_FILE_HANDLE FindDxeCoreFile(VOID);
// Builds the vector hand-off HOB, the stack and the page tables, signals the end of the phase,
// loads CR3, replaces the stack HOB and enters the DXE foundation on its stack with the HOB
// list; stops should it return, or when the stack or tables cannot be allocated. Returns only
// natively, after the stop.
VOID HandOffToDxeCore(EFI_PHYSICAL_ADDRESS EntryPoint, EFI_PEI_HOB_POINTERS HobList);
// Replaces the range of the first stack HOB with [Base, Base + Length), keeping the old range
// as a memory-allocation HOB of boot-services data. No stack HOB: nothing.
VOID ReplaceStackHob(EFI_PHYSICAL_ADDRESS Base, UINT64 Length);
// Identity-mapped 4-level page tables of the whole physical address space; the stack's pages
// no-execute when the configuration asks for it and the processor has NX. Returns the top-level
// table's address, or 0 (after the stop) when the tables cannot be allocated.
UINTN CreateIdentityPageTables(EFI_PHYSICAL_ADDRESS StackBase, UINTN StackSize);
// Physical address bits the tables cover: the CPU HOB's, else CPUID 0x80000008's, else 36;
// at most 48.
UINT8 PhysicalAddressBits(VOID);
// TRUE when the configuration value asks for a no-execute stack and the processor has NX.
BOOLEAN NoExecuteStackWanted(VOID);
// Reports an error with the loader's caller GUID and stops.
VOID DxeIplStop(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);

// ---- Section extraction and decompression (DecompressPpi.cpp) ----
// The decompression PPI's Decompress: uncompressed sections are copied, standard-compression
// sections decoded when the build supports it; the output in pages of its own.
EFI_STATUS EFIAPI PeiDecompress(CONST EFI_PEI_DECOMPRESS_PPI *This, CONST EFI_COMPRESSION_SECTION *CompressionSection,
                                VOID **OutputBuffer, UINTN *OutputSize);
// The extraction PPI's ExtractSection, over the handler table of ExtractGuidedSectionLib.
EFI_STATUS EFIAPI CustomGuidedSectionExtract(CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This, CONST VOID *InputSection,
                                             VOID **OutputBuffer, UINTN *OutputSize, UINT32 *AuthenticationStatus);

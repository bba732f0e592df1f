// PE/COFF and TE image loader: checks an image's headers, computes its size and entry point,
// copies it section by section to its load address, applies its base relocations and finds its
// debug file name and HII resource. Every read from the source image goes through the caller's
// ReadFile function, so the source may be a file, a firmware-volume section or memory.
#pragma once

#include <Base.h>
#include <IndustryStandard/PeImage.h>

// Reads *ReadSize bytes at FileOffset of the source into Buffer; on return *ReadSize holds the
// bytes actually read.
typedef RETURN_STATUS(EFIAPI *PE_COFF_LOADER_READ_FILE)(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize,
                                                        VOID *Buffer);

// ErrorCode values.
#define IMAGE_ERROR_SUCCESS 0
#define IMAGE_ERROR_IMAGE_READ 1
#define IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE 2
#define IMAGE_ERROR_INVALID_MACHINE_TYPE 3
#define IMAGE_ERROR_INVALID_SUBSYSTEM 4
#define IMAGE_ERROR_INVALID_IMAGE_ADDRESS 5
#define IMAGE_ERROR_INVALID_IMAGE_SIZE 6
#define IMAGE_ERROR_INVALID_SECTION_ALIGNMENT 7
#define IMAGE_ERROR_SECTION_NOT_LOADED 8
#define IMAGE_ERROR_FAILED_RELOCATION 9
#define IMAGE_ERROR_FAILED_ICACHE_FLUSH 10
#define IMAGE_ERROR_UNSUPPORTED 11

typedef struct {
  PHYSICAL_ADDRESS LoadedBase;    // destination (set by the caller); after GetImageInfo: preferred base
  UINT64 TotalSize;               // bytes the loaded image needs (the caller's destination size on load)
  PHYSICAL_ADDRESS RunBase;       // where the image will run when not at LoadedBase (0: same)
  PHYSICAL_ADDRESS Entry;         // entry point after loading
  PE_COFF_LOADER_READ_FILE ReadFile;
  VOID *ReadHandle;
  VOID *FixupData;                // optional: receives every relocated value, in application order
  UINT32 Alignment;               // section alignment (PE)
  UINT32 HeaderOffset;            // file offset of the PE signature (0 without a DOS header)
  UINT32 DebugEntryRva;           // address of the CodeView debug-directory entry, 0 when none
  VOID *CodeViewData;             // the CodeView record inside the loaded image
  CHAR8 *PdbName;                 // the debug file name inside it
  UINT64 HeadersSize;
  UINT32 CodeMemoryType;
  UINT32 DataMemoryType;
  UINT32 ErrorCode;               // IMAGE_ERROR_*
  UINT64 FixupDataSize;           // bytes needed for FixupData
  UINT16 MachineType;
  UINT16 Subsystem;
  BOOLEAN NoRelocations;
  BOOLEAN IsTe;
  PHYSICAL_ADDRESS HiiResource;   // the image's HII resource data, 0 when none
  VOID *CallerContext;
} PE_COFF_IMAGE_CONTEXT;

RETURN_STATUS EFIAPI PeCoffReadHeaders(PE_COFF_IMAGE_CONTEXT *Context);
RETURN_STATUS EFIAPI PeCoffGetImageInfo(PE_COFF_IMAGE_CONTEXT *Context);
RETURN_STATUS EFIAPI PeCoffLoadImage(PE_COFF_IMAGE_CONTEXT *Context);
RETURN_STATUS EFIAPI PeCoffRelocateImage(PE_COFF_IMAGE_CONTEXT *Context);

// The address of a relative address inside the loaded image; NULL (error 5) when it lies at or
// beyond the image's size.
VOID *EFIAPI PeCoffImageAddress(PE_COFF_IMAGE_CONTEXT *Context, UINTN Address);
UINT16 EFIAPI PeCoffGetPeMagic(PE_COFF_IMAGE_CONTEXT *Context, EFI_IMAGE_OPTIONAL_HEADER_PTR_UNION Headers);
BOOLEAN EFIAPI PeCoffMachineSupported(UINT16 Machine);
RETURN_STATUS EFIAPI PeCoffRelocateMachineSpecific(UINT16 *Entry, CHAR8 *Fixup, CHAR8 **FixupData, UINT64 Adjust);
VOID EFIAPI PeCoffAfterRelocateHook(PE_COFF_IMAGE_CONTEXT *Context);

// Functions on an image already in memory.
RETURN_STATUS EFIAPI PeCoffGetEntryPoint(VOID *Image, VOID **EntryPoint);
UINT16 EFIAPI PeCoffLoaderGetMachineType(VOID *Image);
VOID *EFIAPI PeCoffGetPdbPath(VOID *Image);
UINTN EFIAPI FindImageBaseFromAddress(UINTN Address);

// A ReadFile for a source image held in memory: ReadHandle is its first byte. It cannot know the
// source's size; callers that know it use PeCoffReadFromBuffer with a PE_COFF_BUFFER instead.
RETURN_STATUS EFIAPI PeCoffReadFromMemory(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer);

// A bounded source in memory: reads past Size are cut short (and so fail the loader's checks).
typedef struct {
  CONST UINT8 *Data;
  UINTN Size;
} PE_COFF_BUFFER;
RETURN_STATUS EFIAPI PeCoffReadFromBuffer(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer);

// loadpcirom: loads and starts the UEFI driver images of PCI option-ROM files, then connects
// drivers to every controller (unless "-nc").
//
// The walk over a file's images reads a ROM header only when its 0x1A bytes lie inside the file,
// and ends at an image length of 0 (which would name the same image again for ever). Images run
// only through LoadImage and StartImage.
#include "Debug1Commands.h"

#include <Library/DevicePathLib.h>
#include <Library/PrintLib.h>
#include <IndustryStandard/PeImage.h>
#include <Protocol/Decompress.h>

namespace {

constexpr UINT16 kRomSignature = 0xAA55;
constexpr UINT32 kEfiSignature = 0x0EF1;
constexpr UINT32 kPcirSignature = SIGNATURE_32('P', 'C', 'I', 'R');
// Reaches just past the 16-bit field at 0x18, the last one that the walk reads from a ROM header.
constexpr UINTN kRomHeaderSize = 0x1A;
// Covers the furthest PCIR byte that is read, the indicator at 0x15.
constexpr UINTN kPcirSize = 24;
constexpr UINT8 kCodeTypeEfi = 3;
// A bit within the indicator byte, so it is tested with a mask and not by comparing the whole
// byte.
constexpr UINT8 kLastImage = 0x80;
// Counts CHAR16 units including the terminator; a longer file name is cut off in the image's name
// only.
constexpr UINTN kImageNameLength = 280;

CONST SHELL_PARAM_CHECK mLoadPciRomParamList[] = {{u"-nc", ParamFlag}, {NULL, ParamFlag}};

// Images and their headers can start at odd addresses within the file buffer, so fields are read
// through the unaligned helpers instead of a structure cast.
UINT16 Get16(CONST UINT8 *At) { return ReadUnaligned16(reinterpret_cast<CONST UINT16 *>(At)); }
UINT32 Get32(CONST UINT8 *At) { return ReadUnaligned32(reinterpret_cast<CONST UINT32 *>(At)); }

// The decompressed image of a compressed one (UEFI compression); NULL when it cannot be had.
VOID *LoadPciRomDecompress(CONST UINT8 *Source, UINT32 SourceSize, UINT32 *DestinationSize) {
  EFI_DECOMPRESS_PROTOCOL *Decompress = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiDecompressProtocolGuid, NULL, reinterpret_cast<VOID **>(&Decompress)))) {
    ASSERT(FALSE);
    return NULL;
  }
  UINT32 ScratchSize = 0;
  // Only reads the sizes from the compressed data's header; both buffers must exist before the
  // real decompression can run.
  if (EFI_ERROR(Decompress->GetInfo(Decompress, const_cast<UINT8 *>(Source), SourceSize, DestinationSize,
                                    &ScratchSize))) {
    return NULL;
  }
  VOID *Destination = AllocateZeroedPool(*DestinationSize);
  VOID *Scratch = AllocateZeroedPool(ScratchSize);
  // If either allocation failed, the call is skipped and the shared cleanup below frees whichever
  // one succeeded.
  EFI_STATUS Status = Destination == NULL || Scratch == NULL
                          ? EFI_OUT_OF_RESOURCES
                          : Decompress->Decompress(Decompress, const_cast<UINT8 *>(Source), SourceSize, Destination,
                                                   *DestinationSize, Scratch, ScratchSize);
  if (Scratch != NULL) {
    FreePoolBuffer(Scratch);
  }
  if (EFI_ERROR(Status) && Destination != NULL) {
    FreePoolBuffer(Destination);
    Destination = NULL;
  }
  // On success the caller owns this buffer and has to free it.
  return Destination;
}

// Loads and starts one driver image, named "<file>[<image number>]".
EFI_STATUS LoadPciRomStart(CONST CHAR16 *FileName, UINTN ImageIndex, VOID *Image, UINTN ImageSize) {
  CHAR16 Name[kImageNameLength];
  PrintToUnicodeBuffer(Name, sizeof(Name), u"%s[%d]", FileName, ImageIndex);
  // The image comes from memory, so this path only gives it a name, such as "a.rom[2]" for image
  // number 2 of a.rom.
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(NULL, Name);
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->LoadImage(TRUE, gImageHandle, Path, Image, ImageSize, &Handle);
  // LoadImage keeps its own copy of the path, so ours can go whether or not the load worked.
  if (Path != NULL) {
    FreePoolBuffer(Path);
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_LOADPCIROM_LOAD_FAIL, gDebug1HiiHandle, u"loadpcirom", FileName, ImageIndex);
    return Status;
  }
  Status = gBS->StartImage(Handle, NULL, NULL);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_LOADPCIROM_START_FAIL, gDebug1HiiHandle, u"loadpcirom", FileName, ImageIndex);
  }
  return Status;
}

EFI_STATUS LoadPciRomConnectAll() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (ShellGetExecutionBreak()) {
      Status = EFI_ABORTED;
      break;
    }
    // The result is ignored on purpose: many handles are no controllers or have no matching
    // driver, and that must not stop the others. TRUE connects the child controllers as well.
    gBS->ConnectController(Handles[Index], NULL, NULL, TRUE);
  }
  FreePoolBuffer(Handles);
  return Status;
}

// Loads one file's buffer and its images; SHELL_SUCCESS or the file's failure.
SHELL_STATUS LoadPciRomFile(EFI_SHELL_FILE_INFO *File) {
  if (File->Handle == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_LOADPCIROM_OPEN_FAIL, gDebug1HiiHandle, u"loadpcirom", File->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  if (File->Info != NULL && (File->Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_LOADPCIROM_DIR, gDebug1HiiHandle, u"loadpcirom", File->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 FileSize = 0;
  ShellFileHandleGetSize(File->Handle, &FileSize);
  UINTN Size = (UINTN)FileSize;
  // At least one byte is requested, so that NULL can only mean a lack of memory. An empty file
  // then reaches LoadPciRomImages, which finds no room for a header and returns EFI_NOT_FOUND.
  VOID *Buffer = AllocateZeroedPool(Size == 0 ? 1 : Size);
  if (Buffer == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_OUT_MEM, gDebug1HiiHandle, u"loadpcirom");
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Read = Size;
  // A short read counts as a failure, since the walk relies on Size bytes of real file data.
  if (EFI_ERROR(ShellFileHandleRead(File->Handle, &Read, Buffer)) || Read != Size) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_READ_FAIL, gDebug1HiiHandle, u"loadpcirom", File->FullName);
    FreePoolBuffer(Buffer);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_STATUS Status = LoadPciRomImages(Buffer, Size, File->FullName);
  // What became of the images is told in this message only; the value returned below does not
  // depend on it.
  ShellPrintHiiFmt(-1, -1, NULL, STR_LOADPCIROM_LOAD_RESULT, gDebug1HiiHandle, File->FullName, Status);
  FreePoolBuffer(Buffer);
  return SHELL_SUCCESS;
}

}  // namespace

// Walks the images one after another, each header placed right behind the previous image. The
// result is EFI_SUCCESS as soon as one driver has started, and a later image that is damaged or
// fails does not take that back.
EFI_STATUS LoadPciRomImages(CONST VOID *RomBar, UINTN RomSize, CONST CHAR16 *FileName) {
  CONST UINT8 *Rom = static_cast<CONST UINT8 *>(RomBar);
  EFI_STATUS Result = EFI_NOT_FOUND;
  UINTN Offset = 0;
  UINTN ImageIndex = 0;
  UINT8 Indicator = 0;
  do {
    // The header must lie inside the file before any of it is read.
    if (RomSize - Offset < kRomHeaderSize) {
      break;
    }
    CONST UINT8 *Header = Rom + Offset;
    if (Get16(Header) != kRomSignature) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_LOADPCIROM_CORRUPT, gDebug1HiiHandle, u"loadpcirom", FileName, ImageIndex);
      return Result;
    }
    UINTN PcirOffset = Get16(Header + 0x18);
    // The structure must be present, aligned to 4 bytes and wholly inside the rest of the file.
    // The offset is a 16-bit value held in a UINTN, so the sum cannot overflow.
    if (PcirOffset == 0 || (PcirOffset % 4) != 0 || PcirOffset + kPcirSize > RomSize - Offset) {
      break;
    }
    CONST UINT8 *Pcir = Header + PcirOffset;
    // The length is stored in units of 512 bytes: a field of 0x20 means 0x4000 bytes. In a file of
    // 0x8000 bytes, two such images start at 0 and 0x4000, and the walk then ends at 0x8000.
    UINTN ImageLength = (UINTN)Get16(Pcir + 0x10) * 512;
    if (Get32(Pcir) != kPcirSignature || ImageLength == 0 || ImageLength > RomSize - Offset) {
      break;
    }
    Indicator = Pcir[0x15];
    UINTN InitializationSize = (UINTN)Get16(Header + 0x02) * 512;
    UINTN EfiImageOffset = Get16(Header + 0x16);
    // An image that is not an EFI boot-service or runtime driver, or whose sizes do not fit
    // together, is passed over without a message. The walk goes on behind it, and it still uses up
    // an image number.
    if (Pcir[0x14] == kCodeTypeEfi && Get32(Header + 0x04) == kEfiSignature &&
        (Get16(Header + 0x08) == EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER ||
         Get16(Header + 0x08) == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) &&
        InitializationSize <= ImageLength && EfiImageOffset < InitializationSize) {
      UINT16 Compression = Get16(Header + 0x0C);
      VOID *Image = const_cast<UINT8 *>(Header + EfiImageOffset);
      // The driver runs from its offset to the end of the initialization size. A size field of
      // 0x10 gives 0x2000 bytes; with the driver at 0x200, 0x1E00 bytes remain. The test above
      // keeps this greater than 0.
      UINTN ImageSize = InitializationSize - EfiImageOffset;
      VOID *Decompressed = NULL;
      if (Compression == 1) {
        UINT32 DecompressedSize = 0;
        // The cast loses nothing: a 16-bit count of 512-byte units stays below 32 MiB.
        Decompressed = LoadPciRomDecompress(static_cast<UINT8 *>(Image), (UINT32)ImageSize, &DecompressedSize);
        Image = Decompressed;
        ImageSize = DecompressedSize;
      }
      // Compression 0 is used as it stands and 1 has been decompressed above; other values are
      // skipped. Image is NULL here when the decompression failed.
      if (Compression <= 1 && Image != NULL && !EFI_ERROR(LoadPciRomStart(FileName, ImageIndex, Image, ImageSize))) {
        Result = EFI_SUCCESS;
      }
      if (Decompressed != NULL) {
        // LoadImage has placed the driver in memory of its own, so the source buffer is not needed
        // even while the driver stays resident.
        FreePoolBuffer(Decompressed);
      }
    }
    Offset += ImageLength;
    ImageIndex++;
  } while ((Indicator & kLastImage) == 0 && Offset < RomSize);
  return Result;
}

SHELL_STATUS EFIAPI LoadpciromCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(mLoadPciRomParamList, u"loadpcirom", TRUE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  UINTN Count = Debug1ArgumentCount(Package);
  if (Count == 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gDebug1HiiHandle, u"loadpcirom");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SHELL_FILE_INFO *Files = NULL;
  // Positions start at 1 because 0 is the command name. The files of all patterns are gathered in
  // one list before any is loaded, so a pattern that cannot be opened stops the command before a
  // driver has run.
  for (UINTN Position = 1; Position <= Count; Position++) {
    CONST CHAR16 *Pattern = ShellParamGetRaw(Package, Position);
    if (EFI_ERROR(ShellFileListOpen(Pattern, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &Files))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_LOADPCIROM_OPEN_FAIL, gDebug1HiiHandle, u"loadpcirom", Pattern);
      ShellStatus = SHELL_ACCESS_DENIED;
      break;
    }
  }
  if (ShellStatus == SHELL_SUCCESS) {
    if (Files == NULL || IsListEmpty(&Files->Link)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_LOADPCIROM_NO_FILE, gDebug1HiiHandle, u"loadpcirom");
      ShellStatus = SHELL_NOT_FOUND;
    } else {
      for (LIST_LINK *Link = GetFirstNode(&Files->Link); !IsHeadNode(&Files->Link, Link) && !ShellGetExecutionBreak();
           Link = GetNextNode(&Files->Link, Link)) {
        SHELL_STATUS FileStatus = LoadPciRomFile(BASE_CR(Link, EFI_SHELL_FILE_INFO, Link));
        // A failed file does not stop the remaining ones; the last failure is what the command
        // returns.
        if (FileStatus != SHELL_SUCCESS) {
          ShellStatus = FileStatus;
        }
      }
    }
  }
  if (Files != NULL) {
    ShellFileListFree(&Files);
  }
  // Connecting comes after all files, so that every newly started driver can take part. It also
  // runs when an open or a file has failed, and its own status is not reported.
  if (!ShellParamGetFlag(Package, u"-nc")) {
    LoadPciRomConnectAll();
  }
  ShellParamFree(Package);
  return ShellStatus;
}

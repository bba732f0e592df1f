// eficompress: compresses a whole file into the UEFI compressed format.
#include "Compress.h"
#include "Debug1Commands.h"

namespace {

// Compresses the input file in memory and then replaces the output file's content with the result.
// The handler parses the command line, resolves the input name and opens both files; CompressFile
// reads the input and returns one pool buffer that the handler writes and frees. Nothing is
// written unless compression succeeded. Once the names are resolved, success and failure share one
// exit that closes the handles and frees the name and the package.
constexpr CONST CHAR16 *kName = u"eficompress";

// Reads the whole input and compresses it (measure, then encode into a buffer of that size).
// *Output is the caller's to free.
EFI_STATUS CompressFile(SHELL_FILE_HANDLE Input, UINT8 **Output, UINT64 *OutputSize) {
  UINT64 Size = 0;
  EFI_STATUS Status = ShellFileHandleGetSize(Input, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size > MAX_UINT32) {
    return EFI_INVALID_PARAMETER;  // the format's header holds 32-bit sizes
  }
  // The extra byte keeps the request above zero for an empty file.
  UINT8 *Data = static_cast<UINT8 *>(AllocateZeroedPool(static_cast<UINTN>(Size) + 1));
  if (Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Debug1ReadWholeFile(Input, Data, static_cast<UINTN>(Size));
  if (!EFI_ERROR(Status)) {
    UINT64 Needed = 0;
    // With no buffer and a size of 0 this call is expected to fail with EFI_BUFFER_TOO_SMALL and
    // leave the needed size in Needed.
    Status = UefiCompress(Data, Size, NULL, &Needed);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      *Output = static_cast<UINT8 *>(AllocateZeroedPool(static_cast<UINTN>(Needed)));
      if (*Output == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        *OutputSize = Needed;
        // If encoding fails here, *Output stays set, so the caller has to free it on failure too.
        Status = UefiCompress(Data, Size, *Output, OutputSize);
      }
    } else if (!EFI_ERROR(Status)) {
      Status = EFI_DEVICE_ERROR;  // measuring never fits in no room
    }
  }
  FreePoolBuffer(Data);
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI EficompressCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(gDebug1EmptyParamList, kName, FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  CHAR16 *InputName = NULL;
  if (!Debug1FindFilePair(Package, kName, &InputName, &ShellStatus)) {
    ShellParamFree(Package);
    return ShellStatus;
  }
  CONST CHAR16 *InputTyped = ShellParamGetRaw(Package, 1);
  CONST CHAR16 *OutputTyped = ShellParamGetRaw(Package, 2);
  SHELL_FILE_HANDLE Input = NULL;
  SHELL_FILE_HANDLE Output = NULL;
  // A failure does not return at once: the output is tried as well, so one run reports both names.
  // ShellStatus then keeps the compression from running without a handle.
  if (EFI_ERROR(ShellFileOpenByName(InputName, &Input, EFI_FILE_MODE_READ, 0))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_OPEN, gDebug1HiiHandle, kName, InputTyped);
    ShellStatus = SHELL_NOT_FOUND;
  }
  if (EFI_ERROR(ShellFileOpenByName(OutputTyped, &Output,
                                    EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_OPEN, gDebug1HiiHandle, kName, OutputTyped);
    ShellStatus = SHELL_NOT_FOUND;
  }
  if (ShellStatus == SHELL_SUCCESS) {
    UINT8 *Compressed = NULL;
    UINT64 CompressedSize = 0;
    EFI_STATUS Status = CompressFile(Input, &Compressed, &CompressedSize);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_EFI_COMPRESS_FAIL, gDebug1HiiHandle, Status);
      // Only lack of memory has its own code; an input over the 32-bit limit, for example, ends as
      // SHELL_DEVICE_ERROR.
      ShellStatus = Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
    } else if (EFI_ERROR(Debug1ReplaceFileContent(Output, Compressed, static_cast<UINTN>(CompressedSize)))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_WRITE_FAIL, gDebug1HiiHandle, kName, OutputTyped);
      ShellStatus = SHELL_DEVICE_ERROR;
    }
    // Tested apart from Status, since a failed CompressFile may still have handed over a buffer.
    if (Compressed != NULL) {
      FreePoolBuffer(Compressed);
    }
  }
  // A handle is still NULL when its open failed, and the other one must be closed all the same.
  if (Input != NULL) {
    ShellFileHandleClose(&Input);
  }
  if (Output != NULL) {
    ShellFileHandleClose(&Output);
  }
  FreePoolBuffer(InputName);
  ShellParamFree(Package);
  return ShellStatus;
}

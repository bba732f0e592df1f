// efidecompress: decompresses a whole file in the UEFI compressed format through the platform's
// decompress protocol.
#include "Debug1Commands.h"

#include <Protocol/Decompress.h>

namespace {

// Reads the whole compressed input, asks the decompress protocol how large the output and scratch
// buffers must be, and then opens the output, allocates both buffers and decompresses. The
// output's content is replaced only after decompression succeeded. Status carries the EFI result
// from step to step, and a step runs only if the one before it left no error; an error still in
// Status at the end decides the command's return value.
constexpr CONST CHAR16 *kName = u"efidecompress";

// Owns up to three pool buffers, where NULL means not allocated. The handler starts with all of
// them NULL, so FreeBuffers can run whichever step failed.
struct Buffers {
  UINT8 *Input;
  VOID *Output;
  VOID *Scratch;
};

// The pointers are not cleared, so this may run only once for the same buffers.
VOID FreeBuffers(Buffers &B) {
  VOID *CONST All[] = {B.Input, B.Output, B.Scratch};
  for (VOID *Buffer : All) {
    if (Buffer != NULL) {
      FreePoolBuffer(Buffer);
    }
  }
}

// Reads the whole input into B.Input; *Size is its size.
EFI_STATUS ReadInput(SHELL_FILE_HANDLE Input, Buffers &B, UINT32 *Size) {
  UINT64 FileSize = 0;
  EFI_STATUS Status = FileHandleGetSize(static_cast<EFI_FILE_HANDLE>(Input), &FileSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (FileSize > MAX_UINT32) {
    return EFI_INVALID_PARAMETER;  // the protocol takes 32-bit sizes
  }
  *Size = static_cast<UINT32>(FileSize);
  B.Input = static_cast<UINT8 *>(AllocateZeroedPool(*Size + 1));
  if (B.Input == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // After a failed read B.Input stays allocated; the handler's FreeBuffers releases it.
  return Debug1ReadWholeFile(Input, B.Input, *Size);
}

}  // namespace

SHELL_STATUS EFIAPI EfidecompressCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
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
  Buffers B = {};
  // This failure returns at once, as only the name and the package are held yet; later ones go
  // through the common exit.
  if (EFI_ERROR(ShellFileOpenByName(InputName, &Input, EFI_FILE_MODE_READ, 0))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_OPEN, gDebug1HiiHandle, kName, InputTyped);
    FreePoolBuffer(InputName);
    ShellParamFree(Package);
    return SHELL_NOT_FOUND;
  }
  UINT32 InputSize = 0;
  UINT32 OutputSize = 0;
  UINT32 ScratchSize = 0;
  EFI_DECOMPRESS_PROTOCOL *Decompress = NULL;
  EFI_STATUS Status = ReadInput(Input, B, &InputSize);
  if (Status == EFI_OUT_OF_RESOURCES) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_EFI_DECOMPRESS_NOPE, gDebug1HiiHandle, InputName);
  } else if (!EFI_ERROR(Status)) {
    // When the protocol is missing, Status holds the error and the block that uses Decompress is
    // skipped.
    Status = gBS->LocateProtocol(&gEfiDecompressProtocolGuid, NULL, reinterpret_cast<VOID **>(&Decompress));
  }
  if (!EFI_ERROR(Status)) {
    Status = Decompress->GetInfo(Decompress, B.Input, InputSize, &OutputSize, &ScratchSize);
    if (EFI_ERROR(Status) || OutputSize == 0) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_EFI_DECOMPRESS_NOPE, gDebug1HiiHandle, InputName);
      ShellStatus = SHELL_NOT_FOUND;
    } else {
      // Opened only after GetInfo has accepted the input, so a file it refuses does not create an
      // output.
      Status = ShellFileOpenByName(OutputTyped, &Output,
                                   EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
      if (EFI_ERROR(Status)) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_EFI_DECOMPRESS_OPEN, gDebug1HiiHandle, OutputTyped, Status);
      } else {
        B.Output = AllocateZeroedPool(OutputSize);
        // With a scratch size of 0 one byte is requested, so that NULL can only mean a failed
        // allocation; the protocol is still given the real size.
        B.Scratch = AllocateZeroedPool(ScratchSize != 0 ? ScratchSize : 1);
        if (B.Output == NULL || B.Scratch == NULL) {
          Status = EFI_OUT_OF_RESOURCES;
        } else {
          Status = Decompress->Decompress(Decompress, B.Input, InputSize, B.Output, OutputSize, B.Scratch,
                                          ScratchSize);
        }
        // A write failure leaves Status alone, so the general failure message is not printed on
        // top of this one.
        if (!EFI_ERROR(Status) && EFI_ERROR(Debug1ReplaceFileContent(Output, B.Output, OutputSize))) {
          ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_WRITE_FAIL, gDebug1HiiHandle, kName, OutputTyped);
          ShellStatus = SHELL_DEVICE_ERROR;
        }
      }
    }
  }
  if (EFI_ERROR(Status)) {
    // A failed read, a missing protocol, GetInfo's refusal or a failed decompression.
    ShellPrintHiiFmt(-1, -1, NULL, STR_EFI_DECOMPRESS_FAIL, gDebug1HiiHandle, Status);
    ShellStatus = Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
  }
  // Needs no NULL test, because a failed open of the input has already returned.
  ShellFileHandleClose(&Input);
  if (Output != NULL) {
    ShellFileHandleClose(&Output);
  }
  FreeBuffers(B);
  FreePoolBuffer(InputName);
  ShellParamFree(Package);
  return ShellStatus;
}

// One turn of the prompt loop: the prompt with the current directory, one line read from the
// shell's standard input (the line editor), that line run.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

EFI_STATUS EFIAPI ShellPromptAndRun(VOID) {
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = gST->ConOut->QueryMode(gST->ConOut, (UINTN) gST->ConOut->Mode->Mode, &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // One character more than the read may fill, for the terminator.
  UINTN BufferSize = Columns * Rows * sizeof (CHAR16);
  CHAR16 *Buffer = (CHAR16 *) AllocateZeroedPool(BufferSize + sizeof (CHAR16));
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // What the getters hand out during this line is freed when it is done; the older entries wait.
  LIST_LINK Earlier;
  ShellMoveList(&ShellInfoObject.ReturnedBuffers, &Earlier);

  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  CONST CHAR16 *CurDir = Shell->GetEnv(u"cwd");
  gST->ConOut->SetCursorPosition(gST->ConOut, 0, (UINTN) gST->ConOut->Mode->CursorRow);
  if (CurDir != NULL && StrLen(CurDir) > 1) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_PROMPT_DIR, ShellInfoObject.HiiHandle, CurDir);
  } else {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_PROMPT, ShellInfoObject.HiiHandle);
  }

  UINTN ReadSize = BufferSize;
  Status = Shell->ReadFile(ShellInfoObject.NewShellParametersProtocol->StdIn, &ReadSize, Buffer);
  if (!EFI_ERROR(Status)) {
    Buffer[MIN (ReadSize, BufferSize) / sizeof (CHAR16)] = 0;
    Status = ShellRunCommand(Buffer);
  }

  ShellBufferListFree(&ShellInfoObject.ReturnedBuffers);
  ShellMoveList(&Earlier, &ShellInfoObject.ReturnedBuffers);
  FreePoolBuffer(Buffer);
  return Status;
}

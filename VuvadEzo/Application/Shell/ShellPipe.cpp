// Pipes. Every stage in progress has a SPLIT_LIST at the head of ShellInfoObject.SplitList, which
// redirection reads: while the left side runs, SplitStdOut is the new memory file (and SplitStdIn
// the stream an enclosing stage hands in); while the right side runs, SplitStdIn is that memory
// file. The stage closes its own memory file when it ends.
#include "Shell.h"
#include "ShellProtocolInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>

namespace {

using shellprotocol::CopyText;

BOOLEAN IsBlankText(CONST CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    if (*Text != u' ' && *Text != u'\t') {
      return FALSE;
    }
  }
  return TRUE;
}

// Every stage before the last must name something that runs: its first word, after alias and
// variable expansion, is looked up as the dispatcher would. An empty stage is left to the pipe,
// which refuses it.
EFI_STATUS CheckStages(CONST CHAR16 *Line) {
  for (CONST CHAR16 *Rest = Line, *Bar = ShellFindPipe(Rest); Bar != NULL; Bar = ShellFindPipe(Rest)) {
    CHAR16 *Stage = CopyText(Rest, static_cast<UINTN>(Bar - Rest));
    if (Stage == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = EFI_SUCCESS;
    if (!IsBlankText(Stage)) {
      Status = ShellExpandCommandLine(&Stage);
    }
    if (!EFI_ERROR(Status) && !IsBlankText(Stage)) {
      UINTN Size = StrSize(Stage);
      CHAR16 *FirstWord = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
      CHAR16 *Walker = Stage;
      if (FirstWord == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
      } else if (EFI_ERROR(ShellNextParameter(&Walker, &FirstWord, Size, TRUE)) ||
                 ShellCommandKind(FirstWord, NULL) == ShellKindUnknown) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_NOT_FOUND, ShellInfoObject.HiiHandle, FirstWord);
        ShellSetLastError(SHELL_NOT_FOUND);
        Status = EFI_NOT_FOUND;
      }
      if (FirstWord != NULL) {
        FreePoolBuffer(FirstWord);
      }
    }
    if (Stage != NULL) {
      FreePoolBuffer(Stage);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Rest = Bar + 1;
    Rest += ShellPipeAsciiMarkLength(Rest);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ShellRunPipeLine(CONST CHAR16 *Line) {
  if (Line == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckStages(Line);
  if (Status == EFI_NOT_FOUND) {
    return Status;
  }
  if (!EFI_ERROR(Status)) {
    SHELL_FILE_HANDLE Incoming = NULL;
    if (!IsListEmpty(&ShellInfoObject.SplitList)) {
      Incoming = SPLIT_LIST_FROM_LINK(GetFirstNode(&ShellInfoObject.SplitList))->SplitStdIn;
    }
    Status = ShellRunPipe(Line, Incoming, NULL);
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_SHELL_PIPE_INVALID, ShellInfoObject.HiiHandle);
  }
  return Status;
}

EFI_STATUS EFIAPI ShellRunPipe(CONST CHAR16 *Line, SHELL_FILE_HANDLE StdIn, SHELL_FILE_HANDLE StdOut) {
  (void)StdOut;  // the left side's output always goes to the new memory file
  CONST CHAR16 *Bar = ShellFindPipe(Line);
  if (Bar == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *RightStart = Bar + 1;
  UINTN AsciiMark = ShellPipeAsciiMarkLength(RightStart);
  BOOLEAN Ascii = AsciiMark != 0;
  RightStart += AsciiMark;

  CHAR16 *Left = CopyText(Line, static_cast<UINTN>(Bar - Line));
  CHAR16 *Right = CopyText(RightStart, StrLen(RightStart));
  SPLIT_LIST *Split = NULL;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Left == NULL || Right == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else if (IsBlankText(Left) || IsBlankText(Right)) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    Split = static_cast<SPLIT_LIST *>(AllocateZeroedPool(sizeof(SPLIT_LIST)));
    EFI_FILE_PROTOCOL *MemFile = (Split == NULL) ? NULL : ShellMemFileCreate(!Ascii);
    if (MemFile == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      Split->Signature = SPLIT_LIST_SIGNATURE;
      Split->SplitStdIn = StdIn;
      Split->SplitStdOut = MemFile;
      InsertAtListHead(&ShellInfoObject.SplitList, &Split->Link);

      Status = ShellRunCommandLine(Left, NULL);

      // The right side reads what the left side wrote, from the start. The incoming stream stays
      // with the enclosing stage, which closes it.
      Split->SplitStdIn = MemFile;
      Split->SplitStdOut = NULL;
      gShellProtocol->SetFilePosition(MemFile, 0);
      if (!EFI_ERROR(Status)) {
        Status = ShellRunCommandLine(Right, NULL);
      }

      ASSERT(GetFirstNode(&ShellInfoObject.SplitList) == &Split->Link);
      RemoveListEntry(&Split->Link);
      if (Split->SplitStdOut != NULL) {
        gShellProtocol->CloseFile(Split->SplitStdOut);
      }
      if (Split->SplitStdIn != NULL) {
        gShellProtocol->CloseFile(Split->SplitStdIn);
      }
    }
  }
  if (Split != NULL) {
    FreePoolBuffer(Split);
  }
  if (Left != NULL) {
    FreePoolBuffer(Left);
  }
  if (Right != NULL) {
    FreePoolBuffer(Right);
  }
  return Status;
}

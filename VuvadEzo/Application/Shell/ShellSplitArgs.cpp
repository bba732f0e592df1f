// Splitting a command line into Argv/Argc, for the shell's own parameters protocol, every
// command's argument swap and every program the shell starts.
#include "ShellProtocolInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

using namespace shellprotocol;

// Two passes over one trimmed copy: the first counts the parameters, the second copies each into
// an exactly sized vector. If the second pass fails, *Argv and *Argc stay set to the strings
// copied so far, in the form ShellFreeArgs takes. An empty line, or one without parameters,
// succeeds with NULL and 0.
EFI_STATUS EFIAPI ShellSplitArgs(CONST CHAR16 *CommandLine, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc) {
  if (Argv == NULL || Argc == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Argv = NULL;
  *Argc = 0;
  if (CommandLine == NULL || CommandLine[0] == u'\0') {
    return EFI_SUCCESS;
  }
  UINTN Size = StrSize(CommandLine);
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateCopyPool(Size, CommandLine));
  // Sized like the whole line with its terminator, so one parameter that fills the line still
  // fits.
  CHAR16 *Work = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Copy == NULL || Work == NULL) {
    goto Done;
  }
  {
    // Trimmed may move past leading blanks; Copy keeps the address to free. The enclosing block
    // lets the goto above reach Done without jumping over these initialisations.
    CHAR16 *Trimmed = Copy;
    ShellTrimSpaces(&Trimmed);
    // Count pass: as many parameters as can be taken (an unclosed quote ends the count).
    UINTN Count = 0;
    for (CHAR16 *Walker = Trimmed; *Walker != u'\0'; Count++) {
      if (EFI_ERROR(ShellNextParameter(&Walker, &Work, Size, TRUE))) {
        break;
      }
    }
    Status = EFI_SUCCESS;
    if (Count == 0) {
      goto Done;
    }
    CHAR16 **Vector = static_cast<CHAR16 **>(AllocateZeroedPool(Count * sizeof(CHAR16 *)));
    if (Vector == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      goto Done;
    }
    *Argv = Vector;
    CHAR16 *Walker = Trimmed;
    for (UINTN Index = 0; Index < Count; Index++) {
      ZeroMem(Work, Size);
      if (EFI_ERROR(ShellNextParameter(&Walker, &Work, Size, StripQuotes))) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
      // *Argc grows only after this copy succeeds, so it never counts a missing string.
      Vector[Index] = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Work), Work));
      if (Vector[Index] == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      *Argc = Index + 1;
    }
  }
Done:
  FreeIfSet(Copy);
  FreeIfSet(Work);
  return Status;
}

VOID EFIAPI ShellFreeArgs(CHAR16 **Argv, UINTN Argc) {
  if (Argv == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < Argc; Index++) {
    FreeIfSet(Argv[Index]);
  }
  FreeIfSet(Argv);
}


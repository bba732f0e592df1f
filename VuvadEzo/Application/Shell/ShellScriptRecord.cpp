// The record of a running script: its name, its arguments and the kept lines of its file.
#include "ShellScript.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovLib.h>

namespace {

CHAR16 *CopyString(CONST CHAR16 *Text) { return static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Text), Text)); }

}  // namespace

SCRIPT_RECORD *EFIAPI ShellScriptNewRecord(CONST CHAR16 *Name, CONST CHAR16 *CONST *Argv, UINTN Argc) {
  if (Name == NULL || (Argc != 0 && Argv == NULL)) {
    return NULL;
  }
  SCRIPT_RECORD *Script = static_cast<SCRIPT_RECORD *>(AllocateZeroedPool(sizeof(SCRIPT_RECORD)));
  if (Script == NULL) {
    return NULL;
  }
  Script->Signature = SCRIPT_RECORD_SIGNATURE;
  InitListHead(&Script->Lines);
  InitListHead(&Script->SubstitutionList);
  Script->ScriptName = CopyString(Name);
  BOOLEAN Failed = Script->ScriptName == NULL;
  // Every argument gets its own copy, however many there are, so that shift can move them all
  // down and the record is freed with exactly Argc strings.
  if (!Failed && Argc != 0) {
    Script->Argv = static_cast<CHAR16 **>(AllocateZeroedPool(Argc * sizeof(CHAR16 *)));
    Failed = Script->Argv == NULL;
    for (UINTN Index = 0; !Failed && Index < Argc; Index++) {
      Script->Argv[Index] = CopyString(Argv[Index] != NULL ? Argv[Index] : u"");
      Failed = Script->Argv[Index] == NULL;
    }
  }
  if (Failed) {
    if (Script->Argv != NULL) {
      for (UINTN Index = 0; Index < Argc; Index++) {
        if (Script->Argv[Index] != NULL) {
          FreePoolBuffer(Script->Argv[Index]);
        }
      }
      FreePoolBuffer(Script->Argv);
    }
    if (Script->ScriptName != NULL) {
      FreePoolBuffer(Script->ScriptName);
    }
    FreePoolBuffer(Script);
    return NULL;
  }
  Script->Argc = Argc;
  return Script;
}

EFI_STATUS EFIAPI ShellScriptAddLine(SCRIPT_RECORD *Script, UINTN LineNumber, CONST CHAR16 *Text) {
  if (Script == NULL || Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SCRIPT_LINE *Line = static_cast<SCRIPT_LINE *>(AllocateZeroedPool(sizeof(SCRIPT_LINE)));
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Line->CommandLine = CopyString(Text);
  if (Line->CommandLine == NULL) {
    FreePoolBuffer(Line);
    return EFI_OUT_OF_RESOURCES;
  }
  Line->Signature = SCRIPT_LINE_SIGNATURE;
  Line->LineNumber = LineNumber;
  // Linked without a check of the whole list at every line (which would make reading a script
  // cost the square of its length): the lines are checked whole as the run starts.
  LIST_LINK *Head = &Script->Lines;
  Line->Link.ForwardLink = Head;
  Line->Link.BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = &Line->Link;
  Head->BackLink = &Line->Link;
  Script->CurrentLine = Line;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellScriptReadLines(SHELL_FILE_HANDLE Handle, SCRIPT_RECORD *Script) {
  if (Handle == NULL || Script == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Ascii = FALSE;
  for (UINTN LineNumber = 1; !ShellHandleAtEnd(Handle); LineNumber++) {
    CHAR16 *Text = ShellFileHandleReadLineAlloc(Handle, &Ascii);
    if (Text == NULL) {
      // Only an empty last line, or a failing read, gives nothing.
      break;
    }
    EFI_STATUS Status = EFI_SUCCESS;
    if (Text[0] != 0 && Text[0] != u'#') {
      Status = ShellScriptAddLine(Script, LineNumber, Text);
    }
    FreePoolBuffer(Text);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

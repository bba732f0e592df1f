// attrib: shows the directory, archive, system, hidden and read-only attributes of files, or sets
// ('+' flags) and clears ('-' flags) the last four.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

namespace {

// Shows or changes file attributes, depending on whether the command line carries any attribute
// flag. The handler folds the flags into a set mask and a clear mask. With both masks empty it
// lists each argument, or everything in the current directory when there is none; otherwise it
// applies the masks to every file that each argument matches. Both paths open a shell file list
// per argument, walk its nodes and free it, and the handler returns the last failure among the
// arguments.
constexpr SHELL_PARAM_CHECK mAttribParams[] = {
    {u"-a", ParamFlag}, {u"+a", ParamFlag}, {u"-s", ParamFlag}, {u"+s", ParamFlag}, {u"-h", ParamFlag},
    {u"+h", ParamFlag}, {u"-r", ParamFlag}, {u"+r", ParamFlag}, {nullptr, ParamFlag}};

struct ATTRIBUTE_LETTER {
  CONST CHAR16 *Set;
  CONST CHAR16 *Clear;
  UINT64 Bit;
};
// Directory has no row, because that attribute can be shown but not changed.
constexpr ATTRIBUTE_LETTER mLetters[] = {
    {u"+a", u"-a", EFI_FILE_ARCHIVE},
    {u"+s", u"-s", EFI_FILE_SYSTEM},
    {u"+h", u"-h", EFI_FILE_HIDDEN},
    {u"+r", u"-r", EFI_FILE_READ_ONLY},
};

// A clear bit gives a space, so the letters keep their columns from line to line.
UINTN Letter(UINT64 Attribute, UINT64 Bit, CHAR16 Shown) { return (Attribute & Bit) != 0 ? Shown : u' '; }

SHELL_STATUS ShowAttributes(CONST CHAR16 *Argument) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EFI_ERROR(ShellFileListOpen(Argument, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gLevel2HiiHandle, u"attrib", Argument);
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (EFI_SHELL_FILE_INFO *Node = Level2FirstNode(List); Node != nullptr; Node = Level2NextNode(List, Node)) {
    if (ShellGetExecutionBreak()) {
      Status = SHELL_ABORTED;
      break;
    }
    // A node without file information is still listed, with all five letters blank.
    UINT64 Attribute = Node->Info != nullptr ? Node->Info->Attribute : 0;
    ShellPrintHiiFmt(-1, -1, nullptr, STR_ATTRIB_OUTPUT_LINE, gLevel2HiiHandle,
                     Letter(Attribute, EFI_FILE_DIRECTORY, u'D'), Letter(Attribute, EFI_FILE_ARCHIVE, u'A'),
                     Letter(Attribute, EFI_FILE_SYSTEM, u'S'), Letter(Attribute, EFI_FILE_HIDDEN, u'H'),
                     Letter(Attribute, EFI_FILE_READ_ONLY, u'R'), Node->FileName);
  }
  // The list is freed after a break too, and a failure here replaces SHELL_ABORTED as the result.
  if (EFI_ERROR(ShellFileListFree(&List))) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_CLOSE_FAIL, gLevel2HiiHandle, u"attrib", Argument);
    Status = SHELL_NOT_FOUND;
  }
  return Status;
}

// Writes the new attributes of one node. Read-only is cleared first, on its own, so that the
// file system accepts the second write. The status of the write that failed.
EFI_STATUS ChangeAttributes(EFI_SHELL_FILE_INFO *Node, UINT64 SetMask, UINT64 ClearMask) {
  EFI_FILE_INFO *Info = gShellProtocol->GetFileInfo(Node->Handle);
  // A missing or too short record ends the change before anything is written.
  if (Info == nullptr || Info->Size < SIZE_OF_EFI_FILE_INFO) {
    Level2Free(Info);
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if ((ClearMask & EFI_FILE_READ_ONLY) != 0 && (Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    Info->Attribute &= ~EFI_FILE_READ_ONLY;
    Status = gShellProtocol->SetFileInfo(Node->Handle, Info);
  }
  if (!EFI_ERROR(Status)) {
    // Clearing comes before setting, and bits in neither mask keep their value. For "-r +h" on a
    // file with 0x21 (archive, read-only), the first write stores 0x20 and this one (0x20 & ~0x01)
    // | 0x02 = 0x22.
    Info->Attribute = (Info->Attribute & ~ClearMask) | SetMask;
    Status = gShellProtocol->SetFileInfo(Node->Handle, Info);
  }
  Level2Free(Info);
  return Status;
}

SHELL_STATUS ChangeArgument(CONST CHAR16 *Argument, UINT64 SetMask, UINT64 ClearMask) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EFI_ERROR(ShellFileListOpen(Argument, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gLevel2HiiHandle, u"attrib", Argument);
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (EFI_SHELL_FILE_INFO *Node = Level2FirstNode(List); Node != nullptr; Node = Level2NextNode(List, Node)) {
    // Skipped so that a wildcard does not also change the directory itself or its parent.
    if (Level2IsDotEntry(Node->FileName)) {
      continue;
    }
    // Each file that refuses is named with the reason (a wildcard argument would say nothing).
    EFI_STATUS Changed = ChangeAttributes(Node, SetMask, ClearMask);
    if (EFI_ERROR(Changed)) {
      ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_ERR_FILE, gLevel2HiiHandle, u"attrib", Node->FullName, Changed);
      // The loop goes on after a refusal, so the remaining files are still changed.
      Status = SHELL_ACCESS_DENIED;
    }
  }
  if (EFI_ERROR(ShellFileListFree(&List))) {
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_FILE_CLOSE_FAIL, gLevel2HiiHandle, u"attrib", Argument);
    Status = SHELL_NOT_FOUND;
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI AttribCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellLibInitialize();
  ShellCommandLibInit();
  LIST_LINK *Package = nullptr;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!Level2Parse(u"attrib", mAttribParams, &Package, &Status)) {
    return Status;
  }
  UINT64 SetMask = 0;
  UINT64 ClearMask = 0;
  // Repeating a flag has no further effect, since its bit is only ORed in again.
  for (CONST ATTRIBUTE_LETTER &Row : mLetters) {
    SetMask |= ShellParamGetFlag(Package, Row.Set) ? Row.Bit : 0;
    ClearMask |= ShellParamGetFlag(Package, Row.Clear) ? Row.Bit : 0;
  }
  if (SetMask == 0 && ClearMask == 0) {
    if (ShellParamGetRaw(Package, 1) == nullptr) {
      Status = ShowAttributes(u"*");
    }
    // Without arguments position 1 is already null, so this loop does not run and the result of
    // "*" stands.
    for (UINTN Position = 1; ShellParamGetRaw(Package, Position) != nullptr; Position++) {
      SHELL_STATUS Shown = ShowAttributes(ShellParamGetRaw(Package, Position));
      // A later success does not hide an earlier failure.
      Status = Shown != SHELL_SUCCESS ? Shown : Status;
      // A break ends the whole command, not just the listing of the current argument.
      if (Shown == SHELL_ABORTED) {
        break;
      }
    }
  } else if ((SetMask & ClearMask) != 0) {
    // "+h -h" puts 0x02 in both masks. Such a request is refused before any file is opened.
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_PARAM_CON, gLevel2HiiHandle, u"attrib");
    Status = SHELL_INVALID_PARAMETER;
  } else if (ShellParamGetRaw(Package, 1) == nullptr) {
    // Changing needs a named file: unlike showing, it does not fall back to "*".
    ShellPrintHiiFmt(-1, -1, nullptr, STR_GEN_TOO_FEW, gLevel2HiiHandle, u"attrib");
    Status = SHELL_INVALID_PARAMETER;
  } else {
    for (UINTN Position = 1; ShellParamGetRaw(Package, Position) != nullptr; Position++) {
      SHELL_STATUS Changed = ChangeArgument(ShellParamGetRaw(Package, Position), SetMask, ClearMask);
      Status = Changed != SHELL_SUCCESS ? Changed : Status;
    }
  }
  ShellParamFree(Package);
  return Status;
}

// TAB completion of the line editor: the file names that can complete the word being typed.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovLib.h>

namespace {

// Appends Text (Length characters) to the pattern while it fits in Capacity characters with its
// terminator.
VOID AppendPattern(CHAR16 *Pattern, UINTN Capacity, CONST CHAR16 *Text, UINTN Length) {
  UINTN Used = StrLen(Pattern);
  // Text that does not fit is cut without notice: with Capacity 10 and 6 characters used, at most
  // 3 more go in. The first test keeps the unsigned subtraction from wrapping.
  UINTN Count = Used + 1 < Capacity ? MIN(Length, Capacity - 1 - Used) : 0;
  CopyMem(Pattern + Used, Text, Count * sizeof(CHAR16));
  Pattern[Used + Count] = u'\0';
}

BOOLEAN IsDirectory(CONST EFI_SHELL_FILE_INFO *Entry) {
  if (Entry->Info != NULL) {
    return (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  }
  // Without file info the path itself is asked; an entry with neither counts as no directory.
  return Entry->FullName != NULL && !EFI_ERROR(ShellPathIsDirectory(Entry->FullName));
}

// TRUE when the line (after leading blanks) starts with "cd" in either case.
BOOLEAN IsChangeDirectory(CONST CHAR16 *Line, UINTN LineLength) {
  UINTN Index = 0;
  while (Index < LineLength && Line[Index] == u' ') {
    Index++;
  }
  // Setting bit 0x20 folds ASCII upper case to lower. What follows the two letters is not looked
  // at.
  return Index + 1 < LineLength && (Line[Index] | 0x20) == u'c' && (Line[Index + 1] | 0x20) == u'd';
}

BOOLEAN IsDotName(CONST CHAR16 *Name) {
  return Name != NULL && (StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0);
}

}  // namespace

// On success the caller owns *TabCompleteList, and *CompletionStart is the index in Line where the
// name being completed begins.
EFI_STATUS EFIAPI LineEditBuildCompletions(CONST CHAR16 *Line, UINTN LineLength, UINTN BufferSize,
                                           EFI_SHELL_FILE_INFO **TabCompleteList, UINTN *CompletionStart) {
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  if (Line == NULL || TabCompleteList == NULL || CompletionStart == NULL || Shell == NULL ||
      BufferSize < sizeof(CHAR16)) {
    return EFI_INVALID_PARAMETER;
  }
  *TabCompleteList = NULL;
  UINTN Capacity = BufferSize / sizeof(CHAR16);
  CHAR16 *Pattern = static_cast<CHAR16 *>(AllocateZeroedPool(Capacity * sizeof(CHAR16)));
  if (Pattern == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  BOOLEAN InQuotes = FALSE;
  UINTN WordStart = 0;
  *CompletionStart = 0;
  // Finds the start of the word and of its last path part. For "type fs0:\dir\fi" WordStart ends
  // at 5 and *CompletionStart at 14, the "f" of "fi". A blank inside quotes does not start a new
  // word.
  for (UINTN Index = 0; Index < LineLength; Index++) {
    CHAR16 C = Line[Index];
    if (C == u'"') {
      InQuotes = !InQuotes;
    } else if (C == u' ' && !InQuotes) {
      WordStart = Index + 1;
      *CompletionStart = Index + 1;
    } else if (C == u':' || C == u'\\') {
      *CompletionStart = Index + 1;
    }
  }

  CONST CHAR16 *Word = Line + WordStart;
  UINTN WordLength = LineLength - WordStart;
  BOOLEAN HasMap = FALSE;
  for (UINTN Index = 0; Index < WordLength; Index++) {
    HasMap = HasMap || Word[Index] == u':';
  }
  if (!HasMap) {
    CONST CHAR16 *Cwd = Shell->GetCurDir(NULL);
    if (Cwd != NULL) {
      // A word with a leading backslash starts at the root, so it takes only the map name: in
      // "fs0:\a", "\b" gives "fs0:\b*", while "b" gives "fs0:\a\b*". With no current directory the
      // word is searched as typed.
      if (WordLength > 0 && Word[0] == u'\\') {
        CONST CHAR16 *Colon = StrStr(Cwd, u":");
        if (Colon != NULL) {
          AppendPattern(Pattern, Capacity, Cwd, static_cast<UINTN>(Colon - Cwd) + 1);
        }
      } else {
        AppendPattern(Pattern, Capacity, Cwd, StrLen(Cwd));
        AppendPattern(Pattern, Capacity, u"\\", 1);
      }
    }
  }
  AppendPattern(Pattern, Capacity, Word, WordLength);
  AppendPattern(Pattern, Capacity, u"*", 1);

  EFI_SHELL_FILE_INFO *List = NULL;
  EFI_STATUS Status = Shell->FindFiles(Pattern, &List);
  FreePoolBuffer(Pattern);
  if (EFI_ERROR(Status) || List == NULL) {
    // A list can be present even when the search failed, and it still has to be freed.
    if (List != NULL) {
      Shell->FreeFileList(&List);
    }
    return EFI_NOT_FOUND;
  }

  // Entries that are not offered move to a list of their own, which the shell protocol frees the
  // way it frees every file list.
  EFI_SHELL_FILE_INFO *Dropped = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  if (Dropped == NULL) {
    Shell->FreeFileList(&List);
    return EFI_OUT_OF_RESOURCES;
  }
  InitListHead(&Dropped->Link);
  BOOLEAN DirectoriesOnly = IsChangeDirectory(Line, LineLength);
  LIST_ENTRY *Head = &List->Link;
  for (LIST_ENTRY *Node = GetFirstNode(Head); !IsHeadNode(Head, Node);) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
    // Moving an entry rewrites its links, so the next node is taken first.
    Node = GetNextNode(Head, Node);
    if (IsDotName(Entry->FileName) || (DirectoriesOnly && !IsDirectory(Entry))) {
      RemoveListEntry(&Entry->Link);
      InsertAtListTail(&Dropped->Link, &Entry->Link);
    }
  }
  Shell->FreeFileList(&Dropped);
  // When every match was dropped the result is the same as for no match, and *TabCompleteList
  // stays NULL.
  if (IsListEmpty(Head)) {
    Shell->FreeFileList(&List);
    return EFI_NOT_FOUND;
  }
  *TabCompleteList = List;
  return EFI_SUCCESS;
}

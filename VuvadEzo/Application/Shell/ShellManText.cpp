// The man-page text rules that need no file or HII access: the names of man files and
// applications, title lines of man files, the title and sections of a help string, and the
// section list.
#include "ShellManParser.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovLib.h>

namespace {

// Whether Text starts with Prefix; reads no further into Text than Prefix is long (help strings
// are long, and the library compare measures the whole text first).
BOOLEAN StartsWith(CONST CHAR16 *Text, CONST CHAR16 *Prefix) {
  for (; *Prefix != 0; Text++, Prefix++) {
    if (*Text != *Prefix) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN IsBlankOrTab(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

// Letters a-z folded to upper case; every other character stays.
CHAR16 FoldUpper(CHAR16 Char) { return (Char >= u'a' && Char <= u'z') ? static_cast<CHAR16>(Char - (u'a' - u'A')) : Char; }

// The part of a command after its last '\', '/' or ':'.
CONST CHAR16 *CommandBaseName(CONST CHAR16 *Command) {
  CONST CHAR16 *Base = Command;
  for (CONST CHAR16 *At = Command; *At != 0; At++) {
    if (*At == u'\\' || *At == u'/' || *At == u':') {
      Base = At + 1;
    }
  }
  return Base;
}

BOOLEAN EndsWith(CONST CHAR16 *Name, UINTN Length, CONST CHAR16 *Ending) {
  return Length >= 4 && StrnCompare(Name + Length - 4, Ending, 4) == 0;
}

// Name with its last DropCount characters dropped and Ending appended, in a new buffer.
CHAR16 *WithEnding(CONST CHAR16 *Name, UINTN Length, UINTN DropCount, CONST CHAR16 *Ending) {
  UINTN Kept = Length - DropCount;
  CHAR16 *Result = static_cast<CHAR16 *>(AllocateZeroedPool((Kept + 5) * sizeof(CHAR16)));
  if (Result == NULL) {
    return NULL;
  }
  CopyMem(Result, Name, Kept * sizeof(CHAR16));
  CopyMem(Result + Kept, Ending, 4 * sizeof(CHAR16));
  return Result;
}

// The first CR LF pair at or after From; NULL when there is none.
CONST CHAR16 *FindCrLf(CONST CHAR16 *From) {
  for (; *From != 0; From++) {
    if (From[0] == u'\r' && From[1] == u'\n') {
      return From;
    }
  }
  return NULL;
}

// Appends Length characters from Start, which need not be terminated there: the appender measures
// its source, so the line goes through a small terminated copy instead of the rest of the text.
BOOLEAN AppendRange(CHAR16 **HelpText, UINTN *HelpSize, CONST CHAR16 *Start, UINTN Length) {
  CHAR16 Chunk[128];
  while (Length > 0) {
    UINTN Take = MIN(Length, static_cast<UINTN>(ARRAY_SIZE(Chunk) - 1));
    CopyMem(Chunk, Start, Take * sizeof(CHAR16));
    Chunk[Take] = 0;
    if (ShellStrAppendGrow(HelpText, HelpSize, Chunk, 0) == NULL) {
      return FALSE;
    }
    Start += Take;
    Length -= Take;
  }
  return TRUE;
}

}  // namespace

CHAR16 *EFIAPI ShellManFileName(CONST CHAR16 *Name) {
  if (Name == NULL) {
    return NULL;
  }
  UINTN Length = StrLen(Name);
  return WithEnding(Name, Length, EndsWith(Name, Length, u".man") ? 4 : 0, u".man");
}

CHAR16 *EFIAPI ShellManImageName(CONST CHAR16 *Name) {
  if (Name == NULL) {
    return NULL;
  }
  UINTN Length = StrLen(Name);
  BOOLEAN Replace = EndsWith(Name, Length, u".efi") || EndsWith(Name, Length, u".man");
  return WithEnding(Name, Length, Replace ? 4 : 0, u".efi");
}

BOOLEAN EFIAPI ShellManIsTitleLine(CONST CHAR16 *Name, CONST CHAR16 *Line, BOOLEAN *Found) {
  *Found = FALSE;
  if (Name == NULL || Line == NULL) {
    return FALSE;
  }
  CONST CHAR16 *Command = CommandBaseName(Name);
  CONST CHAR16 *At = Line;
  while (IsBlankOrTab(*At)) {
    At++;
  }
  if (!StartsWith(At, u".TH") || !IsBlankOrTab(At[3])) {
    return FALSE;
  }
  At += 4;
  while (IsBlankOrTab(*At)) {
    At++;
  }
  if (*At == 0) {
    return FALSE;
  }
  // The title's name runs to the next blank or TAB. It must be the whole command name: a title
  // that names only a leading part of it ("ls" for "lsx") belongs to another command.
  UINTN Index = 0;
  for (; At[Index] != 0 && !IsBlankOrTab(At[Index]); Index++) {
    if (FoldUpper(At[Index]) != FoldUpper(Command[Index])) {
      return TRUE;
    }
  }
  *Found = At[Index] != 0 && Command[Index] == 0;
  return TRUE;
}

BOOLEAN EFIAPI ShellManSectionSelected(CONST CHAR16 *Sections, CONST CHAR16 *Name, UINTN Length) {
  if (Sections == NULL) {
    return TRUE;
  }
  if (Name == NULL || Length == 0) {
    return FALSE;
  }
  // Each element of the list is compared whole, case-sensitively.
  for (CONST CHAR16 *Element = Sections;;) {
    CONST CHAR16 *End = Element;
    while (*End != 0 && *End != u',') {
      End++;
    }
    if (static_cast<UINTN>(End - Element) == Length && CompareMem(Element, Name, Length * sizeof(CHAR16)) == 0) {
      return TRUE;
    }
    if (*End == 0) {
      return FALSE;
    }
    Element = End + 1;
  }
}

EFI_STATUS EFIAPI ShellManBufferTitle(CHAR16 **Buffer, CONST CHAR16 *Command) {
  if (Buffer == NULL || *Buffer == NULL || Command == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *Name = CommandBaseName(Command);
  UINTN NameLength = StrLen(Name);
  CHAR16 *Title = static_cast<CHAR16 *>(AllocateZeroedPool((NameLength + 8) * sizeof(CHAR16)));
  if (Title == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Title, u".TH ", 4 * sizeof(CHAR16));
  CopyMem(Title + 4, Name, NameLength * sizeof(CHAR16));
  CopyMem(Title + 4 + NameLength, u" 0 ", 3 * sizeof(CHAR16));
  CHAR16 *At = StrStr(*Buffer, Title);
  UINTN TitleLength = NameLength + 7;
  FreePoolBuffer(Title);
  if (At == NULL) {
    return EFI_NOT_FOUND;
  }
  At += TitleLength;
  while (*At == u'0' || *At == u'1' || *At == u' ' || *At == u'"') {
    At++;
  }
  // The brief description ends with a double quote.
  while (*At != 0 && *At != u'"') {
    At++;
  }
  if (*At == 0) {
    return EFI_DEVICE_ERROR;
  }
  while (*At != 0 && *At != u'\n') {
    At++;
  }
  while (*At == u' ' || *At == u'\n' || *At == u'\r') {
    At++;
  }
  *Buffer = At;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellManBufferSections(CONST CHAR16 *Buffer, CONST CHAR16 *Sections, CHAR16 **HelpText,
                                         UINTN *HelpSize) {
  if (Buffer == NULL || HelpText == NULL || HelpSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Success means text was appended: a selected section that ends the text without a line gives
  // nothing, so it is not found rather than a success with no text.
  BOOLEAN Selected = FALSE;
  BOOLEAN Found = FALSE;
  for (CONST CHAR16 *Line = Buffer; *Line != 0;) {
    while (*Line == u'\r' || *Line == u'\n') {
      Line++;
    }
    if (*Line == 0) {
      break;
    }
    CONST CHAR16 *End = Line;
    while (*End != 0 && *End != u'\r' && *End != u'\n') {
      End++;
    }
    if (*Line == u'#') {
      // A comment line.
    } else if (StartsWith(Line, u".TH")) {
      break;
    } else if (StartsWith(Line, u".SH ")) {
      CONST CHAR16 *Name = Line + 4;
      CONST CHAR16 *NameEnd = Name;
      while (*NameEnd != 0 && *NameEnd != u' ' && *NameEnd != u'\r' && *NameEnd != u'\n') {
        NameEnd++;
      }
      UINTN NameLength = static_cast<UINTN>(NameEnd - Name);
      Selected = NameLength != 0 && ShellManSectionSelected(Sections, Name, NameLength);
    } else if (Selected) {
      if (!AppendRange(HelpText, HelpSize, Line, static_cast<UINTN>(End - Line)) ||
          ShellStrAppendGrow(HelpText, HelpSize, u"\r\n", 0) == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      Found = TRUE;
    }
    // The next line starts after the next CR LF pair, searched from this line's end.
    CONST CHAR16 *Next = FindCrLf(End);
    if (Next == NULL) {
      break;
    }
    Line = Next + 2;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

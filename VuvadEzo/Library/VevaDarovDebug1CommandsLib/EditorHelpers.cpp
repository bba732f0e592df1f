// The editors' helpers: blank rows, file names, the default new name and whole-file reads.
#include "Debug1Commands.h"
#include "EditorBars.h"

#include <Guid/FileInfo.h>
#include <Library/PrintLib.h>

namespace {

// Gives the editors their shared groundwork: swapped colours, blanked rows, file name checks, an
// unused name for a new file, and whole-file reads. The functions keep no state between calls.
// Buffers handed back come from pool and belong to the caller.
constexpr UINTN kMaxFileNameLength = 255;

}  // namespace

// Bit 3 of the old foreground is dropped, since a background has only three bits. For the title
// bar 0x1F becomes 0x71.
UINTN EditorReverseAttribute(UINTN Attribute, BOOLEAN TitleBar) {
  UINTN Foreground = (Attribute >> 4) & (TitleBar ? 0x0F : 0x07);
  return Foreground | ((Attribute & 0x07) << 4);
}

VOID EditorBlankRow(UINTN Row, UINTN LastColumn, UINTN LastRow) {
  if (Row == 0) {
    Row = 1;
  }
  // Writing the last cell of the last row would scroll the screen.
  UINTN Count = (Row == LastRow && LastColumn > 0) ? LastColumn - 1 : LastColumn;
  // In pieces of a fixed buffer, so that a console of any width is covered.
  CHAR16 Blanks[65];
  SetMem16(Blanks, sizeof(Blanks) - sizeof(CHAR16), u' ');
  Blanks[64] = 0;
  UINTN Column = 0;
  while (Column < Count) {
    UINTN Piece = Count - Column < 64 ? Count - Column : 64;
    // Starting Piece characters before the terminator prints exactly that many blanks. A count of
    // 79 takes a piece of 64 and then one of 15.
    ShellPrintFmt(static_cast<INT32>(Column), static_cast<INT32>(Row - 1), u"%s", Blanks + 64 - Piece);
    Column += Piece;
  }
}

BOOLEAN FileNameCharIsValid(CHAR16 Ch) {
  if (Ch < 0x20) {
    return FALSE;
  }
  switch (Ch) {
    case u'"':
    case u'*':
    case u'/':
    case u'<':
    case u'>':
    case u'?':
    case u'|':
      return FALSE;
    default:
      return TRUE;
  }
}

BOOLEAN FileNameIsValid(CONST CHAR16 *Name) {
  if (Name == NULL) {
    return FALSE;
  }
  // Ends up after the last separator, so the length limit applies to the final part alone;
  // "fs0:\dir\" leaves it empty and is refused.
  CONST CHAR16 *Last = Name;
  for (CONST CHAR16 *At = Name; *At != 0; At++) {
    if (*At == u':' || *At == u'\\') {
      Last = At + 1;
    }
  }
  UINTN Length = StrLen(Last);
  if (Length == 0 || Length > kMaxFileNameLength) {
    return FALSE;
  }
  for (CONST CHAR16 *At = Name; *At != 0; At++) {
    if (!FileNameCharIsValid(*At)) {
      return FALSE;
    }
  }
  return TRUE;
}

CHAR16 *EditorDefaultFileName(CONST CHAR16 *Extension) {
  // The 32 extra characters hold "NewFile", the number, the dot and the terminator.
  UINTN Size = (StrLen(Extension) + 32) * sizeof(CHAR16);
  CHAR16 *Name = static_cast<CHAR16 *>(AllocateZeroedPool(Size));
  if (Name == NULL) {
    return NULL;
  }
  for (UINTN Number = 0;; Number++) {
    PrintToUnicodeBuffer(Name, Size, u"NewFile%d.%s", Number, Extension);
    // Only EFI_NOT_FOUND counts as a free name; after any other result the next number is tried.
    if (ShellPathExists(Name) == EFI_NOT_FOUND) {
      return Name;
    }
  }
}

EFI_STATUS EditorReadWholeFile(CONST CHAR16 *FileName, VOID **Buffer, UINTN *BufferSize, BOOLEAN *ReadOnly) {
  if (FileName == NULL || Buffer == NULL || BufferSize == NULL || ReadOnly == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = NULL;
  *BufferSize = 0;
  *ReadOnly = FALSE;
  SHELL_FILE_HANDLE File = NULL;
  EFI_STATUS Status = ShellFileOpenByName(FileName, &File, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    // A new file: prove that it could be written, and leave nothing behind.
    Status = ShellFileOpenByName(FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (File == NULL) {
      return EFI_LOAD_ERROR;
    }
    Status = ShellFileHandleDelete(&File);
    // The delete failure is a warning code, which EFI_ERROR does not catch, so it is turned into
    // an error here.
    return Status == EFI_WARN_DELETE_FAILURE ? EFI_ACCESS_DENIED : Status;
  }
  if (File == NULL) {
    return EFI_LOAD_ERROR;
  }
  EFI_FILE_INFO *Info = ShellFileHandleGetInfo(File);
  if (Info == NULL) {
    ShellFileHandleClose(&File);
    return EFI_LOAD_ERROR;
  }
  BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  *ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  UINTN Size = static_cast<UINTN>(Info->FileSize);
  FreePoolBuffer(Info);
  if (Directory) {
    ShellFileHandleClose(&File);
    return EFI_INVALID_PARAMETER;
  }
  // The extra byte keeps a zero after the data and gives an empty file a buffer too, so a NULL
  // buffer on success means a new file.
  VOID *Data = AllocateZeroedPool(Size + 1);
  if (Data == NULL) {
    ShellFileHandleClose(&File);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = Size;
  Status = ShellFileHandleRead(File, &Read, Data);
  ShellFileHandleClose(&File);
  // A short read counts as a failure; the outputs then still hold the NULL and 0 set at the start.
  if (EFI_ERROR(Status) || Read != Size) {
    FreePoolBuffer(Data);
    return EFI_LOAD_ERROR;
  }
  *Buffer = Data;
  *BufferSize = Size;
  return EFI_SUCCESS;
}

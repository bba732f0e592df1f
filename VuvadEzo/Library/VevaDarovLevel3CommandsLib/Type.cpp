// type (alias cat): prints files to standard output, as ASCII or UCS-2 text. Control bytes show
// as '.'; a line feed gets its carriage return unless the file already has one.
#include "Level3Commands.h"

namespace {

constexpr UINTN TYPE_CHUNK_SIZE = 4096;
// Files are read sixteen chunks at a time (one host read instead of sixteen); each chunk is
// still rendered, written and followed by the break check on its own.
constexpr UINTN TYPE_READ_SIZE = 16 * TYPE_CHUNK_SIZE;

constexpr SHELL_PARAM_CHECK mTypeParamList[] = {{u"-a", ParamFlag}, {u"-u", ParamFlag}, {NULL, ParamFlag}};

// Appends the text form of one character to Out; Previous is the character before it.
UINTN AppendTypedChar(CHAR16 *Out, UINTN Used, CHAR16 Char, CHAR16 Previous, BOOLEAN Ascii) {
  if (Char == u'\n') {
    if (Previous != u'\r') {
      Out[Used++] = u'\r';
    }
    Out[Used++] = u'\n';
  } else if (Char == u'\r') {
    Out[Used++] = u'\r';
  } else if (Char < 0x20 || (Ascii && Char > 0x7E)) {
    Out[Used++] = u'.';
  } else {
    Out[Used++] = Char;
  }
  return Used;
}

typedef UINT8 TypeBytes16 __attribute__((vector_size(16)));
typedef INT8 TypeSigned16 __attribute__((vector_size(16)));
typedef char TypeChars16 __attribute__((vector_size(16)));
typedef UINT16 TypeChars8 __attribute__((vector_size(16)));

// One bit a lane: bit N set when lane N of the comparison result is all ones.
UINT32 LaneBits(TypeSigned16 Lanes) {
  return static_cast<UINT32>(__builtin_ia32_pmovmskb128(reinterpret_cast<TypeChars16>(Lanes)));
}

// Sixteen ASCII bytes as they are shown, still bytes: printable ones and CR and LF as they are,
// every other byte as '.'.
TypeBytes16 WithDots(TypeBytes16 Chunk) {
  // As signed bytes those from 0x80 up are negative, below 0x20 too.
  TypeSigned16 Signed = reinterpret_cast<TypeSigned16>(Chunk);
  TypeSigned16 Dot = ((Signed < 0x20) | (Signed > 0x7E)) & ~((Signed == '\r') | (Signed == '\n'));
  TypeBytes16 DotLanes = reinterpret_cast<TypeBytes16>(Dot);
  return (Chunk & ~DotLanes) | (static_cast<UINT8>('.') & DotLanes);
}

// Stores sixteen shown bytes as sixteen characters at Out.
void StoreSixteen(TypeBytes16 Chunk, CHAR16 *Out) {
  TypeChars8 Low = __builtin_convertvector(__builtin_shufflevector(Chunk, Chunk, 0, 1, 2, 3, 4, 5, 6, 7), TypeChars8);
  TypeChars8 High =
      __builtin_convertvector(__builtin_shufflevector(Chunk, Chunk, 8, 9, 10, 11, 12, 13, 14, 15), TypeChars8);
  __builtin_memcpy(Out, &Low, sizeof(Low));
  __builtin_memcpy(Out + 8, &High, sizeof(High));
}

// Renders the sixteen ASCII bytes at Bytes at Out (Last is the character before them) and returns
// how many characters they make: sixteen, and a carriage return for each line feed that has none
// before it. The bytes up to Bytes + 30 are read, and up to 15 characters past the returned count
// may be written (the characters that follow overwrite them): after such a line feed's carriage
// return the sixteen bytes from the line feed on are stored again one character further on, so
// that the step does not wait on where the line ends fall.
UINTN RenderSixteen(CONST UINT8 *Bytes, CHAR16 Last, CHAR16 *Out) {
  TypeBytes16 Chunk;
  __builtin_memcpy(&Chunk, Bytes, sizeof(Chunk));
  TypeSigned16 Signed = reinterpret_cast<TypeSigned16>(Chunk);
  TypeSigned16 Other = (Signed < 0x20) | (Signed > 0x7E);
  if (LaneBits(Other) == 0) {
    StoreSixteen(Chunk, Out);
    return 16;
  }
  TypeSigned16 Cr = Signed == '\r', Lf = Signed == '\n';
  // Only bytes of these sixteen survive in a store made again (those after them are stored anew
  // by the characters that follow), so without a dot here none is needed there.
  BOOLEAN Dots = LaneBits(Other & ~(Cr | Lf)) != 0;
  StoreSixteen(Dots ? WithDots(Chunk) : Chunk, Out);
  UINT32 Lone = LaneBits(Lf) & ~((LaneBits(Cr) << 1) | (Last == u'\r' ? 1u : 0u));
  UINTN Shift = 0;
  for (; Lone != 0; Lone &= Lone - 1) {
    UINTN At = static_cast<UINTN>(__builtin_ctz(Lone));
    Out[At + Shift] = u'\r';
    Shift++;
    TypeBytes16 From;
    __builtin_memcpy(&From, Bytes + At, sizeof(From));
    StoreSixteen(Dots ? WithDots(From) : From, Out + At + Shift);
  }
  return 16 + Shift;
}

}  // namespace

UINTN TypeRenderChunk(CONST UINT8 *Bytes, UINTN Size, BOOLEAN Ucs2, CHAR16 *Previous, CHAR16 *Out) {
  UINTN Used = 0;
  CHAR16 Last = *Previous;  // kept here while the chunk is walked, stored once at the end
  if (Ucs2) {
    UINTN Count = Size / sizeof(CHAR16);
    for (UINTN Index = 0; Index < Count; Index++) {
      CHAR16 Char = static_cast<CHAR16>(Bytes[2 * Index] | (Bytes[2 * Index + 1] << 8));
      if (Index == 0 && Char == 0xFEFF) {
        continue;  // the byte-order mark
      }
      Used = AppendTypedChar(Out, Used, Char, Last, FALSE);
      Last = Char;
    }
    *Previous = Last;
    return Used;
  }
  // Sixteen bytes at a time (control bytes and line ends included) while the sixteen after them
  // are there too, the rest one by one.
  UINTN Index = 0;
  while (Index + 32 <= Size) {
    Used += RenderSixteen(Bytes + Index, Last, Out + Used);
    Index += 16;
    Last = Bytes[Index - 1];
  }
  for (; Index < Size; Index++) {
    Used = AppendTypedChar(Out, Used, Bytes[Index], Last, TRUE);
    Last = Bytes[Index];
  }
  *Previous = Last;
  return Used;
}

EFI_STATUS TypePrintFileContents(SHELL_FILE_HANDLE Handle, BOOLEAN Ascii, BOOLEAN Ucs2) {
  UINT8 *Buffer = static_cast<UINT8 *>(AllocatePoolBuffer(TYPE_READ_SIZE));
  // Every byte may become two characters (a line feed with its carriage return), plus the end.
  CHAR16 *Out = static_cast<CHAR16 *>(AllocatePoolBuffer((2 * TYPE_CHUNK_SIZE + 1) * sizeof(CHAR16)));
  if (Buffer == NULL || Out == NULL) {
    if (Buffer != NULL) {
      FreePoolBuffer(Buffer);
    }
    if (Out != NULL) {
      FreePoolBuffer(Out);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellFileHandleSetPosition(Handle, 0);
  BOOLEAN Decided = Ascii || Ucs2;
  BOOLEAN AsUcs2 = Ucs2;
  // The last character of the previous chunk, so that a CR LF split by a chunk boundary stays
  // one line end.
  CHAR16 Previous = 0;
  BOOLEAN More = TRUE;
  while (!EFI_ERROR(Status) && More) {
    // Only the ReadSize bytes the read fills are rendered.
    UINTN ReadSize = TYPE_READ_SIZE;
    Status = ShellFileHandleRead(Handle, &ReadSize, Buffer);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (!Decided) {
      AsUcs2 = ReadSize >= 2 && Buffer[0] == 0xFF && Buffer[1] == 0xFE;
      Decided = TRUE;
    }
    // Chunk by chunk, as if each had been read alone: a chunk shorter than TYPE_CHUNK_SIZE (none
    // at all when the read came back empty) is the file's last.
    for (UINTN Offset = 0;; Offset += TYPE_CHUNK_SIZE) {
      UINTN Size = ReadSize - Offset < TYPE_CHUNK_SIZE ? ReadSize - Offset : TYPE_CHUNK_SIZE;
      UINTN Used = TypeRenderChunk(Buffer + Offset, Size, AsUcs2, &Previous, Out);
      Out[Used] = u'\0';
      // Control characters (0 among them) show as '.', so the text is Used characters long.
      ShellStdOutWriteText(Out, Used);
      if (ShellGetExecutionBreak() || Size < TYPE_CHUNK_SIZE) {
        More = FALSE;
        break;
      }
      if (Offset + Size == ReadSize) {
        break;  // the next read
      }
    }
  }
  FreePoolBuffer(Buffer);
  FreePoolBuffer(Out);
  ShellPrintFmt(-1, -1, u"\r\n");
  return Status;
}

SHELL_STATUS EFIAPI TypeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Level3ParseCommandLine(mTypeParamList, u"type", FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  BOOLEAN Ascii = ShellParamGetFlag(Package, u"-a");
  BOOLEAN Ucs2 = ShellParamGetFlag(Package, u"-u");
  if (Ascii && Ucs2) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_PARAM_INV, gLevel3HiiHandle, u"type", u"-a & -u");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (ShellParamGetRaw(Package, 1) == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_FEW, gLevel3HiiHandle, u"type");
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else {
    CONST CHAR16 *Argument;
    for (UINTN Position = 1; (Argument = ShellParamGetRaw(Package, Position)) != NULL; Position++) {
      EFI_SHELL_FILE_INFO *List = NULL;
      if (EFI_ERROR(ShellFileListOpen(Argument, EFI_FILE_MODE_READ, &List))) {
        ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gLevel3HiiHandle, u"type", Argument);
        ShellStatus = SHELL_NOT_FOUND;
        break;
      }
      if (ShellStatus == SHELL_SUCCESS) {
        if (List == NULL || IsListEmpty(&List->Link)) {
          ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_NF, gLevel3HiiHandle, u"type", Argument);
        } else {
          for (LIST_LINK *Node = GetFirstNode(&List->Link); Node != &List->Link && !ShellGetExecutionBreak();
               Node = GetNextNode(&List->Link, Node)) {
            EFI_SHELL_FILE_INFO *File = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
            if (EFI_ERROR(File->Status)) {
              ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gLevel3HiiHandle, u"type", File->FileName);
              ShellStatus = SHELL_NOT_FOUND;
            } else if (File->Info != NULL && (File->Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
              ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_DIR, gLevel3HiiHandle, u"type", File->FileName);
              ShellStatus = SHELL_NOT_FOUND;
            } else if (EFI_ERROR(TypePrintFileContents(File->Handle, Ascii, Ucs2))) {
              ShellPrintHiiFmt(-1, -1, NULL, STR_TYPE_ERROR, gLevel3HiiHandle, u"type", File->FileName);
              ShellStatus = SHELL_INVALID_PARAMETER;
            }
          }
        }
      }
      if (List != NULL) {
        ShellFileListFree(&List);
      }
    }
  }
  ShellParamFree(Package);
  return ShellGetExecutionBreak() ? SHELL_ABORTED : ShellStatus;
}

// type (alias cat): prints files to standard output, as ASCII or UCS-2 text. Control bytes show
// as '.'; a line feed gets its carriage return unless the file already has one.
#include "Level3Commands.h"

namespace {

constexpr UINTN TYPE_CHUNK_SIZE = 4096;
// Files are read 32 chunks (128 KiB) at a time, one host read instead of 32; each chunk is still
// rendered, written and followed by the break check on its own.
constexpr UINTN TYPE_READ_SIZE = 32 * TYPE_CHUNK_SIZE;

constexpr SHELL_PARAM_CHECK mTypeParamList[] = {{u"-a", ParamFlag}, {u"-u", ParamFlag}, {NULL, ParamFlag}};

// Appends the text form of one UCS-2 character to Out; Previous is the character before it.
UINTN AppendTypedChar(CHAR16 *Out, UINTN Used, CHAR16 Char, CHAR16 Previous) {
  if (Char == u'\n') {
    if (Previous != u'\r') {
      Out[Used++] = u'\r';
    }
    Out[Used++] = u'\n';
  } else if (Char == u'\r') {
    Out[Used++] = u'\r';
  } else if (Char < 0x20) {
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

// ASCII is rendered 64 bytes a step, at a fixed stride (where the next step starts never waits on
// where this one's line ends fall). A step may read the 16 bytes after its 64 (the text after a
// line feed is loaded again from the line feed on), so it needs TYPE_STEP_READ bytes.
constexpr UINTN TYPE_STEP_SIZE = 64;
constexpr UINTN TYPE_STEP_READ = TYPE_STEP_SIZE + 16;
// The bytes after the last whole step are rendered from a copy followed by TYPE_STEP_READ bytes of
// a printable padding (a character each, after the real ones, and dropped at the end).
constexpr UINTN TYPE_TAIL_ROOM = 2 * TYPE_STEP_READ;
constexpr UINT8 TYPE_TAIL_PAD = 'x';

// One bit a lane: bit N set when lane N of the comparison result is all ones.
__attribute__((always_inline)) inline UINT32 LaneBits(TypeSigned16 Lanes) {
  return static_cast<UINT32>(__builtin_ia32_pmovmskb128(reinterpret_cast<TypeChars16>(Lanes)));
}

// The lane bits of a step's four comparison results, lane N of the step at bit N.
__attribute__((always_inline)) inline UINT64 StepBits(TypeSigned16 L0, TypeSigned16 L1, TypeSigned16 L2,
                                                      TypeSigned16 L3) {
  return static_cast<UINT64>(LaneBits(L0)) | (static_cast<UINT64>(LaneBits(L1)) << 16) |
         (static_cast<UINT64>(LaneBits(L2)) << 32) | (static_cast<UINT64>(LaneBits(L3)) << 48);
}

__attribute__((always_inline)) inline TypeBytes16 LoadSixteen(CONST UINT8 *Bytes) {
  TypeBytes16 Chunk;
  __builtin_memcpy(&Chunk, Bytes, sizeof(Chunk));
  return Chunk;
}

// All ones in the lanes that hold a byte shown as it is (0x20 to 0x7E): one more than such a byte
// is, as a signed byte, above 0x20; one more than 0x7F or a byte from 0x80 up is not.
__attribute__((always_inline)) inline TypeSigned16 Printable(TypeBytes16 Chunk) {
  return reinterpret_cast<TypeSigned16>(Chunk + 1) > 0x20;
}

// Sixteen ASCII bytes as they are shown, still bytes: printable ones and CR and LF as they are,
// every other byte as '.'.
__attribute__((always_inline)) inline TypeBytes16 WithDots(TypeBytes16 Chunk) {
  TypeSigned16 Signed = reinterpret_cast<TypeSigned16>(Chunk);
  TypeSigned16 Dot = ~(Printable(Chunk) | (Signed == '\r') | (Signed == '\n'));
  TypeBytes16 DotLanes = reinterpret_cast<TypeBytes16>(Dot);
  return (Chunk & ~DotLanes) | (static_cast<UINT8>('.') & DotLanes);
}

// Stores sixteen shown bytes as sixteen characters at Out.
__attribute__((always_inline)) inline void StoreSixteen(TypeBytes16 Chunk, CHAR16 *Out) {
  TypeChars8 Low = __builtin_convertvector(__builtin_shufflevector(Chunk, Chunk, 0, 1, 2, 3, 4, 5, 6, 7), TypeChars8);
  TypeChars8 High =
      __builtin_convertvector(__builtin_shufflevector(Chunk, Chunk, 8, 9, 10, 11, 12, 13, 14, 15), TypeChars8);
  __builtin_memcpy(Out, &Low, sizeof(Low));
  __builtin_memcpy(Out + 8, &High, sizeof(High));
}

// Stores a step's four sixteens of shown bytes as 64 characters at Out.
__attribute__((always_inline)) inline void StoreStep(TypeBytes16 C0, TypeBytes16 C1, TypeBytes16 C2, TypeBytes16 C3,
                                                     CHAR16 *Out) {
  StoreSixteen(C0, Out);
  StoreSixteen(C1, Out + 16);
  StoreSixteen(C2, Out + 32);
  StoreSixteen(C3, Out + 48);
}

// Renders the 64 ASCII bytes at Bytes at Out and returns how many characters they make: 64, and a
// carriage return for each line feed that has none before it (*CrBefore tells whether the byte
// before Bytes is a carriage return, and receives whether the last of the 64 is one). The bytes up
// to Bytes + TYPE_STEP_READ are read, and characters past the returned count may be written (up to
// 144 from Out), for the characters that follow to overwrite.
//
// One test of all 64 finds the common steps: all printable (stored as they are); one line feed
// and no other byte to change (the sixteens after it stored one character on, the carriage return
// put in and the sixteen from the line feed on stored after it); one CR LF pair (stored as they
// are). Any other step works from the masks of its line feeds and carriage returns: each sixteen
// is stored (with its dots where it has any) as many characters on as there are line feeds that
// need a carriage return before it; then, line feed by line feed in order, the carriage return is
// put in and the sixteen from the line feed on loaded again and stored after it (whatever of a
// sixteen follows a line feed inside it is thus stored anew, and what follows a later line feed
// anew again).
__attribute__((always_inline)) inline UINTN RenderStep(CONST UINT8 *Bytes, BOOLEAN *CrBefore, CHAR16 *Out) {
  TypeBytes16 C0 = LoadSixteen(Bytes), C1 = LoadSixteen(Bytes + 16), C2 = LoadSixteen(Bytes + 32),
              C3 = LoadSixteen(Bytes + 48);
  UINT64 Special = ~StepBits(Printable(C0), Printable(C1), Printable(C2), Printable(C3));
  if (Special == 0) {
    StoreStep(C0, C1, C2, C3, Out);
    *CrBefore = FALSE;
    return TYPE_STEP_SIZE;
  }
  UINTN At = static_cast<UINTN>(__builtin_ctzll(Special));
  if ((Special & (Special - 1)) == 0 && Bytes[At] == '\n' && !*CrBefore) {
    // A sixteen after the line feed goes one character on: (At - 16 * N) >> 63 is 1 when At is
    // below 16 * N.
    StoreSixteen(C0, Out);
    StoreSixteen(C1, Out + 16 + ((At - 16) >> 63));
    StoreSixteen(C2, Out + 32 + ((At - 32) >> 63));
    StoreSixteen(C3, Out + 48 + ((At - 48) >> 63));
    Out[At] = u'\r';
    StoreSixteen(LoadSixteen(Bytes + At), Out + At + 1);
    return TYPE_STEP_SIZE + 1;
  }
  if (At < TYPE_STEP_SIZE - 1 && Special == (3ULL << At) && Bytes[At] == '\r' && Bytes[At + 1] == '\n') {
    StoreStep(C0, C1, C2, C3, Out);
    *CrBefore = FALSE;
    return TYPE_STEP_SIZE;
  }
  TypeSigned16 S0 = reinterpret_cast<TypeSigned16>(C0), S1 = reinterpret_cast<TypeSigned16>(C1),
               S2 = reinterpret_cast<TypeSigned16>(C2), S3 = reinterpret_cast<TypeSigned16>(C3);
  UINT64 Lf = StepBits(S0 == '\n', S1 == '\n', S2 == '\n', S3 == '\n');
  UINT64 Cr = StepBits(S0 == '\r', S1 == '\r', S2 == '\r', S3 == '\r');
  BOOLEAN Dots = (Special & ~(Lf | Cr)) != 0;
  if (Dots) {
    C0 = WithDots(C0);
    C1 = WithDots(C1);
    C2 = WithDots(C2);
    C3 = WithDots(C3);
  }
  UINT64 Lone = Lf & ~((Cr << 1) | (*CrBefore ? 1u : 0u));
  *CrBefore = (Cr >> 63) != 0;
  if (Lone == 0) {
    StoreStep(C0, C1, C2, C3, Out);
    return TYPE_STEP_SIZE;
  }
  // How many of those line feeds come before each sixteen: the bits of each 16-bit lane of the
  // mask counted (the baseline has no POPCNT), then summed lane by lane by the multiplication.
  UINT64 Before = Lone - ((Lone >> 1) & 0x5555555555555555ULL);
  Before = (Before & 0x3333333333333333ULL) + ((Before >> 2) & 0x3333333333333333ULL);
  Before = (Before + (Before >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  Before = ((Before + (Before >> 8)) & 0x00FF00FF00FF00FFULL) * 0x0001000100010001ULL;
  StoreSixteen(C0, Out);
  StoreSixteen(C1, Out + 16 + (Before & 0xFF));
  StoreSixteen(C2, Out + 32 + ((Before >> 16) & 0xFF));
  StoreSixteen(C3, Out + 48 + ((Before >> 32) & 0xFF));
  UINTN Shift = 0;
  for (; Lone != 0; Lone &= Lone - 1) {
    At = static_cast<UINTN>(__builtin_ctzll(Lone));
    Out[At + Shift] = u'\r';
    Shift++;
    TypeBytes16 Chunk = LoadSixteen(Bytes + At);
    StoreSixteen(Dots ? WithDots(Chunk) : Chunk, Out + At + Shift);
  }
  return TYPE_STEP_SIZE + Shift;
}

}  // namespace

UINTN TypeRenderChunk(CONST UINT8 *Bytes, UINTN Size, BOOLEAN Ucs2, CHAR16 *Previous, CHAR16 *Out) {
  UINTN Used = 0;
  if (Ucs2) {
    CHAR16 Last = *Previous;  // kept here while the chunk is walked, stored once at the end
    UINTN Count = Size / sizeof(CHAR16);
    for (UINTN Index = 0; Index < Count; Index++) {
      CHAR16 Char = static_cast<CHAR16>(Bytes[2 * Index] | (Bytes[2 * Index + 1] << 8));
      if (Index == 0 && Char == 0xFEFF) {
        continue;  // the byte-order mark
      }
      Used = AppendTypedChar(Out, Used, Char, Last);
      Last = Char;
    }
    *Previous = Last;
    return Used;
  }
  if (Size == 0) {
    return 0;
  }
  // Whole steps while their reads are inside the chunk: Out has room for what a step writes past
  // its characters (each byte before it may have made two, and 2 * TYPE_STEP_READ are left).
  BOOLEAN CrBefore = *Previous == u'\r';
  UINTN Index = 0;
  for (; Index + TYPE_STEP_READ <= Size; Index += TYPE_STEP_SIZE) {
    Used += RenderStep(Bytes + Index, &CrBefore, Out + Used);
  }
  // The rest, fewer than TYPE_STEP_READ bytes, from a padded copy into characters of its own (the
  // padding and what a step writes past its characters would not fit in Out).
  UINTN Rest = Size - Index;
  if (Rest != 0) {
    UINT8 Tail[TYPE_TAIL_ROOM];
    CHAR16 TailOut[2 * TYPE_TAIL_ROOM];
    UINT8 *From;
    if (Size >= TYPE_STEP_READ) {
      // The chunk's last TYPE_STEP_READ bytes, sixteen at a time.
      for (UINTN Part = 0; Part < TYPE_STEP_READ; Part += 16) {
        TypeBytes16 Chunk = LoadSixteen(Bytes + Size - TYPE_STEP_READ + Part);
        __builtin_memcpy(Tail + Part, &Chunk, sizeof(Chunk));
      }
      From = Tail + TYPE_STEP_READ - Rest;
    } else {
      CopyMem(Tail, Bytes, Rest);
      From = Tail;
    }
    TypeBytes16 Pad = TypeBytes16{} + TYPE_TAIL_PAD;
    for (UINTN Part = 0; Part < TYPE_STEP_READ; Part += 16) {
      __builtin_memcpy(From + Rest + Part, &Pad, sizeof(Pad));
    }
    UINTN TailUsed = 0;
    UINTN TailIndex = 0;
    for (; TailIndex < Rest; TailIndex += TYPE_STEP_SIZE) {
      TailUsed += RenderStep(From + TailIndex, &CrBefore, TailOut + TailUsed);
    }
    // The padding rendered ends the characters, one for each byte of it.
    TailUsed -= TailIndex - Rest;
    CopyMem(Out + Used, TailOut, TailUsed * sizeof(CHAR16));
    Used += TailUsed;
  }
  *Previous = Bytes[Size - 1];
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

// comp: compares two files byte by byte and shows each place where they differ as a small dump
// of both files. The older release has no options and shows at most four bytes a difference.
#include "Debug1Commands.h"

#include <Protocol/UnicodeCollation.h>

namespace {

// Finds and opens two files, walks them in step and prints each place where they differ, with the
// bytes of both. The command handler owns the parameter package, the names and the file handles,
// and releases them after CompareOpenFiles returns. That function exists in two forms, chosen by
// QOR_RELEASE_OLDER, and both read through ByteReader. The newer form collects differing bytes in
// two buffers and can begin a new point inside bytes already read; the older one compares the
// sizes first and then looks at groups of up to four bytes.
constexpr CONST CHAR16 *kName = u"comp";

// Bytes of one file, read ahead in chunks; a failed read is remembered and ends the file.
struct ByteReader {
  SHELL_FILE_HANDLE File;
  UINT8 Chunk[512];
  // The number of valid bytes in Chunk; At is the next one to hand out and never passes Fill.
  UINTN Fill;
  UINTN At;
  // Set by a read that returns no bytes, and after a failed one too, so that the file is not read
  // again.
  BOOLEAN Ended;
  BOOLEAN Failed;
};

// Hands out the next byte and refills the chunk when it is used up. A zeroed reader has At equal
// to Fill, so its first call reads. On FALSE the caller's byte is left untouched, and only Failed
// tells an error from the normal end.
BOOLEAN ReadByte(ByteReader &Reader, UINT8 *Byte) {
  if (Reader.At == Reader.Fill && !Reader.Ended) {
    UINTN Count = sizeof(Reader.Chunk);
    if (EFI_ERROR(ShellFileHandleRead(Reader.File, &Count, Reader.Chunk))) {
      Reader.Failed = TRUE;
      Count = 0;
    }
    Reader.Fill = Count;
    Reader.At = 0;
    Reader.Ended = Count == 0;
  }
  // Still equal after the refill step means that the file has ended.
  if (Reader.At == Reader.Fill) {
    return FALSE;
  }
  *Byte = Reader.Chunk[Reader.At++];
  return TRUE;
}

// Both files: found along the path and opened for reading. FALSE (reported) when either fails;
// the second is looked for also when the first failed.
BOOLEAN OpenBoth(CONST LIST_LINK *Package, CHAR16 *Names[2], SHELL_FILE_HANDLE Files[2]) {
  BOOLEAN Opened = TRUE;
  for (UINTN Index = 0; Index < 2; Index++) {
    // Position 0 holds the command's own name, so the files are parameters 1 and 2.
    CONST CHAR16 *Typed = ShellParamGetRaw(Package, Index + 1);
    Names[Index] = ShellPathFindFile(Typed);
    if (Names[Index] == NULL) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_NF, gDebug1HiiHandle, kName, Typed);
      Opened = FALSE;
    } else if (EFI_ERROR(ShellFileOpenByName(Names[Index], &Files[Index], EFI_FILE_MODE_READ, 0))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_FILE_OPEN, gDebug1HiiHandle, kName, Typed);
      // The handle is reset because the handler closes whatever is not null, even when this
      // function returns FALSE.
      Files[Index] = NULL;
      Opened = FALSE;
    }
  }
  return Opened;
}

// Both sizes; FALSE (reported with the name of the file that failed) when a query fails.
BOOLEAN GetSizes(CHAR16 *Names[2], SHELL_FILE_HANDLE Files[2], UINT64 Sizes[2]) {
  for (UINTN Index = 0; Index < 2; Index++) {
    if (EFI_ERROR(ShellFileHandleGetSize(Files[Index], &Sizes[Index]))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_READ_FAIL, gDebug1HiiHandle, kName, Names[Index]);
      return FALSE;
    }
  }
  return TRUE;
}

#if !QOR_RELEASE_OLDER

CONST SHELL_PARAM_CHECK mCompParamList[] = {{u"-n", ParamValue}, {u"-s", ParamValue}, {NULL, ParamFlag}};

constexpr UINT64 kDefaultPointLimit = 10;
constexpr UINT64 kDefaultPointSize = 4;

// The value of "-n" or "-s": FALSE (reported) when it is missing, not a number or 0. AllAllowed
// takes "all" (any case) as no limit.
BOOLEAN ReadOption(CONST LIST_LINK *Package, CONST CHAR16 *Flag, BOOLEAN AllAllowed, UINT64 *Value) {
  // An absent option leaves the caller's value alone, which is how the defaults stay in force.
  if (!ShellParamGetFlag(Package, Flag)) {
    return TRUE;
  }
  CONST CHAR16 *Text = ShellParamGetValue(Package, Flag);
  if (Text == NULL) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_NO_VALUE, gDebug1HiiHandle, kName, Flag);
    return FALSE;
  }
  // StriColl compares without regard to case, but its parameters are not const, hence the casts.
  // Without a collation protocol the text goes on to the number conversion.
  if (AllAllowed && gShellCollation != NULL &&
      gShellCollation->StriColl(gShellCollation, const_cast<CHAR16 *>(Text), const_cast<CHAR16 *>(u"all")) == 0) {
    *Value = MAX_UINT64;
    return TRUE;
  }
  UINT64 Number = 0;
  // Zero is refused along with text that is no number: a limit of 0 would end the comparison
  // before the first byte.
  if (EFI_ERROR(ShellTextToU64(Text, &Number, FALSE, TRUE)) || Number == 0) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_BAD_VALUE, gDebug1HiiHandle, kName, Text, Flag);
    return FALSE;
  }
  *Value = Number;
  return TRUE;
}

// Outside: the files agree here. Inside: bytes of a difference are being collected. Trailing: a
// point was printed that differed to its end, and bytes are skipped until the files agree again.
enum ComparisonState { Outside, Inside, Trailing };

// Bytes has room for the point size; Fill is how many of them are in use.
struct PointBuffer {
  UINT8 *Bytes;
  UINTN Fill;
};

VOID PrintPointLine(CONST CHAR16 *Label, CONST CHAR16 *Name, UINT64 Start, CONST PointBuffer &Buffer, UINTN Size) {
  ShellPrintFmt(-1, -1, u"%s: %s\r\n  %08x:", Label, Name, static_cast<UINT32>(Start));
  for (UINTN Index = 0; Index < Buffer.Fill; Index++) {
    ShellPrintFmt(-1, -1, u" %02x", Buffer.Bytes[Index]);
  }
  // Both buffers grow together until a file ends, so a buffer that is not full belongs to a file
  // that has run out.
  if (Buffer.Fill < Size) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_COMP_END_OF_FILE, gDebug1HiiHandle);
  }
  ShellPrintFmt(-1, -1, u"    *");
  for (UINTN Index = 0; Index < Buffer.Fill; Index++) {
    UINT8 Byte = Buffer.Bytes[Index];
    // The byte is widened because it travels through a variable argument list.
    ShellPrintFmt(-1, -1, u"%c", (UINTN)(Byte >= 0x20 && Byte <= 0x7E ? Byte : '.'));
  }
  ShellPrintFmt(-1, -1, u"*\r\n");
}

// Drops the first Count bytes of a buffer; the freed tail is zeroed.
VOID DropFront(PointBuffer &Buffer, UINTN Count, UINTN Size) {
  // Count must not exceed Fill, or the subtraction wraps around. CopyMem allows the ranges to
  // overlap. With Size 4, Fill 4 and Count 3, one byte moves to the front and three are zeroed.
  CopyMem(Buffer.Bytes, Buffer.Bytes + Count, Buffer.Fill - Count);
  SetMem(Buffer.Bytes + Buffer.Fill - Count, Size - (Buffer.Fill - Count), 0);
  Buffer.Fill -= Count;
}

// The comparison; returns the number of difference points printed.
UINT64 CompareFiles(ByteReader Readers[2], CHAR16 *Names[2], PointBuffer Buffers[2], UINTN Size, UINT64 Limit) {
  ComparisonState State = Outside;
  UINT64 Position = 0;
  UINT64 PointStart = 0;
  UINT64 Points = 0;
  while (Points < Limit) {
    UINT8 Bytes[2] = {0, 0};
    BOOLEAN Got[2];
    for (UINTN Index = 0; Index < 2; Index++) {
      // Both files are read in each round, even when one has ended, so that their positions stay
      // the same.
      Got[Index] = ReadByte(Readers[Index], &Bytes[Index]);
    }
    Position++;
    BOOLEAN NoneRead = !Got[0] && !Got[1];
    // The end of both files is not enough to stop: bytes still waiting in a buffer have to be
    // printed first.
    if (NoneRead && Buffers[0].Fill == 0 && Buffers[1].Fill == 0) {
      break;
    }
    if (State == Trailing) {
      // The rest of the longer file belongs to the difference already printed, so it makes no new
      // point.
      if (!Got[0] || !Got[1]) {
        break;
      }
      if (Bytes[0] == Bytes[1]) {
        State = Outside;
      }
    } else {
      // Comparing Got as well catches a file that ended: its byte stays 0 and would otherwise
      // equal a real 0 in the longer file.
      if (State == Outside && (Got[0] != Got[1] || Bytes[0] != Bytes[1])) {
        State = Inside;
        PointStart = Position;
      }
      if (State == Inside) {
        for (UINTN Index = 0; Index < 2; Index++) {
          // Only bytes really read are stored, so the two fills differ once one file has ended.
          if (Got[Index]) {
            Buffers[Index].Bytes[Buffers[Index].Fill++] = Bytes[Index];
          }
        }
      }
    }
    // Collecting goes on until one buffer is full or both files have ended.
    if (Buffers[0].Fill != Size && Buffers[1].Fill != Size && !NoneRead) {
      continue;
    }
    Points++;
    ShellPrintHiiFmt(-1, -1, NULL, STR_COMP_DIFFERENCE_POINT, gDebug1HiiHandle, (UINT32)Points);
    PrintPointLine(u"File1", Names[0], PointStart, Buffers[0], Size);
    PrintPointLine(u"File2", Names[1], PointStart, Buffers[1], Size);
    // One file had nothing left at this point, so there are no pairs to compare and the remainder
    // of the other is not shown.
    if (Buffers[0].Fill == 0 || Buffers[1].Fill == 0) {
      break;
    }
    UINTN Smaller = MIN(Buffers[0].Fill, Buffers[1].Fill);
    UINTN Larger = MAX(Buffers[0].Fill, Buffers[1].Fill);
    // The first pair is known to differ, so the search for the next equal pair starts at 1.
    UINTN Drop = 1;
    while (Drop < Smaller && Buffers[0].Bytes[Drop] != Buffers[1].Bytes[Drop]) {
      Drop++;
    }
    if (Drop >= Smaller) {
      State = Trailing;  // the difference runs on beyond the bytes shown
      Drop = Smaller;
    } else {
      UINTN Next = Drop;
      // Skips the equal run. With 41 42 43 44 against 51 42 43 54, Drop is 1 and Next stops at 3:
      // three bytes are dropped, and 44 and 54 open the next point. Had the last pair been equal,
      // Next would reach 4 and both buffers would be emptied.
      while (Next < Larger && Next < Smaller && Buffers[0].Bytes[Next] == Buffers[1].Bytes[Next]) {
        Next++;
      }
      // Also true when the shorter buffer ran out first; the extra bytes of the longer one then
      // start the next point.
      if (Next < Larger) {
        PointStart += Next;  // the next point starts where they differ again
        State = Inside;
        Drop = Next;
      } else {
        State = Outside;
        Drop = Larger;
      }
    }
    DropFront(Buffers[0], Drop, Size);
    DropFront(Buffers[1], Drop, Size);
  }
  return Points;
}

SHELL_STATUS CompareOpenFiles(CONST LIST_LINK *Package, CHAR16 *Names[2], SHELL_FILE_HANDLE Files[2]) {
  UINT64 Sizes[2] = {0, 0};
  if (!GetSizes(Names, Files, Sizes)) {
    return SHELL_DEVICE_ERROR;
  }
  UINT64 Limit = kDefaultPointLimit;
  UINT64 PointSize = kDefaultPointSize;
  // A bad "-n" does not return at once, so that a bad "-s" is reported in the same run.
  BOOLEAN Valid = ReadOption(Package, u"-n", TRUE, &Limit);
  if (!ReadOption(Package, u"-s", FALSE, &PointSize)) {
    // A given size is cut to the larger file, which bounds the buffers: 1000 for files of 20 and
    // 30 bytes becomes 30. The default is not cut.
    Valid = FALSE;
  } else if (ShellParamGetFlag(Package, u"-s") && PointSize > MAX(Sizes[0], Sizes[1])) {
    PointSize = MAX(Sizes[0], Sizes[1]);
  }
  if (!Valid) {
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Size = static_cast<UINTN>(PointSize);
  // The extra byte keeps the request above zero when both files are empty and "-s" was cut to 0.
  PointBuffer Buffers[2] = {{static_cast<UINT8 *>(AllocateZeroedPool(Size + 1)), 0},
                            {static_cast<UINT8 *>(AllocateZeroedPool(Size + 1)), 0}};
  ByteReader *Readers = static_cast<ByteReader *>(AllocateZeroedPool(2 * sizeof(ByteReader)));
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (Buffers[0].Bytes == NULL || Buffers[1].Bytes == NULL || Readers == NULL) {
    ShellStatus = SHELL_OUT_OF_RESOURCES;
  } else {
    Readers[0].File = Files[0];
    Readers[1].File = Files[1];
    UINT64 Points = CompareFiles(Readers, Names, Buffers, Size, Limit);
    // A failed read looks like the end of a file to the comparison, so its result is not reported
    // as a verdict. When both failed, the first file is named.
    if (Readers[0].Failed || Readers[1].Failed) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_READ_FAIL, gDebug1HiiHandle, kName, Names[Readers[0].Failed ? 0 : 1]);
      ShellStatus = SHELL_DEVICE_ERROR;
    } else {
      ShellPrintHiiFmt(-1, -1, NULL, Points == 0 ? STR_COMP_NO_DIFFERENCE : STR_COMP_DIFFERENCE, gDebug1HiiHandle);
    }
  }
  // All paths after the allocations come through here, so a partly failed allocation is released
  // too.
  VOID *CONST Allocated[] = {Buffers[0].Bytes, Buffers[1].Bytes, Readers};
  for (VOID *Buffer : Allocated) {
    if (Buffer != NULL) {
      FreePoolBuffer(Buffer);
    }
  }
  return ShellStatus;
}

#else  // QOR_RELEASE_OLDER

constexpr UINTN kOlderDifferenceLimit = 10;

// One format per number of bytes shown.
CONST CHAR16 *CONST mOlderFormats[4] = {
    u"Difference #% 2d:\r\nFile1: %s\r\n  %08x: %02x                               *%c*\r\nFile2: %s\r\n  %08x: %02x                               *%c*\r\n",
    u"Difference #% 2d:\r\nFile1: %s\r\n  %08x: %02x %02x                            *%c%c*\r\nFile2: %s\r\n  %08x: %02x %02x                            *%c%c*\r\n",
    u"Difference #% 2d:\r\nFile1: %s\r\n  %08x: %02x %02x %02x                         *%c%c%c*\r\nFile2: %s\r\n  %08x: %02x %02x %02x                         *%c%c%c*\r\n",
    u"Difference #% 2d:\r\nFile1: %s\r\n  %08x: %02x %02x %02x %02x                      *%c%c%c%c*\r\nFile2: %s\r\n  %08x: %02x %02x %02x %02x                      *%c%c%c%c*\r\n",
};

VOID PrintOlderDifference(UINTN Number, CHAR16 *Names[2], UINT64 Offset, CONST UINT8 Bytes[2][4], UINTN Shown) {
  UINTN A[4];
  UINTN B[4];
  for (UINTN Index = 0; Index < 4; Index++) {
    A[Index] = Bytes[0][Index];
    B[Index] = Bytes[1][Index];
  }
  // Shown has to be 1 to 4, as it picks the format by its index.
  CONST CHAR16 *Format = mOlderFormats[Shown - 1];
  UINT32 At = static_cast<UINT32>(Offset);
  // Each byte is passed twice, for the hex column and for the character column, so the arguments
  // must follow the order of the chosen format exactly.
  switch (Shown) {
    case 1:
      ShellPrintFmt(-1, -1, Format, Number, Names[0], At, A[0], A[0], Names[1], At, B[0], B[0]);
      break;
    case 2:
      ShellPrintFmt(-1, -1, Format, Number, Names[0], At, A[0], A[1], A[0], A[1], Names[1], At, B[0], B[1], B[0], B[1]);
      break;
    case 3:
      ShellPrintFmt(-1, -1, Format, Number, Names[0], At, A[0], A[1], A[2], A[0], A[1], A[2], Names[1], At, B[0], B[1],
                    B[2], B[0], B[1], B[2]);
      break;
    default:
      ShellPrintFmt(-1, -1, Format, Number, Names[0], At, A[0], A[1], A[2], A[3], A[0], A[1], A[2], A[3], Names[1], At,
                    B[0], B[1], B[2], B[3], B[0], B[1], B[2], B[3]);
      break;
  }
}

SHELL_STATUS CompareOpenFiles(CONST LIST_LINK *Package, CHAR16 *Names[2], SHELL_FILE_HANDLE Files[2]) {
  ShellPrintHiiFmt(-1, -1, NULL, STR_COMP_HEADER, gDebug1HiiHandle, Names[0], Names[1]);
  UINT64 Sizes[2] = {0, 0};
  if (!GetSizes(Names, Files, Sizes)) {
    return SHELL_DEVICE_ERROR;
  }
  UINTN Differences = 0;
  // Files of different size count as one difference and no byte is read; below, the first size can
  // therefore bound both files.
  if (Sizes[0] != Sizes[1]) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_COMP_SIZE_FAIL, gDebug1HiiHandle);
    Differences = 1;
  } else {
    ByteReader *Readers = static_cast<ByteReader *>(AllocateZeroedPool(2 * sizeof(ByteReader)));
    if (Readers == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Readers[0].File = Files[0];
    Readers[1].File = Files[1];
    for (UINT64 Offset = 0; Offset < Sizes[0] && Differences <= kOlderDifferenceLimit;) {
      UINT8 Bytes[2][4] = {};
      BOOLEAN Got = ReadByte(Readers[0], &Bytes[0][0]) && ReadByte(Readers[1], &Bytes[1][0]);
      if (!Got) {
        break;  // a failed read, reported below
      }
      // Start keeps the place of the first differing byte while Offset moves on past the whole
      // group.
      UINT64 Start = Offset++;
      if (Bytes[0][0] == Bytes[1][0]) {
        continue;
      }
      // Up to three more bytes of each, within the size; the last of them that differs ends
      // what is shown.
      UINTN Shown = 1;
      // The extra bytes are consumed whether they differ or not. For 41 42 43 44 against 51 42 53
      // 44 the third pair sets Shown to 3 and the fourth leaves it, and the next group starts four
      // bytes after Start.
      for (UINTN Extra = 1; Extra < 4 && Offset < Sizes[0]; Extra++, Offset++) {
        if (!ReadByte(Readers[0], &Bytes[0][Extra]) || !ReadByte(Readers[1], &Bytes[1][Extra])) {
          break;
        }
        if (Bytes[0][Extra] != Bytes[1][Extra]) {
          Shown = Extra + 1;
        }
      }
      Differences++;
      PrintOlderDifference(Differences, Names, Start, Bytes, Shown);
    }
    BOOLEAN Failed = Readers[0].Failed || Readers[1].Failed;
    // Taken before the readers are freed, because the message below still needs it.
    UINTN FailedIndex = Readers[0].Failed ? 0 : 1;
    FreePoolBuffer(Readers);
    if (Failed) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_READ_FAIL, gDebug1HiiHandle, kName, Names[FailedIndex]);
      return SHELL_DEVICE_ERROR;
    }
  }
  ShellPrintHiiFmt(-1, -1, NULL, Differences == 0 ? STR_COMP_NO_DIFFERENCE : STR_COMP_DIFFERENCE, gDebug1HiiHandle);
  return Differences == 0 ? SHELL_SUCCESS : SHELL_NOT_EQUAL;
}

// Gives the handler the same name in both releases; here the list is empty, as there are no
// options.
CONST SHELL_PARAM_CHECK *CONST mCompParamList = gDebug1EmptyParamList;

#endif  // QOR_RELEASE_OLDER

}  // namespace

// Checks the argument count before touching a file, then runs the comparison and cleans up for
// success and failure alike.
SHELL_STATUS EFIAPI CompCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Debug1ParseCommandLine(mCompParamList, kName, FALSE, &Package, &ShellStatus)) {
    return ShellStatus;
  }
  UINTN Count = Debug1ArgumentCount(Package);
  if (Count != 2) {
    ShellPrintHiiFmt(-1, -1, NULL, Count > 2 ? STR_GEN_TOO_MANY : STR_GEN_TOO_FEW, gDebug1HiiHandle, kName);
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // The null values tell the cleanup below which names and handles were really obtained.
  CHAR16 *Names[2] = {NULL, NULL};
  SHELL_FILE_HANDLE Files[2] = {NULL, NULL};
  // Names and Package must stay alive through the comparison, which prints the names and reads its
  // options from the package. A file that is missing or cannot be opened gives SHELL_NOT_FOUND.
  ShellStatus = OpenBoth(Package, Names, Files) ? CompareOpenFiles(Package, Names, Files) : SHELL_NOT_FOUND;
  for (UINTN Index = 0; Index < 2; Index++) {
    if (Names[Index] != NULL) {
      FreePoolBuffer(Names[Index]);
    }
    if (Files[Index] != NULL) {
      ShellFileHandleClose(&Files[Index]);
    }
  }
  ShellParamFree(Package);
  return ShellStatus;
}

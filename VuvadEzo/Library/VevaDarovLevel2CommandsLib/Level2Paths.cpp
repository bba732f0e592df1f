// Path and text helpers shared by the level-2 commands.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VevaDarovCommandLib.h>

#include "Level2CommandsInternal.h"

// Builds, cleans, checks and compares paths and texts. The copying and joining helpers return pool
// buffers that the caller hands to Level2Free, and NULL reports failure. MakeFullPath and
// Level2ResolvePath complete a path without a ':' from the shell's current directory and then
// resolve its dots in place. Level2SamePlace and Level2IsBelow compare the text behind the volume
// name first and ask Level2SameVolume last. CompareCharsNoCase answers NULL for equal text, so its
// callers test for nullptr.
CHAR16 *EFIAPI Level2Concat(CONST CHAR16 *CONST *Parts, UINTN Count) {
  UINTN Length = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    Length += Parts[Index] != nullptr ? StrLen(Parts[Index]) : 0;
  }
  // The extra character holds the terminator: "fs0:" and "\a" need 4 + 2 + 1 = 7. When Count is 0
  // or the parts are all NULL, the result is an empty string, not NULL.
  CHAR16 *Result = static_cast<CHAR16 *>(AllocatePoolBuffer((Length + 1) * sizeof(CHAR16)));
  if (Result == nullptr) {
    return nullptr;
  }
  UINTN At = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Parts[Index] != nullptr) {
      UINTN PartLength = StrLen(Parts[Index]);
      CopyMem(Result + At, Parts[Index], PartLength * sizeof(CHAR16));
      At += PartLength;
    }
  }
  Result[At] = u'\0';
  return Result;
}

VOID EFIAPI Level2Free(VOID *Buffer) {
  if (Buffer != nullptr) {
    FreePoolBuffer(Buffer);
  }
}

CHAR16 *EFIAPI Level2Copy(CONST CHAR16 *Text) {
  return Text == nullptr ? nullptr : static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Text), Text));
}

CHAR16 *EFIAPI Level2CopyN(CONST CHAR16 *Text, UINTN Count) {
  // The zeroed extra character terminates the copy. Exactly Count characters are read, even past a
  // terminator, so Text must be at least that long.
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateZeroedPool((Count + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    CopyMem(Copy, Text, Count * sizeof(CHAR16));
  }
  return Copy;
}

// A NULL text equals nothing, not even another NULL.
BOOLEAN EFIAPI Level2SameNoCase(CONST CHAR16 *First, CONST CHAR16 *Second) {
  if (First == nullptr || Second == nullptr) {
    return FALSE;
  }
  if (gShellCollation != nullptr) {
    return gShellCollation->StriColl(gShellCollation, const_cast<CHAR16 *>(First), const_cast<CHAR16 *>(Second)) == 0;
  }
  UINTN Length = StrLen(First);
  // The lengths must match first, or the comparison could run past the end of the shorter text.
  return Length == StrLen(Second) && CompareCharsNoCase(First, Second, Length) == nullptr;
}

// Neither text may be NULL. An empty Prefix matches any Text.
BOOLEAN EFIAPI Level2StartsNoCase(CONST CHAR16 *Text, CONST CHAR16 *Prefix) {
  UINTN Length = StrLen(Prefix);
  return StrLen(Text) >= Length && CompareCharsNoCase(Text, Prefix, Length) == nullptr;
}

BOOLEAN EFIAPI Level2IsDotEntry(CONST CHAR16 *FileName) {
  return FileName != nullptr && (StrCompare(FileName, u".") == 0 || StrCompare(FileName, u"..") == 0);
}

BOOLEAN EFIAPI Level2Parse(CONST CHAR16 *Command, CONST SHELL_PARAM_CHECK *Table, LIST_LINK **Package,
                           SHELL_STATUS *Status) {
  // *Status is passed by value as well as by address, so the caller must set it before the call.
  return ShellCommandParseArguments(Table, Command, FALSE, gLevel2HiiHandle, STR_GEN_PROBLEM, *Status, Package, Status);
}

CHAR16 *EFIAPI MakeFullPath(CONST CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  CHAR16 *Full;
  if (StrStr(Path, u":") == nullptr) {
    CONST CHAR16 *Cwd = gShellProtocol != nullptr ? gShellProtocol->GetCurDir(nullptr) : nullptr;
    if (Cwd == nullptr) {
      return nullptr;
    }
    // One leading '\' is skipped because the join supplies the separator: "\a" in "fs0:\b" becomes
    // "fs0:\b\a".
    Full = Level2Join(Cwd, u"\\", Path[0] == u'\\' ? Path + 1 : Path);
  } else {
    Full = Level2Copy(Path);
  }
  if (Full == nullptr) {
    return nullptr;
  }
  PathCleanUpDots(Full);
  // Trailing wildcards are cut from the end backwards, so "fs0:\a\*" becomes "fs0:\a\". The length
  // test ends the loop if nothing is left.
  for (UINTN Length = StrLen(Full); Length > 0 && Full[Length - 1] == u'*'; Length--) {
    Full[Length - 1] = u'\0';
  }
  return Full;
}

CHAR16 *EFIAPI Level2ResolvePath(CONST CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  CHAR16 *Full = nullptr;
  if (StrStr(Path, u":") != nullptr) {
    Full = Level2Copy(Path);
  } else {
    CONST CHAR16 *Cwd = gShellProtocol != nullptr ? gShellProtocol->GetCurDir(nullptr) : nullptr;
    CONST CHAR16 *Colon = Cwd != nullptr ? StrStr(Cwd, u":") : nullptr;
    if (Colon == nullptr) {
      return nullptr;
    }
    // A path that starts with a separator keeps just the drive of the current directory: "\x" in
    // "fs0:\a\b" becomes "fs0:\x".
    if (Path[0] == u'\\' || Path[0] == u'/') {
      CHAR16 *Drive = Level2CopyN(Cwd, static_cast<UINTN>(Colon - Cwd) + 1);
      Full = Drive != nullptr ? Level2Join(Drive, Path) : nullptr;
      Level2Free(Drive);
    } else {
      Full = Level2Join(Cwd, u"\\", Path);
    }
  }
  // Each branch above puts a ':' into Full, so the search for it below cannot return NULL.
  if (Full != nullptr) {
    // Dots are resolved below the volume name, so that ".." at a volume's root stays at the root
    // instead of taking the volume name away with it.
    CHAR16 *Below = StrStr(Full, u":") + 1;
    // This is noted before the cleanup, which may remove the leading separator.
    BOOLEAN Rooted = Below[0] == u'\\' || Below[0] == u'/';
    PathCleanUpDots(Below);
    // An emptied rooted path becomes the root again. The two characters fit, since the text held
    // at least a separator and its terminator here.
    if (Rooted && Below[0] == u'\0') {
      Below[0] = u'\\';
      Below[1] = u'\0';
    }
  }
  return Full;
}

// Returns the status of the first parent that fails to open. For "fs0:\a\b\c" it opens "fs0:\a"
// and then "fs0:\a\b"; the last element is not opened.
EFI_STATUS EFIAPI CheckParentDirectories(CONST CHAR16 *Path) {
  CHAR16 *Copy = Level2Copy(Path);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Every '\' ends one parent; the parents are opened from the volume down. A parent that is the
  // volume itself ("fs0:") or empty is not opened.
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN At = 0; Copy[At] != u'\0' && !EFI_ERROR(Status); At++) {
    if (Copy[At] != u'\\' || At == 0 || Copy[At - 1] == u':') {
      continue;
    }
    Copy[At] = u'\0';
    SHELL_FILE_HANDLE Handle = nullptr;
    Status = ShellFileOpenByName(Copy, &Handle, EFI_FILE_MODE_READ, 0);
    if (!EFI_ERROR(Status)) {
      ShellFileHandleClose(&Handle);
    }
    // The separator is put back so that the next, longer parent is whole again.
    Copy[At] = u'\\';
  }
  Level2Free(Copy);
  return Status;
}

// Returns the first differing place in Source. It does not stop at a terminator, so both texts
// must hold Count characters unless they differ earlier.
CONST CHAR16 *EFIAPI CompareCharsNoCase(CONST CHAR16 *Source, CONST CHAR16 *Target, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (CharToUpperCase(Source[Index]) != CharToUpperCase(Target[Index])) {
      return Source + Index;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI StripQuotes(CONST CHAR16 *Text, CHAR16 **Clean) {
  if (Text == nullptr || Clean == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Clean = Level2Copy(Text);
  if (*Clean == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A quote is deleted by moving the rest one place left; the character that moves into its
  // place is not looked at again (two adjacent quotes leave one).
  CHAR16 *At = *Clean;
  while (*At != u'\0') {
    if (*At == u'"') {
      // StrSize counts the terminator, so the shortened text stays terminated. CopyMem allows the
      // two ranges to overlap.
      CopyMem(At, At + 1, StrSize(At + 1));
      // The quote was the last character and the terminator has taken its place; stepping on would
      // leave the buffer.
      if (*At == u'\0') {
        break;
      }
    }
    At++;
  }
  return EFI_SUCCESS;
}

EFI_FILE_SYSTEM_INFO *EFIAPI Level2GetVolumeInfo(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_PROTOCOL *File = ShellHandleToFileProtocol(Handle);
  if (File == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  // The call with no buffer is expected to fail with EFI_BUFFER_TOO_SMALL and put the needed size
  // into Size.
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileSystemInfoGuid, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size < SIZE_OF_EFI_FILE_SYSTEM_INFO) {
    return nullptr;
  }
  UINTN Allocated = Size;
  // The extra zeroed character ends the volume label even if the file system returns it without a
  // terminator.
  EFI_FILE_SYSTEM_INFO *Info = static_cast<EFI_FILE_SYSTEM_INFO *>(AllocateZeroedPool(Allocated + sizeof(CHAR16)));
  if (Info == nullptr) {
    return nullptr;
  }
  Status = File->GetInfo(File, &gEfiFileSystemInfoGuid, &Size, Info);
  // Size is checked again because the second call may change it.
  if (EFI_ERROR(Status) || Size < SIZE_OF_EFI_FILE_SYSTEM_INFO || Size > Allocated) {
    Level2Free(Info);
    return nullptr;
  }
  return Info;
}

// Gives -1 when there is no console mode to read the row from.
INT32 EFIAPI Level2CursorRow(VOID) {
  return gST != nullptr && gST->ConOut != nullptr && gST->ConOut->Mode != nullptr ? gST->ConOut->Mode->CursorRow : -1;
}

namespace {

// The drive of Path with its ':' (the current directory's for a path without one), allocated;
// NULL when there is none.
CHAR16 *DriveOf(CONST CHAR16 *Path) {
  CONST CHAR16 *Colon = StrStr(Path, u":");
  if (Colon == nullptr) {
    CONST CHAR16 *Cwd = gShellProtocol != nullptr ? gShellProtocol->GetCurDir(nullptr) : nullptr;
    // Colon now points into Cwd, so the copy below must start at Cwd and not at Path.
    Colon = Cwd != nullptr ? StrStr(Cwd, u":") : nullptr;
    return Colon != nullptr ? Level2CopyN(Cwd, static_cast<UINTN>(Colon - Cwd) + 1) : nullptr;
  }
  return Level2CopyN(Path, static_cast<UINTN>(Colon - Path) + 1);
}

// The path within the volume: the text after the drive, without trailing ''; its length.
CONST CHAR16 *WithinVolume(CONST CHAR16 *Path, UINTN *Length) {
  CONST CHAR16 *Colon = StrStr(Path, u":");
  CONST CHAR16 *Rest = Colon != nullptr ? Colon + 1 : Path;
  *Length = StrLen(Rest);
  // Path is not changed; the trailing separators are just left out of the length. "fs0:\a\" gives
  // 2 and "fs0:\" gives 0, so callers must go by *Length and not by the terminator.
  while (*Length > 0 && Rest[*Length - 1] == u'\\') {
    (*Length)--;
  }
  return Rest;
}

}  // namespace

BOOLEAN EFIAPI Level2SameVolume(CONST CHAR16 *First, CONST CHAR16 *Second) {
  CHAR16 *FirstDrive = DriveOf(First);
  CHAR16 *SecondDrive = DriveOf(Second);
  BOOLEAN Same = FALSE;
  if (FirstDrive != nullptr && SecondDrive != nullptr) {
    EFI_SHELL_GET_DEVICE_PATH_FROM_MAP FromMap = gShellProtocol != nullptr ? gShellProtocol->GetDevicePathFromMap : nullptr;
    CONST EFI_DEVICE_PATH_PROTOCOL *FirstPath = FromMap != nullptr ? FromMap(FirstDrive) : nullptr;
    CONST EFI_DEVICE_PATH_PROTOCOL *SecondPath = FromMap != nullptr ? FromMap(SecondDrive) : nullptr;
    // Device paths are compared so that two map names of one device count as the same volume. If
    // either name has no mapping, the names themselves decide.
    if (FirstPath != nullptr && SecondPath != nullptr) {
      UINTN Size = GetDevicePathSize(FirstPath);
      Same = Size == GetDevicePathSize(SecondPath) && CompareMem(FirstPath, SecondPath, Size) == 0;
    } else {
      Same = Level2SameNoCase(FirstDrive, SecondDrive);
    }
  } else {
    // Two paths without a drive count as the same volume; one with and one without do not.
    Same = FirstDrive == nullptr && SecondDrive == nullptr;
  }
  Level2Free(FirstDrive);
  Level2Free(SecondDrive);
  return Same;
}

BOOLEAN EFIAPI Level2SamePlace(CONST CHAR16 *Text, CONST CHAR16 *Place) {
  UINTN TextLength;
  UINTN PlaceLength;
  CONST CHAR16 *TextRest = WithinVolume(Text, &TextLength);
  CONST CHAR16 *PlaceRest = WithinVolume(Place, &PlaceLength);
  // The volume check comes last because it allocates and looks up mappings. Separators count as
  // text, so "fs0:a" and "fs0:\a" are different places.
  return TextLength == PlaceLength && CompareCharsNoCase(TextRest, PlaceRest, TextLength) == nullptr &&
         Level2SameVolume(Text, Place);
}

BOOLEAN EFIAPI Level2IsBelow(CONST CHAR16 *Text, CONST CHAR16 *Place) {
  UINTN TextLength;
  UINTN PlaceLength;
  CONST CHAR16 *TextRest = WithinVolume(Text, &TextLength);
  CONST CHAR16 *PlaceRest = WithinVolume(Place, &PlaceLength);
  // The greater length makes TextRest[PlaceLength] a valid character, and the '\' there keeps the
  // match on whole names. Below "fs0:\ab" (length 3), "fs0:\ab\c" has '\' at index 3 and passes,
  // while "fs0:\abc" has 'c' and fails. A place is not below itself.
  return TextLength > PlaceLength && CompareCharsNoCase(TextRest, PlaceRest, PlaceLength) == nullptr &&
         TextRest[PlaceLength] == u'\\' && Level2SameVolume(Text, Place);
}

// Test image: walks the first file system depth first through the file-handle library, names
// sorted without case, prints every entry's full name and size through ConsolePrint, then shows
// a pop-up whose second line is too wide for the screen.
#include <Uefi.h>

#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

// Walks a volume in two passes per directory: first the names are copied out and sorted, then each
// one is opened, printed and, if it is a directory, walked in turn. The entry buffer is released
// before the second pass, so no listing is open while the walk goes deeper. One counter is shared
// by all levels, and the first error ends the walk at each level on its way up. The pop-up is
// drawn after the summary line, whatever the walk's result.
constexpr UINTN kMaxEntries = 64;

// Following "." or ".." would walk the same directories without end. A name such as "..." or ".x"
// is an ordinary entry.
BOOLEAN IsDotEntry(CONST CHAR16 *Name) {
  return (BOOLEAN) (Name[0] == u'.' && (Name[1] == 0 || (Name[1] == u'.' && Name[2] == 0)));
}

// Prints the directory's entries and walks into its subdirectories; counts what it printed.
EFI_STATUS WalkDirectory(EFI_FILE_HANDLE Directory, UINTN *Count) {
  CHAR16 *Names[kMaxEntries];
  UINTN NameCount = 0;
  EFI_FILE_INFO *Entry = NULL;
  EFI_STATUS Status = FileHandleFindFirstFile(Directory, &Entry);
  // An empty directory has no first entry, which is no error for the walk.
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  BOOLEAN NoFile = FALSE;
  while (!EFI_ERROR (Status) && !NoFile) {
    // Entries past the limit are skipped, but reading goes on to the end of the directory.
    if (!IsDotEntry(Entry->FileName) && NameCount < kMaxEntries) {
      // The next read reuses the entry buffer, so the name is copied; the record's size less its
      // fixed part is the name with its terminator, 18 bytes for "Beta.txt".
      Names[NameCount] = (CHAR16 *) AllocateCopyPool(Entry->Size - SIZE_OF_EFI_FILE_INFO, Entry->FileName);
      if (Names[NameCount] != NULL) {
        NameCount++;
      }
    }
    Status = FileHandleFindNextFile(Directory, &Entry, &NoFile);
  }
  // The end of the listing has already freed the buffer and cleared the pointer; only a failed
  // read leaves one here.
  if (Entry != NULL) {
    FreePoolBuffer(Entry);
  }
  // Without case "alpha" comes before "Beta.txt"; by character code the capital would come first.
  QuickSortBuffer(Names, NameCount, sizeof(CHAR16 *), CompareStringsNoCase);
  for (UINTN Index = 0; Index < NameCount && !EFI_ERROR (Status); Index++) {
    EFI_FILE_HANDLE Child = NULL;
    Status = Directory->Open(Directory, &Child, Names[Index], EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR (Status)) {
      break;
    }
    CHAR16 *FullName = NULL;
    Status = FileHandleGetFileName(Child, &FullName);
    if (!EFI_ERROR (Status)) {
      (*Count)++;
      if (FileHandleIsDirectory(Child) == EFI_SUCCESS) {
        ConsolePrint(u"%-22s <DIR>\n", FullName);
        Status = WalkDirectory(Child, Count);
      } else {
        UINT64 Size = 0;
        Status = FileHandleGetSize(Child, &Size);
        ConsolePrint(u"%-22s %Lu\n", FullName, Size);
      }
      FreePoolBuffer(FullName);
    }
    FileHandleClose(Child);
  }
  // Frees every copied name, including those not reached after an error.
  for (UINTN Index = 0; Index < NameCount; Index++) {
    FreePoolBuffer(Names[Index]);
  }
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI FileWalkImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiSimpleFileSystemProtocolGuid, NULL, (VOID **) &FileSystem);
  if (EFI_ERROR (Status)) {
    ConsolePrint(u"No file system: %r\n", Status);
    return Status;
  }
  EFI_FILE_HANDLE Root = NULL;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINTN Count = 0;
  Status = WalkDirectory(Root, &Count);
  FileHandleClose(Root);
  ConsolePrint(u"Walked %d entries: %r\n", Count, Status);
  DEBUG ((DEBUG_INFO, "FileWalkImage: %d entries\n", Count));

  CHAR16 Wide[101];
  for (UINTN Index = 0; Index < 100; Index++) {
    Wide[Index] = (CHAR16) (u'0' + Index % 10);
  }
  Wide[100] = 0;
  // The lines end at the NULL; the 100 digits are wider than an 80-column screen.
  ShowPopUp(EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE), NULL, u"File walk done", Wide, NULL);
  return Status;
}

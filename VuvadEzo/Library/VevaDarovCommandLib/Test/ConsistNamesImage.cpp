// Test image: builds the consistent-name table, names every block device and file system of the
// machine, and writes one line "path text<TAB>name" per handle (in the handles' order) to
// \Names.txt on the first file system, as UCS-2.
#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// Appends one line per handle with the protocol to *Report.
EFI_STATUS ReportHandles(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **Table, CHAR16 **Report) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  // Finding no handle is an error too, so a machine without this protocol ends the report here. On
  // success the buffer belongs to this function, which frees it after the loop.
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, Protocol, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A failure ends the loop through its condition, not by a return, so Text, Name and Handles are
  // still freed.
  for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handles[Index]);
    CHAR16 *Text = Path != NULL ? DevicePathToText(Path, FALSE, FALSE) : NULL;
    CHAR16 *Name = Path != NULL ? ShellCommandConsistMapName(Path, Table) : NULL;
    // CatFormat returns a new string made of the old report and this line. The old one is freed
    // only once that has worked, so *Report stays valid for the caller to free.
    CHAR16 *Grown = CatFormat(*Report, u"%s\t%s\n", Text != NULL ? Text : u"?", Name != NULL ? Name : u"-");
    if (Grown == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      if (*Report != NULL) {
        FreePoolBuffer(*Report);
      }
      *Report = Grown;
    }
    if (Text != NULL) {
      FreePoolBuffer(Text);
    }
    if (Name != NULL) {
      FreePoolBuffer(Name);
    }
  }
  FreePoolBuffer(Handles);
  return Status;
}

EFI_STATUS WriteReport(CONST CHAR16 *Report) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiSimpleFileSystemProtocolGuid, NULL, reinterpret_cast<VOID **>(&Volume));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Root = NULL;
  Status = Volume->OpenVolume(Volume, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = NULL;
  Status = Root->Open(Root, &File, const_cast<CHAR16 *>(u"Names.txt"),
                      EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (!EFI_ERROR(Status)) {
    // The size is in bytes and leaves out the terminator, so the file holds only the report's
    // characters.
    UINTN Size = StrLen(Report) * sizeof(CHAR16);
    Status = File->Write(File, &Size, const_cast<CHAR16 *>(Report));
    File->Close(File);
  }
  // The volume's root is closed whether or not the file could be opened.
  Root->Close(Root);
  return Status;
}

}  // namespace

// Builds the table first, since every name is looked up in it, then adds the block devices and
// after them the file systems to one report. A handle with both protocols therefore gets two
// lines. The file is written only if both passes succeed.
EFI_STATUS EFIAPI ConsistNamesImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_DEVICE_PATH_PROTOCOL **Table = NULL;
  EFI_STATUS Status = ShellCommandConsistMapInit(&Table);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Report = NULL;
  Status = ReportHandles(&gEfiBlockIoProtocolGuid, Table, &Report);
  if (!EFI_ERROR(Status)) {
    Status = ReportHandles(&gEfiSimpleFileSystemProtocolGuid, Table, &Report);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteReport(Report);
  }
  // After a failed pass this may be a partly built report, or NULL if no line was added.
  if (Report != NULL) {
    FreePoolBuffer(Report);
  }
  ShellCommandConsistMapUninit(Table);
  return Status;
}

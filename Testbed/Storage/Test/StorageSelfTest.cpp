// Storage self-test image: through the published protocols only, finds the first simple file
// system, reads "startup.nsh" by another case, matches names with the collation protocol,
// turns the volume's device path into text and back, and writes what it saw into
// "\Result\Report.txt" (a new directory): the device path text, a line break and the script's
// first line, as UCS-2. EFI_SUCCESS when every step held; the failing call's status, or
// EFI_CRC_ERROR for a wrong answer, otherwise.
#include <Uefi.h>

#include <Guid/FileInfo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UnicodeCollation.h>

// Where the report goes: a directory and a file below it. A table of pointers that the image
// reads at run time, so the loader has to relocate it.
CHAR16 *mStorageSelfTestReport[] = {(CHAR16 *)u"Result", (CHAR16 *)u"Report.txt"};

namespace {

UINTN TextLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

EFI_STATUS Locate(EFI_BOOT_SERVICES *Bs, EFI_GUID *Guid, VOID **Interface) {
  return Bs->LocateProtocol(Guid, nullptr, Interface);
}

// The volume's device path as text, checked to convert back to a path of the same size.
EFI_STATUS DevicePathText(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Volume, CHAR16 **Text) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText = nullptr;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL *Utilities = nullptr;
  EFI_STATUS Status = Bs->HandleProtocol(Volume, &gEfiDevicePathProtocolGuid, (VOID **)&Path);
  if (EFI_ERROR(Status) || EFI_ERROR(Status = Locate(Bs, &gEfiDevicePathToTextProtocolGuid, (VOID **)&ToText)) ||
      EFI_ERROR(Status = Locate(Bs, &gEfiDevicePathFromTextProtocolGuid, (VOID **)&FromText)) ||
      EFI_ERROR(Status = Locate(Bs, &gEfiDevicePathUtilitiesProtocolGuid, (VOID **)&Utilities))) {
    return Status;
  }
  *Text = ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
  if (*Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_DEVICE_PATH_PROTOCOL *Back = FromText->ConvertTextToDevicePath(*Text);
  if (Back == nullptr) {
    return EFI_CRC_ERROR;
  }
  BOOLEAN Same = Utilities->GetDevicePathSize(Back) == Utilities->GetDevicePathSize(Path);
  Bs->FreePool(Back);
  return Same ? EFI_SUCCESS : EFI_CRC_ERROR;
}

EFI_STATUS WriteReport(EFI_FILE_PROTOCOL *Root, CHAR16 *PathText, CHAR16 *Line) {
  EFI_FILE_PROTOCOL *Directory = nullptr;
  EFI_FILE_PROTOCOL *Report = nullptr;
  const UINT64 Create = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  EFI_STATUS Status = Root->Open(Root, &Directory, mStorageSelfTestReport[0], Create, EFI_FILE_DIRECTORY);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Directory->Open(Directory, &Report, mStorageSelfTestReport[1], Create, 0);
  Directory->Close(Directory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Parts[] = {PathText, (CHAR16 *)u"\n", Line};
  for (CHAR16 *Part : Parts) {
    UINTN Size = TextLength(Part) * sizeof(CHAR16);
    if (EFI_ERROR(Status = Report->Write(Report, &Size, Part))) {
      break;
    }
  }
  EFI_STATUS Closed = Report->Close(Report);
  return EFI_ERROR(Status) ? Status : Closed;
}

}  // namespace

EFI_STATUS EFIAPI StorageSelfTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = nullptr;
  EFI_STATUS Status = Locate(Bs, &gEfiUnicodeCollation2ProtocolGuid, (VOID **)&Collation);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Collation->MetaiMatch(Collation, (CHAR16 *)u"STARTUP.NSH", (CHAR16 *)u"*.[mn]sh") ||
      Collation->StriColl(Collation, (CHAR16 *)u"Startup.nsh", (CHAR16 *)u"STARTUP.NSH") != 0) {
    return EFI_CRC_ERROR;
  }

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  Status = Bs->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Volume = Handles[0];
  Bs->FreePool(Handles);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *Script = nullptr;
  if (EFI_ERROR(Status = Bs->HandleProtocol(Volume, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem)) ||
      EFI_ERROR(Status = FileSystem->OpenVolume(FileSystem, &Root))) {
    return Status;
  }
  Status = Root->Open(Root, &Script, (CHAR16 *)u"\\STARTUP.NSH", EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    Root->Close(Root);
    return Status;
  }
  // The first line, widened from ASCII.
  CHAR8 Bytes[64];
  UINTN Size = sizeof(Bytes) - 1;
  Status = Script->Read(Script, &Size, Bytes);
  Script->Close(Script);
  CHAR16 Line[64];
  UINTN Length = 0;
  while (Length < Size && Bytes[Length] != '\r' && Bytes[Length] != '\n') {
    Line[Length] = (UINT8)Bytes[Length];
    Length++;
  }
  Line[Length] = 0;

  CHAR16 *PathText = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = DevicePathText(Bs, Volume, &PathText);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteReport(Root, PathText, Line);
  }
  if (PathText != nullptr) {
    Bs->FreePool(PathText);
  }
  Root->Close(Root);
  return Status;
}

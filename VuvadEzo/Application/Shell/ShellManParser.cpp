// ShellManGetHelp: the help of a command from the first of three sources that has it: the
// command's built-in help text, a man file, or the string package of the application of that name
// (loaded, never started, and unloaded again).
#include "Shell.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Library/VevaDarovLib.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiPackageList.h>

namespace {

// The device path under which an application's strings are registered while they are searched:
// one hardware vendor node holding ShellManHiiGuid, then the end node.
struct MAN_HII_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(MAN_HII_DEVICE_PATH) == 24, "vendor node and end node");

MAN_HII_DEVICE_PATH mManHiiDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, SHELL_MAN_HII_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// The built-in help text: title, then the sections. Its failure is final.
EFI_STATUS HelpFromBuiltIn(CHAR16 *Text, CONST CHAR16 *Command, CONST CHAR16 *Sections, CHAR16 **HelpText) {
  UINTN Size = 0;
  CHAR16 *At = Text;
  EFI_STATUS Status = ShellManBufferTitle(&At, Command);
  if (!EFI_ERROR(Status)) {
    Status = ShellManBufferSections(At, Sections, HelpText, &Size);
  }
  return Status;
}

// Opens the man file from the search path, else from the root of the volume the shell was loaded
// from.
EFI_STATUS OpenManFile(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *Handle) {
  EFI_STATUS Status = ShellManOpenOnPath(FileName, Handle);
  if (!EFI_ERROR(Status) || ShellInfoObject.ImageDevicePath == NULL) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = BuildFileDevicePath(NULL, FileName);
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = AppendDevicePath(ShellInfoObject.ImageDevicePath, Node);
  FreePoolBuffer(Node);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ShellOpenDevicePathFile(Path, Handle, EFI_FILE_MODE_READ, 0);
  FreePoolBuffer(Path);
  return Status;
}

EFI_STATUS HelpFromManFile(CONST CHAR16 *FileName, CONST CHAR16 *Command, CONST CHAR16 *Sections,
                           CHAR16 **HelpText) {
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = OpenManFile(FileName, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN Ascii = FALSE;
  UINTN Size = 0;
  Status = ShellManFileTitle(Handle, Command, &Ascii);
  if (!EFI_ERROR(Status)) {
    Status = ShellManFileSections(Handle, Sections, HelpText, &Size, Ascii);
  }
  gShellProtocol->CloseFile(Handle);
  return Status;
}

// The strings of the loaded application, from id 1 on, until one holds the command's page.
EFI_STATUS HelpFromStrings(EFI_HII_HANDLE HiiHandle, CONST CHAR16 *Command, CONST CHAR16 *Sections,
                           CHAR16 **HelpText) {
  for (UINTN Id = 1; Id < 0xFFFF; Id++) {
    CHAR16 *Text = HiiGetString(HiiHandle, static_cast<EFI_STRING_ID>(Id), NULL);
    if (Text == NULL) {
      return EFI_NOT_FOUND;
    }
    EFI_STATUS Status = HelpFromBuiltIn(Text, Command, Sections, HelpText);
    FreePoolBuffer(Text);
    if (!EFI_ERROR(Status)) {
      return Status;
    }
    if (*HelpText != NULL) {
      FreePoolBuffer(*HelpText);
      *HelpText = NULL;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HelpFromApplication(CONST CHAR16 *ManFileName, CONST CHAR16 *Command, CONST CHAR16 *Sections,
                               CHAR16 **HelpText) {
  CHAR16 *ImageName = ShellManImageName(ManFileName);
  if (ImageName == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *FullName = ShellPathFindFile(ImageName);
  FreePoolBuffer(ImageName);
  if (FullName == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = gShellProtocol->GetDevicePathFromFilePath(FullName);
  FreePoolBuffer(FullName);
  if (DevicePath == NULL) {
    return EFI_NOT_FOUND;
  }

  EFI_HANDLE ImageHandle = NULL;
  EFI_HANDLE PathHandle = NULL;
  EFI_HII_HANDLE HiiHandle = NULL;
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, DevicePath, NULL, 0, &ImageHandle);
  FreePoolBuffer(DevicePath);
  if (!EFI_ERROR(Status)) {
    EFI_HII_PACKAGE_LIST_HEADER *PackageList = NULL;
    Status = gBS->OpenProtocol(ImageHandle, &gEfiHiiPackageListProtocolGuid, reinterpret_cast<VOID **>(&PackageList),
                               gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (!EFI_ERROR(Status)) {
      Status = gBS->InstallProtocolInterface(&PathHandle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                             &mManHiiDevicePath);
    }
    if (!EFI_ERROR(Status)) {
      Status = gHiiDatabase->NewPackageList(gHiiDatabase, PackageList, PathHandle, &HiiHandle);
    }
    if (!EFI_ERROR(Status)) {
      Status = HelpFromStrings(HiiHandle, Command, Sections, HelpText);
    }
  }

  // Undo whatever was done, whatever the outcome; the unload's own status does not count.
  if (HiiHandle != NULL) {
    gHiiDatabase->RemovePackageList(gHiiDatabase, HiiHandle);
  }
  if (PathHandle != NULL) {
    gBS->UninstallProtocolInterface(PathHandle, &gEfiDevicePathProtocolGuid, &mManHiiDevicePath);
  }
  if (ImageHandle != NULL) {
    gBS->UnloadImage(ImageHandle);
  }
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI ShellManGetHelp(CONST CHAR16 *ManFileName, CONST CHAR16 *Command, CONST CHAR16 *Sections,
                                  CHAR16 **HelpText) {
  if (ManFileName == NULL || Command == NULL || HelpText == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *HelpText = NULL;

  EFI_STATUS Status;
  CHAR16 *BuiltIn = ShellCommandGetHelpText(Command);
  if (BuiltIn != NULL) {
    Status = HelpFromBuiltIn(BuiltIn, Command, Sections, HelpText);
    FreePoolBuffer(BuiltIn);
  } else {
    CHAR16 *FileName = ShellManFileName(ManFileName);
    if (FileName == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    Status = HelpFromManFile(FileName, Command, Sections, HelpText);
    FreePoolBuffer(FileName);
    if (EFI_ERROR(Status)) {
      if (*HelpText != NULL) {
        FreePoolBuffer(*HelpText);
        *HelpText = NULL;
      }
      Status = HelpFromApplication(ManFileName, Command, Sections, HelpText);
    }
  }
  if (EFI_ERROR(Status) && *HelpText != NULL) {
    FreePoolBuffer(*HelpText);
    *HelpText = NULL;
  }
  return Status;
}

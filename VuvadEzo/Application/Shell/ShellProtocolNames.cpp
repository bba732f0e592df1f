// GUID display names (through the handle-parsing library), device names from the drivers'
// component names or the device path, and help texts from the man-page reader.
#include "ShellProtocolInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>

using namespace shellprotocol;

namespace {

// Turns GUIDs, device handles and command names into text, and names back into GUIDs, for callers
// of the shell protocol. A device name is sought from the drivers managing the device, then from
// those managing its parents, and last from its device path. ComponentName picks a driver's naming
// protocol, and NameFromDrivers copies the first name it obtains through one. A GUID name is
// handed to the shell's list of returned buffers, whereas a device name is a new text outside that
// list.
constexpr UINTN kManagingDrivers = 0x0C;  // handle relationship bits: the drivers of a controller
constexpr UINTN kParents = 0x200;         // the parents of a controller

// Both component-name protocols have the same layout; the second generation is asked first.
EFI_COMPONENT_NAME_PROTOCOL *ComponentName(EFI_HANDLE Driver, BOOLEAN *Iso639) {
  // Iso639 tells DriverBestLanguage which form of language code the driver uses: the
  // first-generation protocol has three-letter ISO 639-2 codes, the second has RFC 4646 tags. It
  // must therefore match the interface returned.
  VOID *Interface = NULL;
  *Iso639 = FALSE;
  if (!EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiComponentName2ProtocolGuid, &Interface)) && Interface != NULL) {
    return static_cast<EFI_COMPONENT_NAME_PROTOCOL *>(Interface);
  }
  *Iso639 = TRUE;
  if (!EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiComponentNameProtocolGuid, &Interface)) && Interface != NULL) {
    return static_cast<EFI_COMPONENT_NAME_PROTOCOL *>(Interface);
  }
  return NULL;
}

// The name that one of the drivers of Controller gives Controller (Child NULL) or its Child.
CHAR16 *NameFromDrivers(EFI_HANDLE Controller, EFI_HANDLE Child, CONST CHAR8 *Language) {
  UINTN Count = 0;
  EFI_HANDLE *Drivers = NULL;
  if (EFI_ERROR(HandleRelationsMatch(NULL, Controller, kManagingDrivers, &Count, &Drivers)) || Drivers == NULL) {
    return NULL;
  }
  // The first name found ends the search. A driver without a naming protocol, without a suitable
  // language or without a name for this device is passed over, and the next one is asked.
  CHAR16 *Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    BOOLEAN Iso639 = FALSE;
    EFI_COMPONENT_NAME_PROTOCOL *Names = ComponentName(Drivers[Index], &Iso639);
    if (Names == NULL) {
      continue;
    }
    CHAR8 *Best = DriverBestLanguage(Names->SupportedLanguages, Language, Iso639);
    CHAR16 *Name = NULL;
    if (Best != NULL && !EFI_ERROR(Names->GetControllerName(Names, Controller, Child, Best, &Name)) && Name != NULL) {
      // Copied because the text GetControllerName gives belongs to the driver, while callers of
      // this function receive one they own.
      Found = CopyText(Name);
    }
    FreeIfSet(Best);
  }
  FreePoolBuffer(Drivers);
  return Found;
}

}  // namespace

EFI_STATUS EFIAPI EfiShellRegisterGuidName(CONST EFI_GUID *Guid, CONST CHAR16 *GuidName) {
  return RegisterProtocolName(Guid, GuidName, NULL);
}

EFI_STATUS EFIAPI EfiShellGetGuidName(CONST EFI_GUID *Guid, CONST CHAR16 **GuidName) {
  if (Guid == NULL || GuidName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Name = ProtocolNameFromGuid(Guid, NULL);
  if (Name == NULL || Name[0] == u'\0') {
    // An empty name counts as no name; it is freed here because it never reaches the list of
    // returned buffers.
    FreeIfSet(Name);
    return EFI_NOT_FOUND;
  }
  *GuidName = static_cast<CONST CHAR16 *>(ShellAddReturnedBuffer(Name));
  return *GuidName != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI EfiShellGetGuidFromName(CONST CHAR16 *GuidName, EFI_GUID *Guid) {
  if (GuidName == NULL || Guid == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID *Found = NULL;
  EFI_STATUS Status = ProtocolGuidFromName(GuidName, NULL, &Found);
  if (!EFI_ERROR(Status) && Found != NULL) {
    // The caller gets its own copy of the GUID; when the lookup fails, Guid is left untouched.
    CopyMem(Guid, Found, sizeof(EFI_GUID));
  }
  return Status;
}

EFI_STATUS EFIAPI EfiShellGetHelpText(CONST CHAR16 *Command, CONST CHAR16 *Sections, CHAR16 **HelpText) {
  if (Command == NULL || HelpText == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *ManFile = ShellCommandGetManFile(Command);
  if (ManFile != NULL) {
    return ShellManGetHelp(ManFile, Command, Sections, HelpText);
  }
  UINTN Length = StrLen(Command);
  // The length test keeps a bare ".efi" from becoming an empty name. For "ping.efi" the length is
  // 8, the last four characters match in either case, and the first 8 - 4 = 4 give "ping", used
  // both as the manual file and as the command.
  if (Length > 4 && NamesEqual(Command + Length - 4, u".efi")) {
    CHAR16 *Base = CopyText(Command, Length - 4);
    if (Base == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = ShellManGetHelp(Base, Base, Sections, HelpText);
    FreePoolBuffer(Base);
    return Status;
  }
  return ShellManGetHelp(Command, Command, Sections, HelpText);
}

EFI_STATUS EFIAPI EfiShellGetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8 *Language,
                                        CHAR16 **BestDeviceName) {
  if (DeviceHandle == NULL || BestDeviceName == NULL ||
      (Flags & (EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH)) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *BestDeviceName = NULL;
  if ((Flags & EFI_DEVICE_NAME_USE_COMPONENT_NAME) != 0) {
    CHAR16 *Name = NameFromDrivers(DeviceHandle, NULL, Language);
    // A device made by a bus driver may have no driver of its own that names it, so the drivers of
    // its parents are asked for the name of this handle as their child.
    if (Name == NULL) {
      UINTN Count = 0;
      EFI_HANDLE *Parents = NULL;
      if (!EFI_ERROR(HandleRelationsMatch(NULL, DeviceHandle, kParents, &Count, &Parents)) && Parents != NULL) {
        for (UINTN Index = 0; Index < Count && Name == NULL; Index++) {
          Name = NameFromDrivers(Parents[Index], DeviceHandle, Language);
        }
        FreePoolBuffer(Parents);
      }
    }
    if (Name != NULL) {
      *BestDeviceName = Name;
      return EFI_SUCCESS;
    }
  }
  if ((Flags & EFI_DEVICE_NAME_USE_DEVICE_PATH) != 0) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = DevicePathFromHandle(DeviceHandle);
    if (DevicePath != NULL) {
      *BestDeviceName = DevicePathToText(DevicePath, TRUE, TRUE);
      if (*BestDeviceName != NULL) {
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

// The console variables: adding and removing instances, connecting the devices they name (a gone
// device leaves the variable), and the system table's console handles and interfaces.
#include "InternalBm.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// Console devices are stored as device paths with several instances in UEFI variables, and this
// code turns them into working consoles. EfiBootManagerConnectAllDefaultConsoles drives it: the
// default variables are read and checked, their instances connected one at a time, and those that
// fail removed through EfiBootManagerUpdateConsoleVariable. The console fields of gST are filled
// afterwards from what the variables still hold, because a text protocol can be located only once
// a driver has installed it. The name and attribute tables are both indexed by CONSOLE_TYPE, so
// their rows must stay in the order of that enumeration.
constexpr CONST CHAR16 *kConsoleVariableName[ConsoleTypeMax] = {u"ConIn",    u"ConOut",    u"ErrOut",
                                                                 u"ConInDev", u"ConOutDev", u"ErrOutDev"};
// The first three are non-volatile and survive a reset; the Dev lists are not and must be built
// again on each boot. SetVariable rejects a write whose attributes differ from those of the
// existing variable, so a row cannot be changed freely.
constexpr UINT32 kConsoleVariableAttributes[ConsoleTypeMax] = {
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
};

// The node at which a console instance reaches a display controller's output: an ACPI address
// node, or a controller node right before one; NULL when the instance names no graphics output.
EFI_DEVICE_PATH_PROTOCOL *BmGraphicsOutputNode(EFI_DEVICE_PATH_PROTOCOL *Instance) {
  // The walk ends at the first end node of either kind, so only the first instance of a longer
  // path is looked at.
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Instance; !IsDevicePathEndType(Node); Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) == ACPI_DEVICE_PATH && DevicePathSubType(Node) == ACPI_ADR_DP) {
      return Node;
    }
    EFI_DEVICE_PATH_PROTOCOL *Next = NextDevicePathNode(Node);
    // Handing back the controller node makes the caller cut in front of both nodes: root, PCI,
    // controller, ACPI address leaves root and PCI. Reading Next is fine even at the tail, where
    // it is the end node.
    if (DevicePathType(Node) == HARDWARE_DEVICE_PATH && DevicePathSubType(Node) == HW_CONTROLLER_DP &&
        DevicePathType(Next) == ACPI_DEVICE_PATH && DevicePathSubType(Next) == ACPI_ADR_DP) {
      return Node;
    }
  }
  return NULL;
}

// Connects the device one console instance names; EFI_SUCCESS when it exists.
EFI_STATUS BmConnectConsoleInstance(EFI_DEVICE_PATH_PROTOCOL *Instance) {
  // A short form starts at the USB node itself, with no root in front, so it cannot be followed
  // from a root bridge like a full path.
  if (BmIsUsbShortFormNode(Instance)) {
    return BmConnectUsbShortForm(Instance);
  }
  EFI_DEVICE_PATH_PROTOCOL *Output = BmGraphicsOutputNode(Instance);
  if (Output == NULL) {
    return EfiBootManagerConnectDevicePath(Instance, NULL);
  }
  // Up to the display controller, then every output of it.
  EFI_DEVICE_PATH_PROTOCOL *Controller = DuplicateDevicePath(Instance);
  if (Controller == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The offset of Output within Instance is applied to the copy. With a 12-byte ACPI node and a
  // 6-byte PCI node in front, the end node lands at byte 18. Instance itself stays whole, because
  // the caller may still need it to remove the entry from the variable.
  SetDevicePathEndNode((UINT8 *)Controller + ((UINT8 *)Output - (UINT8 *)Instance));
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = EfiBootManagerConnectDevicePath(Controller, &Handle);
  if (!EFI_ERROR(Status)) {
    // The recursive connect with no remaining path starts all outputs below the controller. Its
    // result is not looked at: reaching the controller is what counts as the device existing.
    gBS->ConnectController(Handle, NULL, NULL, TRUE);
  }
  FreePoolBuffer(Controller);
  return Status;
}

// Handle and interface of the first instance of Name with Protocol, into the system table's
// fields; TRUE when it changed them.
BOOLEAN BmUpdateSystemTableConsole(CONST CHAR16 *Name, EFI_GUID *Protocol, EFI_HANDLE *ConsoleHandle,
                                   VOID **ProtocolInterface) {
  VOID *Interface = NULL;
  // The handle alone is not enough: a driver may have reinstalled the protocol on it, so the
  // interface must also be the one the table already holds.
  if (*ConsoleHandle != NULL && !EFI_ERROR(gBS->HandleProtocol(*ConsoleHandle, Protocol, &Interface)) &&
      Interface == *ProtocolInterface) {
    return FALSE;
  }
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *Variable = BmReadDevicePathVariable(Name, &gEfiGlobalVariableGuid, &Size);
  if (Variable == NULL) {
    return FALSE;
  }
  BOOLEAN Changed = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Walk = Variable;
  while (Walk != NULL && !Changed) {
    UINTN InstanceSize = 0;
    // GetNextDevicePathInstance returns a pool copy and moves Walk on, to NULL after the last
    // instance. Variable therefore has to be kept apart for the final free.
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Walk, &InstanceSize);
    if (Instance == NULL) {
      break;
    }
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Instance;
    EFI_HANDLE Handle = NULL;
    // LocateDevicePath advances the pointer it is given, which is why Remaining is used and
    // Instance is kept for freeing.
    if (!EFI_ERROR(gBS->LocateDevicePath(Protocol, &Remaining, &Handle)) &&
        !EFI_ERROR(gBS->HandleProtocol(Handle, Protocol, &Interface))) {
      *ConsoleHandle = Handle;
      *ProtocolInterface = Interface;
      if (CompareGuid(Protocol, &gEfiSimpleTextOutProtocolGuid)) {
        EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOut = (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)Interface;
        // Mode -1 means that no text mode has been set yet. Mode 0 is the 80 by 25 mode that all
        // text output devices must support.
        if (TextOut->Mode != NULL && TextOut->Mode->Mode == -1) {
          TextOut->SetMode(TextOut, 0);
        }
      }
      Changed = TRUE;
    }
    FreePoolBuffer(Instance);
  }
  FreePoolBuffer(Variable);
  if (!Changed) {
    DEBUG((DEBUG_ERROR, "[Bds] No valid console instance is found for %s!\n", Name));
  }
  return Changed;
}

}  // namespace

BOOLEAN EFIAPI BmIsDevicePathOfSize(CONST VOID *Value, UINTN Size) {
  // The bounded validity check has to come first, since the size calculation and the loop below
  // follow node lengths without a limit. The exact size match refuses trailing bytes: a 30-byte
  // value whose path ends at byte 26 is no match.
  if (Value == NULL || !IsDevicePathValid((CONST EFI_DEVICE_PATH_PROTOCOL *)Value, Size) ||
      GetDevicePathSize((CONST EFI_DEVICE_PATH_PROTOCOL *)Value) != Size) {
    return FALSE;
  }
  // Instances are split at their end nodes, which are four bytes long.
  for (CONST EFI_DEVICE_PATH_PROTOCOL *Node = (CONST EFI_DEVICE_PATH_PROTOCOL *)Value; !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    if (IsDevicePathEndType(Node) && DevicePathNodeLength(Node) != END_DEVICE_PATH_LENGTH) {
      return FALSE;
    }
  }
  return TRUE;
}

// The caller owns the returned pool buffer. A missing variable and one with malformed content look
// the same to it: NULL, with Size set to 0.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmReadDevicePathVariable(CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINTN *Size) {
  VOID *Value = NULL;
  *Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(Name, Guid, &Value, Size)) || !BmIsDevicePathOfSize(Value, *Size)) {
    if (Value != NULL) {
      FreePoolBuffer(Value);
    }
    *Size = 0;
    return NULL;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Value;
}

// Removes the instances matching ExclusiveDevicePath, then adds CustomizedConDevicePath if it is
// not yet there; either may be NULL to skip its step. The stored value is read anew on each call,
// so no state is kept between calls.
EFI_STATUS EFIAPI EfiBootManagerUpdateConsoleVariable(CONSOLE_TYPE ConsoleType,
                                                      EFI_DEVICE_PATH_PROTOCOL *CustomizedConDevicePath,
                                                      EFI_DEVICE_PATH_PROTOCOL *ExclusiveDevicePath) {
  if ((UINT32)ConsoleType >= ConsoleTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  // This compares pointers, not contents, and also catches the call where both are NULL and there
  // is nothing to do.
  if (CustomizedConDevicePath == ExclusiveDevicePath) {
    return EFI_UNSUPPORTED;
  }
  CONST CHAR16 *Name = kConsoleVariableName[ConsoleType];
  VOID *Stored = NULL;
  UINTN Size = 0;
  BOOLEAN Present = !EFI_ERROR(ReadVariableAlloc(Name, &gEfiGlobalVariableGuid, &Stored, &Size));
  EFI_DEVICE_PATH_PROTOCOL *Variable = NULL;
  if (Present && BmIsDevicePathOfSize(Stored, Size)) {
    Variable = (EFI_DEVICE_PATH_PROTOCOL *)Stored;
  } else if (Stored != NULL) {
    FreePoolBuffer(Stored);
  }
  if (Present && Variable == NULL && CustomizedConDevicePath == NULL) {
    return EFI_SUCCESS;  // a value that is no device path counts as absent: nothing to remove, left alone
  }
  EFI_DEVICE_PATH_PROTOCOL *NewPath = Variable;
  if (ExclusiveDevicePath != NULL && Variable != NULL) {
    NewPath = BmDeleteMatchingInstance(Variable, ExclusiveDevicePath);
    // An unchanged pointer means that nothing was removed and the buffer is still in use, so the
    // old one is freed only when a different one came back.
    if (NewPath != Variable) {
      FreePoolBuffer(Variable);
    }
  }
  if (CustomizedConDevicePath != NULL && !BmHasMatchingInstance(NewPath, CustomizedConDevicePath)) {
    EFI_DEVICE_PATH_PROTOCOL *Without = BmDeleteMatchingInstance(NewPath, CustomizedConDevicePath);
    if (Without != NewPath) {
      FreePoolBuffer(NewPath);
    }
    // The append builds a new buffer and leaves its input alone, hence the free of Without. With
    // no earlier instances the new path becomes the whole value.
    NewPath = AppendDevicePathInstance(Without, CustomizedConDevicePath);
    if (Without != NULL) {
      FreePoolBuffer(Without);
    }
  }
  // When the last instance was removed, NewPath is NULL and its size 0, and a SetVariable with
  // size 0 deletes the variable.
  EFI_STATUS Status = gRT->SetVariable((CHAR16 *)Name, &gEfiGlobalVariableGuid, kConsoleVariableAttributes[ConsoleType],
                                       GetDevicePathSize(NewPath), NewPath);
  if (NewPath != NULL) {
    FreePoolBuffer(NewPath);
  }
  return Status;
}

// Succeeds when at least one instance could be connected. EFI_UNSUPPORTED tells that there was no
// usable variable, EFI_NOT_FOUND that none of its instances connected.
EFI_STATUS EFIAPI EfiBootManagerConnectConsoleVariable(CONSOLE_TYPE ConsoleType) {
  if ((UINT32)ConsoleType >= ConsoleTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *Variable = BmReadDevicePathVariable(kConsoleVariableName[ConsoleType],
                                                                &gEfiGlobalVariableGuid, &Size);
  if (Variable == NULL) {
    return EFI_UNSUPPORTED;
  }
  BOOLEAN DeviceExists = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Walk = Variable;
  while (Walk != NULL) {
    UINTN InstanceSize = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Walk, &InstanceSize);
    if (Instance == NULL) {
      break;
    }
    if (EFI_ERROR(BmConnectConsoleInstance(Instance))) {
      // The update reads and rewrites the stored variable, while Walk goes on through the copy
      // taken at the start, so a removal does not disturb this loop.
      EfiBootManagerUpdateConsoleVariable(ConsoleType, NULL, Instance);
    } else {
      DeviceExists = TRUE;
    }
    FreePoolBuffer(Instance);
  }
  FreePoolBuffer(Variable);
  return DeviceExists ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The result speaks only of connected devices; whether the system table changed does not enter
// into it.
EFI_STATUS EFIAPI EfiBootManagerConnectAllDefaultConsoles(VOID) {
  BOOLEAN OneConnected = FALSE;
  static constexpr CONSOLE_TYPE kOrder[] = {ConOut, ConIn, ErrOut};
  for (CONSOLE_TYPE Type : kOrder) {
    if (!EFI_ERROR(EfiBootManagerConnectConsoleVariable(Type))) {
      OneConnected = TRUE;
    }
  }
  BOOLEAN Changed = BmUpdateSystemTableConsole(u"ConIn", &gEfiSimpleTextInProtocolGuid, &gST->ConsoleInHandle,
                                               (VOID **)&gST->ConIn);
  // The |= form runs the update even when Changed is already TRUE; a short-circuiting || would
  // leave the later consoles untouched.
  Changed |= BmUpdateSystemTableConsole(u"ConOut", &gEfiSimpleTextOutProtocolGuid, &gST->ConsoleOutHandle,
                                        (VOID **)&gST->ConOut);
  Changed |= BmUpdateSystemTableConsole(u"ErrOut", &gEfiSimpleTextOutProtocolGuid, &gST->StandardErrorHandle,
                                        (VOID **)&gST->StdErr);
  if (Changed) {
    UINT32 Crc = 0;
    // The header checksum is defined over the table with its own CRC field at zero, so the field
    // is cleared before the calculation and filled in after it.
    gST->Hdr.CRC32 = 0;
    gBS->CalculateCrc32((UINT8 *)&gST->Hdr, gST->Hdr.HeaderSize, &Crc);
    gST->Hdr.CRC32 = Crc;
  }
  return OneConnected ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

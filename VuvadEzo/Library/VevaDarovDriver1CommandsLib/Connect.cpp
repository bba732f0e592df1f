// connect and the connection workers: device-path chains, the root bridges, console variables
// and the pairing of controller and driver handles.
#include "Driver1Commands.h"

// Shared by "connect -c" and ReconnectConsoleVariables, which both go through the names in this
// order.
CONST CHAR16 *CONST gDriver1ConsoleVariables[6] = {u"ConInDev", u"ConOutDev", u"ErrOutDev",
                                                   u"ErrOut",   u"ConIn",     u"ConOut"};

namespace {

constexpr SHELL_PARAM_CHECK kConnectTable[] = {{u"-c", ParamFlag}, {u"-r", ParamFlag}, {NULL, ParamKindMax}};

// Looks at the first node alone. A path that begins with a USB class or WWID node is a short form:
// it names no host controller, so LocateDevicePath has no start to match and ConnectUsbInstance
// has to offer it to the controllers instead.
BOOLEAN IsUsbNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathType(Node) == MESSAGING_DEVICE_PATH &&
         (DevicePathSubType(Node) == MSG_USB_CLASS_DP || DevicePathSubType(Node) == MSG_USB_WWID_DP);
}

// Connects every USB host controller (class 0C 03) with the instance as remaining path.
EFI_STATUS ConnectUsbInstance(EFI_DEVICE_PATH_PROTOCOL *Instance) {
  // The PCI handles searched below are produced by the root bridge drivers, so the bridges are
  // connected first.
  EFI_STATUS Status = ConnectAllRootBridges();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Result = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo)))) {
      continue;
    }
    UINT8 Class[3] = {0, 0, 0};
    // Reads three bytes from configuration offset 9: programming interface, subclass, base class.
    // An xHCI controller gives 30 03 0C, so Class[1] is 0x03 and Class[2] is 0x0C, and it is kept.
    // A device that can't be read is skipped.
    if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, Class)) || Class[2] != 0x0C || Class[1] != 0x03) {
      continue;
    }
    // The loop goes on after a success, as the device may sit behind any of the controllers; one
    // that connects is enough for EFI_SUCCESS.
    if (!EFI_ERROR(gBS->ConnectController(Handles[Index], NULL, Instance, FALSE))) {
      Result = EFI_SUCCESS;
    }
  }
  FreePoolBuffer(Handles);
  return Result;
}

}  // namespace

// Connects a path one level at a time. LocateDevicePath finds the handle for the longest start of
// the path that exists and moves Remaining past it; connecting that handle may create the next
// one, which the next pass then finds. For PciRoot/Pci/Sata, the first pass may match just
// PciRoot, the second PciRoot/Pci, and so on until Remaining is at the end node.
EFI_STATUS ConnectDevicePathChain(EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Previous = NULL;
  // The largest value lets the first pass through the size check, whatever the length of the path.
  UINTN PreviousRemaining = MAX_UINTN;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
    EFI_HANDLE Handle = NULL;
    EFI_STATUS Status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Each pass must match a longer start of the path than the one before: at most one pass per
    // node, and a driver that makes nothing for the rest ends the walk.
    UINTN RemainingSize = GetDevicePathSize(Remaining);
    if (Handle == Previous || RemainingSize >= PreviousRemaining) {
      return EFI_NOT_FOUND;
    }
    Previous = Handle;
    PreviousRemaining = RemainingSize;
    Status = gBS->ConnectController(Handle, NULL, Remaining, FALSE);
    // With nothing left of the path, the status of this last connect is the result of the whole
    // walk.
    if (EFI_ERROR(Status) || IsDevicePathEnd(Remaining)) {
      return Status;
    }
  }
}

EFI_STATUS ConnectAllRootBridges(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // The status is dropped, so EFI_SUCCESS from this function means that root bridges were found,
    // not that a driver took them.
    gBS->ConnectController(Handles[Index], NULL, NULL, FALSE);
  }
  FreePoolBuffer(Handles);
  return EFI_SUCCESS;
}

// Walks the nodes of a variable's raw bytes and accepts them only if an end-of-entire-path node
// lies within Size. Ends of single instances are stepped over like other nodes, and bytes after
// the final end node are not looked at. A NULL value never enters the loop and gives FALSE.
BOOLEAN ConnectConsoleValueIsValid(CONST UINT8 *Value, UINTN Size) {
  for (UINTN Offset = 0; Value != NULL;) {
    // The first test keeps Size - Offset from wrapping, and the second makes sure that a whole
    // node header is there before its length is read.
    if (Offset > Size || Size - Offset < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    CONST auto *Node = reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Value + Offset);
    UINTN Length = DevicePathNodeLength(Node);
    // A length below the header size, zero above all, would leave the walk standing still or put
    // it inside a header. With 10 bytes left, a node that claims 12 is refused.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Size - Offset) {
      return FALSE;
    }
    Offset += Length;
    if (DevicePathType(Node) == END_DEVICE_PATH_TYPE && DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS ConnectConsoleValue(UINT8 *Value, UINTN Size) {
  // The instance functions below take no size and trust the node lengths, so the bytes have to be
  // checked first.
  if (!ConnectConsoleValueIsValid(Value, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN AnyInstance = FALSE;
  BOOLEAN Found = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Cursor = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value);
  while (Cursor != NULL) {
    UINTN InstanceSize = 0;
    // The copy ends with an end-of-entire-path node.
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Cursor, &InstanceSize);
    if (Instance == NULL) {
      break;
    }
    AnyInstance = TRUE;
    EFI_STATUS Status;
    if (IsUsbNode(Instance)) {
      Status = ConnectUsbInstance(Instance);
    } else {
      Status = ConnectDevicePathChain(Instance);
    }
    FreePoolBuffer(Instance);
    if (!EFI_ERROR(Status)) {
      Found = TRUE;
    }
  }
  if (!AnyInstance) {
    return EFI_UNSUPPORTED;
  }
  // One connected instance is enough: a value with three instances of which two fail still gives
  // EFI_SUCCESS.
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ConnectConsoleVariable(CONST CHAR16 *VariableName) {
  VOID *Value = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ReadGlobalVariableAlloc(VariableName, &Value, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ConnectConsoleValue(static_cast<UINT8 *>(Value), Size);
  FreePoolBuffer(Value);
  return Status;
}

VOID ReconnectConsoleVariables(VOID) {
  for (CONST CHAR16 *Name : gDriver1ConsoleVariables) {
    // Failures are ignored, so one variable that can't be connected doesn't keep the others from
    // being tried.
    ConnectConsoleVariable(Name);
  }
}

// A NULL Controller stands for every handle with a device path, and a NULL Driver leaves the
// choice of driver to the firmware. Success means that at least one controller was connected.
EFI_STATUS ConnectControllersAndReport(EFI_HANDLE Controller, EFI_HANDLE Driver, BOOLEAN Recursive, BOOLEAN Output,
                                       BOOLEAN AlwaysOutput) {
  // ConnectController expects a list of driver handles closed by NULL, hence the second element.
  // Single has the same shape so that one loop serves both one controller and many.
  EFI_HANDLE Drivers[2] = {Driver, NULL};
  EFI_HANDLE *DriverList = Driver != NULL ? Drivers : NULL;
  EFI_HANDLE *Controllers = NULL;
  EFI_HANDLE Single[2] = {Controller, NULL};
  if (Controller == NULL) {
    Controllers = HandlesByProtocol(&gEfiDevicePathProtocolGuid);
  }
  EFI_HANDLE *List = Controller != NULL ? Single : Controllers;
  BOOLEAN AnyConnected = FALSE;
  for (UINTN Index = 0; List != NULL && List[Index] != NULL; Index++) {
    EFI_STATUS Status = gBS->ConnectController(List[Index], DriverList, NULL, Recursive);
    if (!EFI_ERROR(Status)) {
      AnyConnected = TRUE;
    }
    // Output alone reports successes, which keeps a run over all handles short; AlwaysOutput
    // reports failures too.
    if (AlwaysOutput || (Output && !EFI_ERROR(Status))) {
      ShellPrintHiiFmt(-1, -1, NULL, STR_HANDLE_RESULT, gDriver1HiiHandle, u"Connect",
                       UINT32(HandleToIndex(List[Index])), Status);
    }
  }
  // Only the list from HandlesByProtocol is allocated; Single lives on the stack.
  if (Controllers != NULL) {
    FreePoolBuffer(Controllers);
  }
  return AnyConnected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ConnectHandlePair(EFI_HANDLE Handle1, EFI_HANDLE Handle2, BOOLEAN Recursive, BOOLEAN Output) {
  EFI_HANDLE Controller = Handle1;
  EFI_HANDLE Driver = Handle2;
  // A lone handle that carries a driver binding is taken as the driver. "connect 8F" with such a
  // handle therefore offers that driver to all controllers instead of treating 8F as a controller.
  if (Handle1 != NULL && Handle2 == NULL && Driver1HasProtocol(Handle1, &gEfiDriverBindingProtocolGuid)) {
    Controller = NULL;
    Driver = Handle1;
  }
  // With both handles given, the user asked about one pair, so its result is printed even if it
  // failed.
  return ConnectControllersAndReport(Controller, Driver, Recursive, Output, Handle1 != NULL && Handle2 != NULL);
}

EFI_STATUS DisconnectEverything(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      // The list is a snapshot, and a disconnect can remove handles that come later in it. The
      // status is ignored, so such a handle doesn't stop the loop.
      gBS->DisconnectController(Handles[Index], NULL, NULL);
    }
    FreePoolBuffer(Handles);
  }
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI ConnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Package = NULL;
  SHELL_STATUS ShellStatus = SHELL_SUCCESS;
  if (!Driver1ParseCommandLine(kConnectTable, u"connect", &Package, &ShellStatus)) {
    return ShellStatus;
  }
  UINTN Count = ShellParamCount(Package);
  BOOLEAN Consoles = ShellParamGetFlag(Package, u"-c");
  BOOLEAN Recursive = ShellParamGetFlag(Package, u"-r");
  // Count includes the command name: 3 means "connect" and two handles. -c allows no handle, -r
  // allows one, and the two flags exclude each other.
  if (Count > (gDriver1Reconnecting ? 4u : 3u) || (Consoles && Count > 1) || (Recursive && Count > 2) ||
      (Recursive && Consoles)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_TOO_MANY, gDriver1HiiHandle, u"connect");
    ShellParamFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (Consoles) {
    EFI_STATUS First = EFI_SUCCESS;
    for (CONST CHAR16 *Name : gDriver1ConsoleVariables) {
      EFI_STATUS Status = ConnectConsoleVariable(Name);
      // Keeps the first failure but goes on with the remaining variables. A single failure is
      // enough to turn the result into SHELL_DEVICE_ERROR.
      if (EFI_ERROR(Status) && !EFI_ERROR(First)) {
        First = Status;
      }
    }
    ShellParamFree(Package);
    return EFI_ERROR(First) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
  }
  CONST CHAR16 *Param1 = ShellParamGetRaw(Package, 1);
  CONST CHAR16 *Param2 = ShellParamGetRaw(Package, 2);
  EFI_HANDLE Handle1 = NULL;
  EFI_HANDLE Handle2 = NULL;
  // The conditions run in order, and the connection is made in the last one, so nothing is
  // connected unless every given handle is valid. The second handle must also have a driver
  // binding. Without parameters both handles stay NULL, which means all controllers with any
  // driver.
  if (Param1 != NULL && !Driver1HandleFromText(Param1, &Handle1)) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_INV_HANDLE, gDriver1HiiHandle, u"connect", Param1);
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (Param2 != NULL &&
             (!Driver1HandleFromText(Param2, &Handle2) ||
              !Driver1HasProtocol(Handle2, &gEfiDriverBindingProtocolGuid))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_GEN_INV_HANDLE, gDriver1HiiHandle, u"connect", Param2);
    ShellStatus = SHELL_INVALID_PARAMETER;
  } else if (EFI_ERROR(ConnectHandlePair(Handle1, Handle2, Recursive, TRUE))) {
    ShellPrintHiiFmt(-1, -1, NULL, STR_CONNECT_NONE, gDriver1HiiHandle);
    ShellStatus = SHELL_DEVICE_ERROR;
  }
  ShellParamFree(Package);
  return ShellStatus;
}

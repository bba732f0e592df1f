// The console and terminal menus of the boot maintenance manager and the COM attributes of the
// serial terminals: the menus read from "ConIn", "ConOut", "ErrOut" and their "...Dev" lists and
// from the serial ports, the exchange between the menus and the form data, and the UART nodes a
// terminal's attributes are written into. Every node is read and written only inside its length,
// and a console variable that is no valid device path of its size counts as absent.
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SetupConsoleModeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

// Has the same 32-bit form as the HID word of an ACPI node, so BmmIsIsaSerialNode can compare the
// two directly.
constexpr UINT32 kSerialPortHid = EISA_PNP_ID(0x0501);

// The length is part of the test, so a node that passes can be cast to UART_DEVICE_PATH and its
// baud rate, data bits, parity and stop bits lie inside it.
BOOLEAN IsUartNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_UART_DP &&
         DevicePathNodeLength(Node) >= sizeof(UART_DEVICE_PATH);
}

// Nodes sit at any byte of a path: their fields are read by offset. HID at 4, UID at 8 of an ACPI
// node; the GUID at 4 of a vendor node.
UINT32 NodeWord(CONST EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  // Checks no length itself: the node must already be known to hold Offset + 4 bytes. For the UID
  // at 8 that is 12 bytes, which BmmIsIsaSerialNode has verified before SerialNodeUid is used.
  return ReadUnaligned32(reinterpret_cast<CONST UINT32 *>(reinterpret_cast<CONST UINT8 *>(Node) + Offset));
}

// The UID of an ACPI serial-port node.
UINT32 SerialNodeUid(CONST EFI_DEVICE_PATH_PROTOCOL *Node) { return NodeWord(Node, 8); }

// A console variable as a device path, or NULL when it is absent or no valid path of its size.
EFI_DEVICE_PATH_PROTOCOL *ReadConsoleVariable(CONST CHAR16 *Name) {
  // The caller owns the returned buffer and frees it. The validity check against the variable's
  // size lets the later walks step from node to node without running past the buffer.
  VOID *Value = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableAlloc(Name, &Value, &Size)) || Value == NULL) {
    return NULL;
  }
  if (!IsDevicePathValid(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value), Size)) {
    FreePoolBuffer(Value);
    return NULL;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value);
}

// The terminal entry of the port with this UID (its OptionNumber), or NULL.
BMM_MENU_ENTRY *TerminalOfUid(UINT32 Uid) {
  // Terminal entries carry the port's UID as OptionNumber, not their position in the menu. If two
  // entries had the same UID, the first one would be found.
  for (LIST_LINK *Link = GetFirstNode(&TerminalMenu.Head); !IsHeadNode(&TerminalMenu.Head, Link);
       Link = GetNextNode(&TerminalMenu.Head, Link)) {
    BMM_MENU_ENTRY *Entry = BmmMenuEntryFromLink(Link);
    if (Entry->OptionNumber == Uid) {
      return Entry;
    }
  }
  return NULL;
}

BMM_TERMINAL_CONTEXT *TerminalContext(BMM_MENU_ENTRY *Entry) {
  return static_cast<BMM_TERMINAL_CONTEXT *>(Entry->VariableContext);
}

// Changes just the line settings; the node's header and its place in the path stay as they are, so
// the path keeps its size.
VOID WriteUart(UART_DEVICE_PATH *Uart, CONST BMM_TERMINAL_CONTEXT *Terminal) {
  Uart->BaudRate = Terminal->BaudRate;
  Uart->DataBits = Terminal->DataBits;
  Uart->Parity = Terminal->Parity;
  Uart->StopBits = Terminal->StopBits;
}

// The first UART node of a path from its second node on, or NULL.
UART_DEVICE_PATH *FirstUartAfterFirstNode(EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Returns a pointer into the given path, not a copy, so writing through it changes that path. An
  // empty path is rejected first, because stepping past its end node would leave the buffer.
  if (Path == NULL || IsDevicePathEnd(Path)) {
    return NULL;
  }
  for (EFI_DEVICE_PATH_PROTOCOL *Node = NextDevicePathNode(Path); !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    if (IsUartNode(Node)) {
      return reinterpret_cast<UART_DEVICE_PATH *>(Node);
    }
  }
  return NULL;
}

// The index of the first table value equal to Value, or Old when none is.
template <UINTN N> UINT8 IndexOf(CONST BMM_COM_ATTR (&Table)[N], UINT64 Value, UINT8 Old) {
  // Keeping the old index for a value outside the table means an unusual setting does not turn
  // into some other choice. The result is narrowed to UINT8, so a table must not have more than
  // 256 rows.
  for (UINTN Index = 0; Index < N; Index++) {
    if (Table[Index].Value == Value) {
      return (UINT8)Index;
    }
  }
  return Old;
}

// The index from the form data when it lies inside the table; otherwise the old one stays.
template <UINTN N> VOID TakeIndex(CONST BMM_COM_ATTR (&Table)[N], UINT8 FormIndex, UINT8 *Index, UINT64 *Value) {
  // Index and value change together or not at all, which keeps the number shown in the form and
  // the setting written to the UART node in step.
  if (FormIndex < N) {
    *Index = FormIndex;
    *Value = Table[FormIndex].Value;
  }
}

template <UINTN N> VOID TakeIndex(CONST BMM_COM_ATTR (&Table)[N], UINT8 FormIndex, UINT8 *Index, UINT8 *Value) {
  // Goes through a 64-bit copy so that the overload above does the range check. For a rejected
  // index the copy is unchanged and the old value is written back.
  UINT64 Wide = *Value;
  TakeIndex(Table, FormIndex, Index, &Wide);
  *Value = (UINT8)Wide;
}

// The console menu and the check array of one of the three consoles.
struct CONSOLE_KIND {
  BMM_MENU_OPTION *Menu;
  // Variable lists the devices currently used for this console, while DeviceList names the ones
  // that can be chosen. The menu is built from the second and marked active from the first.
  CONST CHAR16 *Variable;
  CONST CHAR16 *DeviceList;
};

// Leaves Kind unset when it returns FALSE, so the caller has to check the result before using it.
BOOLEAN ConsoleKindOf(UINTN ConsoleMenuType, CONSOLE_KIND *Kind) {
  switch (ConsoleMenuType) {
    case BMM_CONSOLE_IN_CONTEXT_SELECT:
      *Kind = {&ConsoleInpMenu, u"ConIn", u"ConInDev"};
      return TRUE;
    case BMM_CONSOLE_OUT_CONTEXT_SELECT:
      *Kind = {&ConsoleOutMenu, u"ConOut", u"ConOutDev"};
      return TRUE;
    case BMM_CONSOLE_ERR_CONTEXT_SELECT:
      *Kind = {&ConsoleErrMenu, u"ErrOut", u"ErrOutDev"};
      return TRUE;
    default:
      return FALSE;
  }
}

// Which console a terminal belongs to, by the console's name.
BOOLEAN *TerminalMembership(BMM_TERMINAL_CONTEXT *Terminal, CONST CHAR16 *ConsoleName) {
  if (StrCompare(ConsoleName, u"ConIn") == 0) {
    return &Terminal->IsConIn;
  }
  if (StrCompare(ConsoleName, u"ConOut") == 0) {
    return &Terminal->IsConOut;
  }
  // Any name other than "ConIn" and "ConOut" ends up at standard error. CheckArray and
  // ConsoleMenuOf fall back the same way, so the three agree for one name.
  return &Terminal->IsStdErr;
}

UINT8 *CheckArray(BMM_FAKE_NV_DATA *FakeNvData, CONST CHAR16 *ConsoleName) {
  if (StrCompare(ConsoleName, u"ConIn") == 0) {
    return FakeNvData->ConInCheck;
  }
  if (StrCompare(ConsoleName, u"ConOut") == 0) {
    return FakeNvData->ConOutCheck;
  }
  return FakeNvData->ErrOutCheck;
}

BMM_MENU_OPTION *ConsoleMenuOf(CONST CHAR16 *ConsoleName) {
  if (StrCompare(ConsoleName, u"ConIn") == 0) {
    return &ConsoleInpMenu;
  }
  if (StrCompare(ConsoleName, u"ConOut") == 0) {
    return &ConsoleOutMenu;
  }
  return &ConsoleErrMenu;
}

// Form data from the menus: the console entries' IsActive, then each terminal's membership;
// the array holds 100 marks, so longer menus show their first 100.
VOID GetConsoleChecks(BMM_CALLBACK_DATA *CallbackData, CONST CHAR16 *ConsoleName) {
  UINT8 *Check = CheckArray(&CallbackData->BmmFakeNvData, ConsoleName);
  BMM_MENU_OPTION *Menu = ConsoleMenuOf(ConsoleName);
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(&Menu->Head); !IsHeadNode(&Menu->Head, Link) && Index < BMM_MAX_MENU_ENTRIES;
       Link = GetNextNode(&Menu->Head, Link)) {
    Check[Index++] = static_cast<BMM_CONSOLE_CONTEXT *>(BmmMenuEntryFromLink(Link)->VariableContext)->IsActive;
  }
  // Terminal marks follow the console marks: with 3 console entries and 2 terminals, slots 0 to 2
  // are consoles and 3 to 4 terminals. Starting from MenuNumber also means that a console menu of
  // 100 or more leaves no slot for terminals.
  Index = Menu->MenuNumber;
  for (LIST_LINK *Link = GetFirstNode(&TerminalMenu.Head);
       !IsHeadNode(&TerminalMenu.Head, Link) && Index < BMM_MAX_MENU_ENTRIES; Link = GetNextNode(&TerminalMenu.Head, Link)) {
    Check[Index++] = *TerminalMembership(TerminalContext(BmmMenuEntryFromLink(Link)), ConsoleName);
  }
}

}  // namespace

// Accepts NULL, which BmmGetSerialPortUid and BmmIsTerminalDevicePath pass when no node precedes
// the UART. The length test comes before the HID is read, so a short node is refused without
// touching bytes beyond it.
BOOLEAN BmmIsIsaSerialNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node != NULL && DevicePathType(Node) == ACPI_DEVICE_PATH && DevicePathSubType(Node) == ACPI_DP &&
         DevicePathNodeLength(Node) >= sizeof(ACPI_HID_DEVICE_PATH) && NodeWord(Node, 4) == kSerialPortHid;
}

BOOLEAN BmmGetSerialPortUid(EFI_HANDLE Handle, UINT32 *Uid) {
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, (VOID **)&Path)) || Path == NULL) {
    return FALSE;
  }
  // The node before the first UART node, or the last node when there is none.
  EFI_DEVICE_PATH_PROTOCOL *Previous = NULL;
  // For a path of PCI root, PCI device, serial port with UID 1 and UART, the walk stops at the
  // UART and Previous is the serial node, giving UID 1. It stays NULL if the path is empty or
  // begins with the UART.
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node) && !IsUartNode(Node);
       Node = NextDevicePathNode(Node)) {
    Previous = Node;
  }
  if (!BmmIsIsaSerialNode(Previous)) {
    return FALSE;
  }
  *Uid = SerialNodeUid(Previous);
  return TRUE;
}

VOID BmmSortSerialHandles(EFI_HANDLE *Handles, UINTN Count) {
  // A selection sort by UID. Writing the bound as Index + 1 < Count keeps it correct for a count
  // of 0, where Count - 1 would wrap around.
  for (UINTN Index = 0; Index + 1 < Count; Index++) {
    UINT32 Minimum = 0;
    // A handle without a serial UID keeps its position and is also passed over in the inner loop.
    // UIDs 2, none, 0, 1 become 0, none, 2, 1 after the first round and 0, none, 1, 2 at the end.
    if (!BmmGetSerialPortUid(Handles[Index], &Minimum)) {
      continue;
    }
    UINTN Chosen = Index;
    for (UINTN Later = Index + 1; Later < Count; Later++) {
      UINT32 Uid = 0;
      if (BmmGetSerialPortUid(Handles[Later], &Uid) && Uid < Minimum) {
        Minimum = Uid;
        Chosen = Later;
      }
    }
    if (Chosen != Index) {
      EFI_HANDLE Swap = Handles[Index];
      Handles[Index] = Handles[Chosen];
      Handles[Chosen] = Swap;
    }
  }
}

// Expects a non-NULL path of a single instance, since the last node of the whole path is the one
// examined. Type and Uid are written only when the result is TRUE.
BOOLEAN BmmIsTerminalDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT8 *Type, UINT32 *Uid) {
  EFI_DEVICE_PATH_PROTOCOL *Last = NULL, *FirstUart = NULL, *BeforeUart = NULL, *Previous = NULL;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (FirstUart == NULL && IsUartNode(Node)) {
      FirstUart = Node;
      BeforeUart = Previous;
    }
    Previous = Node;
    Last = Node;
  }
  // A terminal path needs three things: a first UART node, an ISA serial node directly before it,
  // and a final vendor messaging node long enough to hold a GUID.
  if (Last == NULL || FirstUart == NULL || DevicePathType(Last) != MESSAGING_DEVICE_PATH ||
      DevicePathSubType(Last) != MSG_VENDOR_DP || DevicePathNodeLength(Last) < sizeof(VENDOR_DEVICE_PATH) ||
      !BmmIsIsaSerialNode(BeforeUart)) {
    return FALSE;
  }
  CONST UINT8 *Guid = reinterpret_cast<CONST UINT8 *>(Last) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  for (UINTN Index = 0; Index < BMM_TERMINAL_TYPE_COUNT; Index++) {
    // The position of the matching GUID is the terminal type, the same numbering that
    // TerminalContext entries and COMTerminalType use. An unknown GUID means the path is not
    // treated as a terminal.
    if (CompareMem(Guid, &TerminalTypeGuid[Index], sizeof(EFI_GUID)) == 0) {
      *Type = (UINT8)Index;
      *Uid = SerialNodeUid(BeforeUart);
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN BmmMatchDevicePaths(EFI_DEVICE_PATH_PROTOCOL *Multi, EFI_DEVICE_PATH_PROTOCOL *Single) {
  if (Multi == NULL || Single == NULL) {
    return FALSE;
  }
  // Both sizes include the end node, since each extracted instance gets its own. The sizes are
  // compared first, so CompareMem does not read past the shorter path. The match is byte for byte,
  // so a UART node with another baud rate makes the paths differ.
  UINTN SingleSize = GetDevicePathSize(Single);
  EFI_DEVICE_PATH_PROTOCOL *Walk = Multi;
  UINTN Size = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Walk, &Size); Instance != NULL;
       Instance = GetNextDevicePathInstance(&Walk, &Size)) {
    BOOLEAN Same = Size == SingleSize && CompareMem(Instance, Single, Size) == 0;
    FreePoolBuffer(Instance);
    if (Same) {
      return TRUE;
    }
  }
  return FALSE;
}

// Each instance is a fresh copy that has to be freed even though it is just counted. A NULL path
// yields no instance and gives 0.
UINTN BmmCountDevicePathInstances(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN Count = 0;
  EFI_DEVICE_PATH_PROTOCOL *Walk = DevicePath;
  UINTN Size = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Walk, &Size); Instance != NULL;
       Instance = GetNextDevicePathInstance(&Walk, &Size)) {
    FreePoolBuffer(Instance);
    Count++;
  }
  return Count;
}

// Carries line settings from a console path into the terminal entries, the opposite direction to
// BmmChangeTerminalDevicePath. A UART whose port has no entry makes the result EFI_NOT_FOUND, but
// the remaining nodes and instances are still processed.
EFI_STATUS BmmUpdateComAttributes(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  EFI_DEVICE_PATH_PROTOCOL *Walk = DevicePath;
  UINTN Size = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Walk, &Size); Instance != NULL;
       Instance = GetNextDevicePathInstance(&Walk, &Size)) {
    UINT32 Uid = 0;
    // An empty instance starts at its own end node, so the loop ends at once instead of stepping
    // beyond it. Uid is reset per instance, so a port from one instance does not carry over to the
    // next.
    for (EFI_DEVICE_PATH_PROTOCOL *Node = IsDevicePathEnd(Instance) ? Instance : NextDevicePathNode(Instance);
         !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
      if (BmmIsIsaSerialNode(Node)) {
        Uid = SerialNodeUid(Node);
      } else if (IsUartNode(Node)) {
        BMM_MENU_ENTRY *Entry = TerminalOfUid(Uid);
        if (Entry == NULL) {
          Status = EFI_NOT_FOUND;
          continue;
        }
        BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(Entry);
        CONST UART_DEVICE_PATH *Uart = reinterpret_cast<UART_DEVICE_PATH *>(Node);
        Terminal->BaudRate = Uart->BaudRate;
        Terminal->DataBits = Uart->DataBits;
        Terminal->Parity = Uart->Parity;
        Terminal->StopBits = Uart->StopBits;
        // The terminal's own path must get the same settings, because BmmBuildTerminalMenu later
        // compares that path byte for byte with the console variables.
        UART_DEVICE_PATH *Own = FirstUartAfterFirstNode(Terminal->DevicePath);
        if (Own != NULL) {
          WriteUart(Own, Terminal);
        }
      }
    }
    FreePoolBuffer(Instance);
  }
  return Status;
}

// Writes the terminal entries' settings into the UART nodes of DevicePath in place, matching each
// by the UID of the last serial node before it. A serial node with UID 1 followed by a UART takes
// the settings of the entry with OptionNumber 1. The result is EFI_SUCCESS even when nothing
// matched.
EFI_STATUS BmmChangeTerminalDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN ChangeTerminal) {
  if (DevicePath == NULL || IsDevicePathEnd(DevicePath)) {
    return EFI_SUCCESS;
  }
  UINT32 Uid = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = NextDevicePathNode(DevicePath); !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    if (BmmIsIsaSerialNode(Node)) {
      Uid = SerialNodeUid(Node);
      continue;
    }
    if (!IsUartNode(Node)) {
      continue;
    }
    BMM_MENU_ENTRY *Entry = TerminalOfUid(Uid);
    if (Entry == NULL) {
      continue;  // a port without a terminal entry: the path stays as it is
    }
    BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(Entry);
    WriteUart(reinterpret_cast<UART_DEVICE_PATH *>(Node), Terminal);
    if (ChangeTerminal) {
      UART_DEVICE_PATH *Own = FirstUartAfterFirstNode(Terminal->DevicePath);
      // When DevicePath is the terminal's own path, its UART node was written just above and need
      // not be written again.
      if (Own != NULL && reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Own) != Node) {
        WriteUart(Own, Terminal);
      }
      // With ChangeTerminal set, work ends at the first UART that has a terminal entry; without
      // it, the walk goes on and updates later UART nodes too.
      break;
    }
  }
  return EFI_SUCCESS;
}

// Works in three passes: create an entry per serial port, overlay the settings found in the
// console variables, then find out which consoles use each terminal. The order matters, since the
// second pass looks entries up by UID and the third compares paths the second has adjusted.
EFI_STATUS BmmBuildTerminalMenu(VOID) {
  BmmFreeMenu(&TerminalMenu);
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSerialIoProtocolGuid, NULL, &Count, &Handles)) || Count == 0) {
    BmmFreePool(Handles);
    return EFI_UNSUPPORTED;
  }
  // Sorting first makes the menu run in ascending UID, and the COM arrays of the form data are
  // indexed by menu position.
  BmmSortSerialHandles(Handles, Count);
  EFI_HII_HANDLE Hii = mBmmCallbackInfo->BmmHiiHandle;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32 Uid = 0;
    if (!BmmGetSerialPortUid(Handles[Index], &Uid)) {
      continue;
    }
    EFI_SERIAL_IO_PROTOCOL *Serial = NULL;
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    gBS->HandleProtocol(Handles[Index], &gEfiSerialIoProtocolGuid, (VOID **)&Serial);
    gBS->HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&Path);
    BMM_MENU_ENTRY *Entry = BmmCreateMenuEntry(BMM_TERMINAL_CONTEXT_SELECT);
    if (Entry == NULL) {
      FreePoolBuffer(Handles);
      return EFI_OUT_OF_RESOURCES;
    }
    BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(Entry);
    Entry->OptionNumber = Uid;
    // The terminal gets its own copy because its UART node is rewritten later; the path installed
    // on the handle must stay unchanged.
    Terminal->DevicePath = DuplicateDevicePath(Path);
    Entry->DisplayString = BmmDevicePathText(Path);
    Entry->HelpString = NULL;
    Entry->DisplayStringToken = HiiSetString(Hii, 0, Entry->DisplayString != NULL ? Entry->DisplayString : u" ", NULL);
    Entry->HelpStringToken = Entry->DisplayStringToken;
    // The port's current mode provides the starting settings. If the protocol or its mode is
    // missing, the fields keep the zeros from BmmCreateMenuEntry until a console variable supplies
    // values.
    if (Serial != NULL && Serial->Mode != NULL) {
      Terminal->BaudRate = Serial->Mode->BaudRate;
      Terminal->DataBits = (UINT8)Serial->Mode->DataBits;
      Terminal->Parity = (UINT8)Serial->Mode->Parity;
      Terminal->StopBits = (UINT8)Serial->Mode->StopBits;
    }
    InsertAtListTail(&TerminalMenu.Head, &Entry->Link);
    TerminalMenu.MenuNumber++;
  }
  FreePoolBuffer(Handles);

  EFI_DEVICE_PATH_PROTOCOL *OutDevice = ReadConsoleVariable(u"ConOut");
  EFI_DEVICE_PATH_PROTOCOL *InpDevice = ReadConsoleVariable(u"ConIn");
  EFI_DEVICE_PATH_PROTOCOL *ErrDevice = ReadConsoleVariable(u"ErrOut");
  // The sequence decides conflicts: if the same port appears with different settings, the later
  // console overwrites the earlier one, so ErrOut has the last word. Absent variables are NULL and
  // skipped.
  EFI_DEVICE_PATH_PROTOCOL *const Consoles[] = {OutDevice, InpDevice, ErrDevice};
  for (EFI_DEVICE_PATH_PROTOCOL *Console : Consoles) {
    if (Console != NULL) {
      BmmUpdateComAttributes(Console);
    }
  }

  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < TerminalMenu.MenuNumber; Index++) {
    BMM_MENU_ENTRY *Entry = BmmGetMenuEntry(&TerminalMenu, Index);
    if (Entry == NULL) {
      Status = EFI_NOT_FOUND;
      break;
    }
    BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(Entry);
    // Type 0 remains when no console uses the terminal. Otherwise the last match in the loop below
    // sets it.
    Terminal->TerminalType = 0;
    Terminal->IsConIn = Terminal->IsConOut = Terminal->IsStdErr = FALSE;
    for (UINTN Type = 0; Type < BMM_TERMINAL_TYPE_COUNT; Type++) {
      VENDOR_DEVICE_PATH Node;
      ZeroMem(&Node, sizeof(Node));
      Node.Header.Type = MESSAGING_DEVICE_PATH;
      Node.Header.SubType = MSG_VENDOR_DP;
      SetDevicePathNodeLength(&Node.Header, sizeof(VENDOR_DEVICE_PATH));
      CopyMem(&Node.Guid, &TerminalTypeGuid[Type], sizeof(EFI_GUID));
      // Console variables hold the port's path with a terminal-type vendor node at the end, so
      // that full path is rebuilt for each type in turn and looked up. The result is a new buffer,
      // and the terminal's own path keeps no type node.
      EFI_DEVICE_PATH_PROTOCOL *Console = AppendDevicePathNode(Terminal->DevicePath, &Node.Header);
      if (Console == NULL) {
        continue;
      }
      if (Entry->DisplayString != NULL) {
        Entry->DisplayStringToken = HiiSetString(Hii, 0, Entry->DisplayString, NULL);
        Entry->HelpStringToken = Entry->DisplayStringToken;
      }
      // The three tests are independent, so one terminal can be input, output and error console at
      // once. A NULL variable matches nothing.
      if (BmmMatchDevicePaths(OutDevice, Console)) {
        Terminal->IsConOut = TRUE;
        Terminal->TerminalType = (UINT8)Type;
      }
      if (BmmMatchDevicePaths(InpDevice, Console)) {
        Terminal->IsConIn = TRUE;
        Terminal->TerminalType = (UINT8)Type;
      }
      if (BmmMatchDevicePaths(ErrDevice, Console)) {
        Terminal->IsStdErr = TRUE;
        Terminal->TerminalType = (UINT8)Type;
      }
      FreePoolBuffer(Console);
    }
  }
  BmmFreePool(OutDevice);
  BmmFreePool(InpDevice);
  BmmFreePool(ErrDevice);
  return Status;
}

EFI_STATUS BmmBuildConsoleMenu(UINTN ConsoleMenuType) {
  CONSOLE_KIND Kind;
  if (!ConsoleKindOf(ConsoleMenuType, &Kind)) {
    return EFI_UNSUPPORTED;
  }
  EFI_DEVICE_PATH_PROTOCOL *Devices = ReadConsoleVariable(Kind.DeviceList);
  // Returns before the menu is emptied, so without a valid device list the existing entries stay.
  // A missing console variable is no error: the devices are listed with none active.
  if (Devices == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Console = ReadConsoleVariable(Kind.Variable);
  BmmFreeMenu(Kind.Menu);
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_DEVICE_PATH_PROTOCOL *Walk = Devices;
  UINTN Size = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Walk, &Size); Instance != NULL;
       Instance = GetNextDevicePathInstance(&Walk, &Size)) {
    BMM_MENU_ENTRY *Entry = BmmCreateMenuEntry(BMM_CONSOLE_CONTEXT_SELECT);
    if (Entry == NULL) {
      // No entry has taken over this instance yet, so it is freed here. After the break, the
      // variables' buffers are still released and the entries built so far remain.
      FreePoolBuffer(Instance);
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    auto *Context = static_cast<BMM_CONSOLE_CONTEXT *>(Entry->VariableContext);
    // The number is the position among listed entries. Terminals are dropped before the count goes
    // up, so of a plain device, a terminal and another plain device the last gets 1.
    Entry->OptionNumber = Kind.Menu->MenuNumber;
    Context->DevicePath = Instance;  // the instance is a copy already
    Entry->DisplayString = BmmDevicePathText(Instance);
    Entry->DisplayStringToken =
        HiiSetString(mBmmCallbackInfo->BmmHiiHandle, 0, Entry->DisplayString != NULL ? Entry->DisplayString : u" ", NULL);
    Entry->HelpStringToken = Entry->DisplayStringToken;
    UINT8 Type = 0;
    UINT32 Uid = 0;
    Context->IsTerminal = BmmIsTerminalDevicePath(Instance, &Type, &Uid);
    Context->IsActive = BmmMatchDevicePaths(Console, Instance);
    if (Context->IsTerminal) {
      // The entry already owns the instance through its context, so destroying it releases the
      // path as well; freeing Instance separately would release it twice.
      BmmDestroyMenuEntry(Entry);  // terminals appear through the terminal menu
      continue;
    }
    InsertAtListTail(&Kind.Menu->Head, &Entry->Link);
    Kind.Menu->MenuNumber++;
  }
  BmmFreePool(Console);
  FreePoolBuffer(Devices);
  return Status;
}

// The three builds do not depend on each other, and their statuses are dropped: a platform without
// an error-console list, for example, still gets its input and output menus.
EFI_STATUS BmmBuildAllConsoleMenus(VOID) {
  BmmBuildConsoleMenu(BMM_CONSOLE_IN_CONTEXT_SELECT);
  BmmBuildConsoleMenu(BMM_CONSOLE_OUT_CONTEXT_SELECT);
  BmmBuildConsoleMenu(BMM_CONSOLE_ERR_CONTEXT_SELECT);
  return EFI_SUCCESS;
}

VOID BmmFreeAllConsoles(VOID) {
  BmmFreeMenu(&ConsoleOutMenu);
  BmmFreeMenu(&ConsoleInpMenu);
  BmmFreeMenu(&ConsoleErrMenu);
  BmmFreeMenu(&TerminalMenu);
}

VOID BmmGetConsoleInCheck(BMM_CALLBACK_DATA *CallbackData) { GetConsoleChecks(CallbackData, u"ConIn"); }

VOID BmmGetConsoleOutCheck(BMM_CALLBACK_DATA *CallbackData) { GetConsoleChecks(CallbackData, u"ConOut"); }

VOID BmmGetConsoleErrCheck(BMM_CALLBACK_DATA *CallbackData) { GetConsoleChecks(CallbackData, u"ErrOut"); }

// Translates each terminal's settings into table indexes and copies them to the slot of its menu
// position, the same walk BmmApplyTerminalAttributes uses on the way back. The menu must not be
// rebuilt between the two, or slots could belong to other ports.
VOID BmmGetTerminalAttributes(BMM_CALLBACK_DATA *CallbackData) {
  BMM_FAKE_NV_DATA *Data = &CallbackData->BmmFakeNvData;
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(&TerminalMenu.Head);
       !IsHeadNode(&TerminalMenu.Head, Link) && Index < BMM_MAX_MENU_ENTRIES;
       Link = GetNextNode(&TerminalMenu.Head, Link), Index++) {
    BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(BmmMenuEntryFromLink(Link));
    // The index is refreshed from the value, since building the menu sets values and not indexes.
    // A value the table lacks keeps the former index, which is 0 in a new entry.
    Terminal->BaudRateIndex = IndexOf(BaudRateList, Terminal->BaudRate, Terminal->BaudRateIndex);
    Terminal->DataBitsIndex = IndexOf(DataBitsList, Terminal->DataBits, Terminal->DataBitsIndex);
    Terminal->ParityIndex = IndexOf(ParityList, Terminal->Parity, Terminal->ParityIndex);
    Terminal->StopBitsIndex = IndexOf(StopBitsList, Terminal->StopBits, Terminal->StopBitsIndex);
    Data->COMBaudRate[Index] = Terminal->BaudRateIndex;
    Data->COMDataRate[Index] = Terminal->DataBitsIndex;
    Data->COMStopBits[Index] = Terminal->StopBitsIndex;
    Data->COMParity[Index] = Terminal->ParityIndex;
    Data->COMTerminalType[Index] = Terminal->TerminalType;
    Data->COMFlowControl[Index] = Terminal->FlowControl;
  }
}

VOID BmmGetConsoleOutMode(BMM_CALLBACK_DATA *CallbackData) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out == NULL || Out->Mode == NULL) {
    return;
  }
  for (UINTN Mode = 0; Mode < (UINTN)Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0, Rows = 0;
    // Picks the first text mode whose size equals the setup mode's columns and rows. Modes that
    // cannot be queried are passed over, and TextModeIndex keeps its previous value if none fits.
    if (!EFI_ERROR(Out->QueryMode(Out, Mode, &Columns, &Rows)) && Columns == gSetupTextModeColumns &&
        Rows == gSetupTextModeRows) {
      CallbackData->BmmFakeNvData.TextModeIndex = (UINT16)Mode;
      return;
    }
  }
}

// The reverse of GetConsoleChecks, with the same slot layout. It changes only the menu entries in
// memory; the console variables are not written here.
VOID BmmApplyConsoleChecks(CONST CHAR16 *ConsoleName, BMM_FAKE_NV_DATA *FakeNvData) {
  UINT8 *Check = CheckArray(FakeNvData, ConsoleName);
  BMM_MENU_OPTION *Menu = ConsoleMenuOf(ConsoleName);
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(&Menu->Head); !IsHeadNode(&Menu->Head, Link) && Index < BMM_MAX_MENU_ENTRIES;
       Link = GetNextNode(&Menu->Head, Link)) {
    static_cast<BMM_CONSOLE_CONTEXT *>(BmmMenuEntryFromLink(Link)->VariableContext)->IsActive = Check[Index++];
  }
  // Has to start where GetConsoleChecks placed the terminal marks: with 3 console entries, slot 3
  // belongs to the first terminal. Terminals whose slot would be 100 or higher keep their
  // membership.
  Index = Menu->MenuNumber;
  for (LIST_LINK *Link = GetFirstNode(&TerminalMenu.Head);
       !IsHeadNode(&TerminalMenu.Head, Link) && Index < BMM_MAX_MENU_ENTRIES; Link = GetNextNode(&TerminalMenu.Head, Link)) {
    *TerminalMembership(TerminalContext(BmmMenuEntryFromLink(Link)), ConsoleName) = Check[Index++];
  }
}

VOID BmmApplyTerminalAttributes(BMM_FAKE_NV_DATA *FakeNvData) {
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(&TerminalMenu.Head);
       !IsHeadNode(&TerminalMenu.Head, Link) && Index < BMM_MAX_MENU_ENTRIES;
       Link = GetNextNode(&TerminalMenu.Head, Link), Index++) {
    BMM_TERMINAL_CONTEXT *Terminal = TerminalContext(BmmMenuEntryFromLink(Link));
    // An index outside its table (form data from outside) keeps the terminal's old value.
    TakeIndex(BaudRateList, FakeNvData->COMBaudRate[Index], &Terminal->BaudRateIndex, &Terminal->BaudRate);
    // Data bits, parity and stop bits are 8-bit fields and use the narrowing overload, while the
    // baud rate goes straight to the 64-bit one.
    TakeIndex(DataBitsList, FakeNvData->COMDataRate[Index], &Terminal->DataBitsIndex, &Terminal->DataBits);
    TakeIndex(StopBitsList, FakeNvData->COMStopBits[Index], &Terminal->StopBitsIndex, &Terminal->StopBits);
    TakeIndex(ParityList, FakeNvData->COMParity[Index], &Terminal->ParityIndex, &Terminal->Parity);
    // The type is an index into TerminalTypeGuid, so a number outside that table is ignored and
    // the old type stays.
    if (FakeNvData->COMTerminalType[Index] < BMM_TERMINAL_TYPE_COUNT) {
      Terminal->TerminalType = FakeNvData->COMTerminalType[Index];
    }
    // Flow control is kept as 0 or 1; larger form values leave the previous setting in place.
    if (FakeNvData->COMFlowControl[Index] <= 1) {
      Terminal->FlowControl = FakeNvData->COMFlowControl[Index];
    }
    // The settings have been stored in the entry; this writes them into the UART node of the
    // terminal's own path. FALSE is enough because that path is already the one passed in.
    BmmChangeTerminalDevicePath(Terminal->DevicePath, FALSE);
  }
}

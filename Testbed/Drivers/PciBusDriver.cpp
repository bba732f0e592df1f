// The PCI bus driver stand-in: on the root bridge it makes a child for every function of bus 0
// (device path parent + Pci(device,function), PCI I/O over the root bridge), opening the root
// bridge BY_CHILD_CONTROLLER for each; a remaining device path that starts with a PCI node makes
// only that child.
#include <algorithm>
#include <memory>

#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

// Marks a live PCI_IO_RECORD. RecordOf compares it before trusting a This pointer, so every record
// has to be built with this value.
constexpr UINT32 kPciIoSignature = Signature32('t', 'b', 'p', 'i');

// One function's PCI I/O instance and the data its methods need. PciIo is not the first field, so
// callers' This pointers are converted back by RecordOf rather than cast. AddChild fills the
// record by position, so reordering the fields means changing that initializer too.
struct PCI_IO_RECORD {
  UINT32 Signature;
  EFI_PCI_IO_PROTOCOL PciIo;
  // Borrowed from the controller handle, not owned. Every config, memory, I/O, mapping and buffer
  // call is forwarded to it.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge;
  UINT8 Device, Function;
  // Attribute bits currently enabled, starting at 0. They are only remembered here: the Attributes
  // method changes this field and writes nothing to the device's configuration space.
  UINT64 Attributes;
};

// A child outlives its handle. Stop clears Handle but keeps Record and Path, so a later Start
// installs the same interface pointers again.
struct PciChild {
  std::unique_ptr<PCI_IO_RECORD> Record;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_HANDLE Handle = nullptr;  // while installed
};

struct PciState {
  // Function takes the low three bits, so keys cannot collide: device 4 function 0 gives 0x20,
  // device 31 function 7 gives 0xFF. The key holds no controller, so the map describes the
  // functions of a single root bridge. Map nodes do not move, so a PciChild reference stays good
  // while other children are added.
  std::map<UINT32, PciChild> Children;  // by device << 3 | function
};

PciState &State() {
  static PciState Instance;
  return Instance;
}

// Steps back from the embedded PciIo to the start of its record, then checks the signature. Null
// or a foreign instance yields nullptr, which the protocol methods turn into
// EFI_INVALID_PARAMETER.
PCI_IO_RECORD *RecordOf(EFI_PCI_IO_PROTOCOL *This) {
  if (This == nullptr) {
    return nullptr;
  }
  auto *Record = reinterpret_cast<PCI_IO_RECORD *>(reinterpret_cast<UINT8 *>(This) - OFFSET_OF(PCI_IO_RECORD, PciIo));
  return Record->Signature == kPciIoSignature ? Record : nullptr;
}

// A plain cast is enough because the two UEFI enumerations list the same widths in the same order,
// including the FIFO and fill variants.
auto RootWidth(EFI_PCI_IO_PROTOCOL_WIDTH Width) { return static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(Width); }

EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                             VOID *Buffer) {
  PCI_IO_RECORD *R = RecordOf(This);
  if (R == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The root bridge address holds an 8-bit register in its low byte and takes extended registers
  // in the upper 32 bits, with the low byte zero. For device 3 function 1, offset 0x10 becomes
  // 0x00030110 and offset 0x100 becomes 0x0000010000030100.
  UINT64 Address = Offset <= 0xFF ? EFI_PCI_ADDRESS(0, R->Device, R->Function, Offset)
                                  : EFI_PCI_ADDRESS(0, R->Device, R->Function, 0) | (UINT64(Offset) << 32);
  return R->RootBridge->Pci.Read(R->RootBridge, RootWidth(Width), Address, Count, Buffer);
}

EFI_STATUS EFIAPI ConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                              UINTN Count, VOID *Buffer) {
  PCI_IO_RECORD *R = RecordOf(This);
  if (R == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Same encoding as in ConfigRead; the two must stay in step, or a write would land on a
  // different register from the one read back.
  UINT64 Address = Offset <= 0xFF ? EFI_PCI_ADDRESS(0, R->Device, R->Function, Offset)
                                  : EFI_PCI_ADDRESS(0, R->Device, R->Function, 0) | (UINT64(Offset) << 32);
  return R->RootBridge->Pci.Write(R->RootBridge, RootWidth(Width), Address, Count, Buffer);
}

// The stand-in functions decode no BARs: only the pass-through BAR reaches the buses.
EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                          UINTN Count, VOID *Buffer) {
  PCI_IO_RECORD *R = RecordOf(This);
  // With the pass-through BAR there is no base to add, so Offset goes to the root bridge unchanged
  // as an absolute bus address.
  return R == nullptr || Bar != EFI_PCI_IO_PASS_THROUGH_BAR
             ? EFI_INVALID_PARAMETER
             : R->RootBridge->Mem.Read(R->RootBridge, RootWidth(Width), Offset, Count, Buffer);
}
EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                           UINTN Count, VOID *Buffer) {
  PCI_IO_RECORD *R = RecordOf(This);
  return R == nullptr || Bar != EFI_PCI_IO_PASS_THROUGH_BAR
             ? EFI_INVALID_PARAMETER
             : R->RootBridge->Mem.Write(R->RootBridge, RootWidth(Width), Offset, Count, Buffer);
}
EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                         UINTN Count, VOID *Buffer) {
  PCI_IO_RECORD *R = RecordOf(This);
  return R == nullptr || Bar != EFI_PCI_IO_PASS_THROUGH_BAR
             ? EFI_INVALID_PARAMETER
             : R->RootBridge->Io.Read(R->RootBridge, RootWidth(Width), Offset, Count, Buffer);
}
EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                          UINTN Count, VOID *Buffer) {
  PCI_IO_RECORD *R = RecordOf(This);
  return R == nullptr || Bar != EFI_PCI_IO_PASS_THROUGH_BAR
             ? EFI_INVALID_PARAMETER
             : R->RootBridge->Io.Write(R->RootBridge, RootWidth(Width), Offset, Count, Buffer);
}

// Mask, Value, Delay and Result are passed straight through, so the waiting and the timeout status
// are the root bridge's own.
EFI_STATUS EFIAPI PollMem(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                          UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  PCI_IO_RECORD *R = RecordOf(This);
  return R == nullptr || Bar != EFI_PCI_IO_PASS_THROUGH_BAR
             ? EFI_INVALID_PARAMETER
             : R->RootBridge->PollMem(R->RootBridge, RootWidth(Width), Offset, Mask, Value, Delay, Result);
}
EFI_STATUS EFIAPI PollIo(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                         UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  PCI_IO_RECORD *R = RecordOf(This);
  return R == nullptr || Bar != EFI_PCI_IO_PASS_THROUGH_BAR
             ? EFI_INVALID_PARAMETER
             : R->RootBridge->PollIo(R->RootBridge, RootWidth(Width), Offset, Mask, Value, Delay, Result);
}

// Both ends must use the pass-through BAR, since each offset is handed on as an absolute memory
// address.
EFI_STATUS EFIAPI CopyMemory(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBar,
                             UINT64 DestOffset, UINT8 SrcBar, UINT64 SrcOffset, UINTN Count) {
  PCI_IO_RECORD *R = RecordOf(This);
  return R == nullptr || DestBar != EFI_PCI_IO_PASS_THROUGH_BAR || SrcBar != EFI_PCI_IO_PASS_THROUGH_BAR
             ? EFI_INVALID_PARAMETER
             : R->RootBridge->CopyMem(R->RootBridge, RootWidth(Width), DestOffset, SrcOffset, Count);
}

EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
                      UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  PCI_IO_RECORD *R = RecordOf(This);
  // The unsigned cast makes a negative value fail the range test as well. The three operations let
  // through have the same numbers in the root bridge's enumeration, whose additional 64-bit
  // variants start after them, so the cast below keeps their meaning.
  if (R == nullptr || static_cast<UINT32>(Operation) >= EfiPciIoOperationMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  return R->RootBridge->Map(R->RootBridge, static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION>(Operation),
                            HostAddress, NumberOfBytes, DeviceAddress, Mapping);
}
EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL *This, VOID *Mapping) {
  PCI_IO_RECORD *R = RecordOf(This);
  return R == nullptr ? EFI_INVALID_PARAMETER : R->RootBridge->Unmap(R->RootBridge, Mapping);
}
EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                 UINTN Pages, VOID **HostAddress, UINT64 Attributes) {
  PCI_IO_RECORD *R = RecordOf(This);
  return R == nullptr ? EFI_INVALID_PARAMETER
                      : R->RootBridge->AllocateBuffer(R->RootBridge, Type, MemoryType, Pages, HostAddress, Attributes);
}
EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress) {
  PCI_IO_RECORD *R = RecordOf(This);
  return R == nullptr ? EFI_INVALID_PARAMETER : R->RootBridge->FreeBuffer(R->RootBridge, Pages, HostAddress);
}
// No posted writes are held at this level, so only the instance is validated.
EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL *This) { return RecordOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS; }

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                              UINTN *Function) {
  PCI_IO_RECORD *R = RecordOf(This);
  // All four outputs are required, and nothing is written unless all are present. Segment and bus
  // are constant because Functions scans bus 0 alone.
  if (R == nullptr || Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = 0;
  *Bus = 0;
  *Device = R->Device;
  *Function = R->Function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                             UINT64 Attributes, UINT64 *Result) {
  PCI_IO_RECORD *R = RecordOf(This);
  // The I/O, memory and bus master enable bits. Get and Supported need Result; the changing
  // operations ignore it.
  constexpr UINT64 kSupported = EFI_PCI_DEVICE_ENABLE;
  if (R == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      if (Result == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      *Result = Operation == EfiPciIoAttributeOperationGet ? R->Attributes : kSupported;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable:
      // One unsupported bit rejects the whole request before anything changes, so R->Attributes
      // stays a subset of kSupported.
      if ((Attributes & ~kSupported) != 0) {
        return EFI_UNSUPPORTED;
      }
      // Set replaces, Enable adds and Disable removes. From 0x300, enabling 0x400 gives 0x700, and
      // disabling 0x100 after that gives 0x600.
      R->Attributes = Operation == EfiPciIoAttributeOperationSet      ? Attributes
                      : Operation == EfiPciIoAttributeOperationEnable ? (R->Attributes | Attributes)
                                                                      : (R->Attributes & ~Attributes);
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

// The caller must ask for at least one output; a valid request is then refused, as no BAR is
// described.
EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex, UINT64 *Supports, VOID **Resources) {
  return RecordOf(This) == nullptr || (Supports == nullptr && Resources == nullptr) ? EFI_INVALID_PARAMETER
                                                                                     : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL *This, UINT64 Attributes, UINT8 BarIndex, UINT64 *Offset,
                                   UINT64 *Length) {
  return RecordOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

// Template copied into each record by AddChild. The entries are positional and must follow the
// member order of EFI_PCI_IO_PROTOCOL; the last two are the ROM size and image, so no option ROM
// is offered.
constexpr EFI_PCI_IO_PROTOCOL kPciIo = {
    PollMem,     PollIo,     {MemRead, MemWrite}, {IoRead, IoWrite}, {ConfigRead, ConfigWrite},
    CopyMemory,  Map,        Unmap,               AllocateBuffer,    FreeBuffer,
    Flush,       GetLocation, Attributes,         GetBarAttributes,  SetBarAttributes,
    0,           nullptr,
};

UINT16 VendorOf(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge, UINT8 Device, UINT8 Function) {
  // Preset to the value that means no function is there. The read's status is ignored, so a read
  // that fails without filling the buffer also counts as absent.
  UINT16 Vendor = 0xFFFF;
  RootBridge->Pci.Read(RootBridge, EfiPciWidthUint16, EFI_PCI_ADDRESS(0, Device, Function, 0), 1, &Vendor);
  return Vendor;
}

// Every function of bus 0, in device and function order.
std::vector<std::pair<UINT8, UINT8>> Functions(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge) {
  std::vector<std::pair<UINT8, UINT8>> Found;
  for (UINT8 Device = 0; Device < 32; Device++) {
    // Function 0 must exist for a device to have any others, so its absence skips all eight.
    if (VendorOf(RootBridge, Device, 0) == 0xFFFF) {
      continue;
    }
    // Bit 7 of the header type at 0x0E marks a multifunction device. Without it only function 0 is
    // probed, since a single-function device may answer for the other numbers too. Zero, the
    // preset, means single-function.
    UINT8 Header = 0;
    RootBridge->Pci.Read(RootBridge, EfiPciWidthUint8, EFI_PCI_ADDRESS(0, Device, 0, 0x0E), 1, &Header);
    for (UINT8 Function = 0; Function < ((Header & 0x80) != 0 ? 8 : 1); Function++) {
      // Function numbers may have gaps, so each one is probed and a missing one does not end the
      // scan.
      if (VendorOf(RootBridge, Device, Function) != 0xFFFF) {
        Found.emplace_back(Device, Function);
      }
    }
  }
  return Found;
}

// The little-endian length has to match exactly, 6 bytes, which lets Start cast the node and read
// its Device and Function.
bool IsPciNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node != nullptr && Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_PCI_DP &&
         (Node->Length[0] | (Node->Length[1] << 8)) == sizeof(PCI_DEVICE_PATH);
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (!IsEnd(Remaining) && !IsPciNode(Remaining)) {
    return EFI_UNSUPPORTED;
  }
  // Opening BY_DRIVER is the real test: it fails if the protocol is missing or another driver
  // holds it. The open is undone below, because Supported must leave the controller as it found
  // it.
  EFI_STATUS Status = OpenByDriver(Controller, gEfiPciRootBridgeIoProtocolGuid, nullptr, This);
  if (Status == EFI_ALREADY_STARTED) {
    return EFI_SUCCESS;  // already the bus's driver: a remaining path may still add its child
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CloseByDriver(Controller, gEfiPciRootBridgeIoProtocolGuid, This);
  // Child paths are built by extending the controller's own path, so a controller without one
  // cannot be served.
  return HandlePath(Controller).empty() ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS AddChild(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Root,
                    const PathBytes &Parent, UINT8 Device, UINT8 Function) {
  // Creates an empty entry on first use. A set Handle means the child is already installed, which
  // makes repeated Start calls harmless for it.
  PciChild &Child = State().Children[UINT32(Device) << 3 | Function];
  if (Child.Handle != nullptr) {
    return EFI_SUCCESS;
  }
  if (Child.Record == nullptr) {
    Child.Record = std::make_unique<PCI_IO_RECORD>(PCI_IO_RECORD{kPciIoSignature, kPciIo, Root, Device, Function, 0});
    // PCI_DEVICE_PATH stores Function before Device, the reverse of this method's parameters.
    Child.Path = KeepPath(AppendNode(Parent, PCI_DEVICE_PATH{{}, Function, Device}, HARDWARE_DEVICE_PATH, HW_PCI_DP));
  }
  // A null handle asks the boot services to create a new one. Child.Handle is set only after the
  // install succeeds, so a failed attempt can be retried with the kept record.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BootServices()->InstallMultipleProtocolInterfaces(
      &Handle, &gEfiDevicePathProtocolGuid, Child.Path, &gEfiPciIoProtocolGuid, &Child.Record->PciIo, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Child.Handle = Handle;
  // Records the child as a user of the root bridge, which is how the boot services know the parent
  // and child belong together. Handle is stored first, so Stop can find the child even if this
  // open fails.
  return OpenByChild(Controller, gEfiPciRootBridgeIoProtocolGuid, Handle, This);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = OpenByDriver(Controller, gEfiPciRootBridgeIoProtocolGuid, reinterpret_cast<VOID **>(&Root), This);
  // Already started is not an error here: a driver connected earlier for one child can be started
  // again to add others.
  if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED) {
    return Status;
  }
  // When the open did not deliver the interface, as may happen if already started, it is fetched
  // from the handle without a new claim.
  if (Root == nullptr) {
    Root = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(GetProtocol(Controller, gEfiPciRootBridgeIoProtocolGuid));
  }
  PathBytes Parent = HandlePath(Controller);
  for (auto [Device, Function] : Functions(Root)) {
    // A PCI node narrows the scan to its own device and function; otherwise every function found
    // gets a child. A node naming an absent function matches nothing, and Start still returns
    // EFI_SUCCESS.
    if (IsPciNode(Remaining)) {
      auto *Node = reinterpret_cast<const PCI_DEVICE_PATH *>(Remaining);
      if (Node->Device != Device || Node->Function != Function) {
        continue;
      }
    }
    Status = AddChild(This, Controller, Root, Parent, Device, Function);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// UEFI calls this in two stages: first with the child handles to destroy, then with Count 0 to
// release the controller itself.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) {
  if (Count == 0) {
    CloseByDriver(Controller, gEfiPciRootBridgeIoProtocolGuid, This);
    return EFI_SUCCESS;
  }
  bool AllStopped = true;
  for (UINTN Index = 0; Index < Count; Index++) {
    auto It = std::find_if(State().Children.begin(), State().Children.end(),
                           [&](const auto &Entry) { return Entry.second.Handle == Children[Index]; });
    if (It == State().Children.end()) {
      // An unknown handle or a failed uninstall spoils the final result but does not end the loop,
      // so the remaining children are still tried.
      AllStopped = false;
      continue;
    }
    PciChild &Child = It->second;
    // The child's claim on the root bridge is dropped before its protocols go, while its handle is
    // still valid. If the uninstall is refused because something still uses the child, the claim
    // is reopened so that the link matches the surviving handle.
    CloseByDriver(Controller, gEfiPciRootBridgeIoProtocolGuid, This, Child.Handle);
    EFI_STATUS Status = BootServices()->UninstallMultipleProtocolInterfaces(
        Child.Handle, &gEfiDevicePathProtocolGuid, Child.Path, &gEfiPciIoProtocolGuid, &Child.Record->PciIo, nullptr);
    if (EFI_ERROR(Status)) {
      OpenByChild(Controller, gEfiPciRootBridgeIoProtocolGuid, Child.Handle, This);
      AllStopped = false;
      continue;
    }
    // Only the handle is forgotten; AddChild sees null here and reinstalls the kept record and
    // path.
    Child.Handle = nullptr;
  }
  return AllStopped ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

}  // namespace

// Supported, Start and Stop have internal linkage, so other sources reach them through this table.
const StandInDriver kPciBusDriver = {
    u"Testbed PCI Bus Driver", {0x3C1A9E52, 0x7B40, 0x4F1D, {0x8E, 0x26, 0x55, 0x0A, 0xD3, 0x71, 0x9C, 0x04}},
    0x10, Supported, Start, Stop, nullptr,
};

UINT32 PciClassCode(EFI_PCI_IO_PROTOCOL *PciIo) {
  // Three bytes from offset 9: programming interface, subclass, base class. Bytes 02 08 01 combine
  // to 0x010802, base class on top. A null PciIo or a failed read gives 0xFFFFFF.
  UINT8 Class[3] = {0, 0, 0};
  if (PciIo == nullptr || EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, Class))) {
    return 0xFFFFFF;
  }
  return UINT32(Class[2]) << 16 | UINT32(Class[1]) << 8 | Class[0];
}

// Destroys the records without uninstalling anything, so it belongs after the handles are gone: a
// PCI I/O pointer obtained earlier is dangling from here on.
void ResetPci() { State().Children.clear(); }

}  // namespace testbed::drivers

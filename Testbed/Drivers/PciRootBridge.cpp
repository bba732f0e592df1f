// EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL on the PciRoot(0x0) handle, over the host-bridge model:
// configuration space (extended registers only where the memory-mapped area exists), memory over
// the MMIO bus and the machine's RAM, I/O over the port bus, and the bus, I/O and memory ranges
// it decodes. A bad width, device or function, or an address that maps to nothing is
// EFI_INVALID_PARAMETER, never a fault.
#include <cstring>
#include <deque>
#include <vector>

#include <IndustryStandard/Acpi.h>
#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <Testbed/MachineConfig.h>
#include <Testbed/PciHostBridge.h>

#include "DriversInternal.h"

namespace testbed::drivers {
namespace {

// Serves PCI root bridge requests by checking them and forwarding them unit by unit to the device
// models or the machine's memory. The protocol members are thin wrappers: memory and I/O requests
// meet in BusAccess, configuration requests in ConfigAccess, and both use DecodeWidth and Span to
// settle the covered bytes before the first unit moves. Poll and CopyMemory are built from
// single-unit accesses through the same path. Each installed bridge has a RootBridgeState that
// holds its protocol, attributes and resource list, and InstallPciRootBridges must have filled it
// before a member is called through that protocol.
constexpr UINT64 kIoLimit = 0x10000;
// This is the full set that GetAttributes reports and the mask SetAttributes checks against, so a
// bit added here becomes both visible and settable.
constexpr UINT64 kSupportedAttributes = EFI_PCI_ATTRIBUTE_ISA_MOTHERBOARD_IO | EFI_PCI_ATTRIBUTE_ISA_IO |
                                        EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO | EFI_PCI_ATTRIBUTE_VGA_MEMORY |
                                        EFI_PCI_ATTRIBUTE_VGA_IO | EFI_PCI_ATTRIBUTE_IDE_PRIMARY_IO |
                                        EFI_PCI_ATTRIBUTE_IDE_SECONDARY_IO;

#pragma pack(push, 1)
// The list is handed to callers as raw bytes that they walk descriptor by descriptor, so it has to
// be packed: padding between the entries or before the end tag would derail the walk.
struct Resources {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Ranges[3];
  EFI_ACPI_END_TAG_DESCRIPTOR End;
};
#pragma pack(pop)
static_assert(sizeof(Resources) == 3 * 46 + 2, "root bridge resources layout");

constexpr EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Range(UINT8 Type, UINT8 Specific, UINT64 Granularity, UINT64 Min,
                                                  UINT64 Max) {
  // The length field leaves out the descriptor's own first three bytes, the tag and the 16-bit
  // length, so it is 46 - 3 = 43. Max is inclusive: buses 0 to 255 give a length of 255 - 0 + 1 =
  // 256.
  return {ACPI_ADDRESS_SPACE_DESCRIPTOR, sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - 3, Type, 0, Specific,
          Granularity, Min, Max, 0, Max - Min + 1};
}

Resources ResourcesOf(const RootBridgeConfig &Bridge) {
  return {{Range(ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0, Bridge.BusMin, Bridge.BusMax),
           Range(ACPI_ADDRESS_SPACE_TYPE_IO, 0, 0, Bridge.IoMin, Bridge.IoMax),
           Range(ACPI_ADDRESS_SPACE_TYPE_MEM, 0, 32, Bridge.MemoryMin, Bridge.MemoryMax)},
          {ACPI_END_TAG_DESCRIPTOR, 0}};
}

struct RootBridgeState {
  // StateOf casts the protocol pointer straight to the state, which holds just while this member
  // stays at offset 0.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol;  // first: the protocol leads back to its bridge
  UINT64 Attributes = 0;
  // Configuration returns a pointer to this member, so it has to live as long as the bridge does.
  Resources Configuration;
  bool ConfigurationUnsupported = false;
};

// Stable addresses: the protocols live in the handle database.
std::deque<RootBridgeState> &Bridges() {
  // A deque does not move its elements on emplace_back, so bridges installed earlier keep their
  // addresses while later ones are added.
  static std::deque<RootBridgeState> Instance;
  return Instance;
}

RootBridgeState &StateOf(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This) { return *reinterpret_cast<RootBridgeState *>(This); }

// Unit size and how address and buffer advance for a width.
struct Stride {
  // Size is 1, 2, 4 or 8 bytes once DecodeWidth has filled it in.
  UINTN Size;
  bool AddressMoves, BufferMoves;
};

bool DecodeWidth(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, Stride &Out) {
  // The cast to unsigned turns a negative width into a huge one, so one comparison covers both
  // ends.
  if (static_cast<UINT32>(Width) >= EfiPciWidthMaximum) {
    return false;
  }
  // Widths come in groups of four: plain, FIFO and fill, with the size growing 1, 2, 4, 8 inside a
  // group. EfiPciWidthFifoUint16 is 5, so Kind is 1 and the size is 1 << 1 = 2: the address stays
  // and the buffer moves. EfiPciWidthFillUint32 is 10, so Kind is 2 and the size is 4: the address
  // moves and the same buffer unit is used again.
  UINT32 Kind = static_cast<UINT32>(Width) / 4;
  Out = {UINTN(1) << (static_cast<UINT32>(Width) % 4), Kind != 1, Kind != 2};
  return true;
}

// The bytes an access covers, [First, Last]; false when it wraps.
bool Span(UINT64 Address, const Stride &S, UINTN Count, UINT64 &Last) {
  // A zero Count is treated as one unit here, so its address still has to be valid. At address
  // 0x10 with 4-byte units and Count 3, Steps is 2 and Last is 0x1B; with a FIFO width Steps is 0
  // and Last is 0x13.
  UINT64 Steps = S.AddressMoves && Count > 0 ? Count - 1 : 0;
  // Dividing the room left above Address avoids the multiplication that could itself overflow.
  if (Steps > (UINT64(-1) - Address) / S.Size) {
    return false;
  }
  Last = Address + Steps * S.Size + S.Size - 1;
  // The check above keeps the start of the last unit from wrapping; this one catches a wrap in the
  // remaining Size - 1 bytes.
  return Last >= Address;
}

bool MemoryMapped(UINT64 First, UINT64 Last) {
  // When either end lies off the MMIO bus, the range has to pass InArena as a whole.
  if (devices::MmioClaims(First) && devices::MmioClaims(Last)) {
    return true;
  }
  return InArena(First, Last - First + 1);
}

}  // namespace

// Memory (Io false) or I/O access of Count units.
EFI_STATUS BusAccess(bool Io, bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                     VOID *Buffer) {
  Stride S;
  UINT64 Last = 0;
  // The order matters: DecodeWidth fills S, and Span divides by S.Size.
  if (Buffer == nullptr || !DecodeWidth(Width, S) || !Span(Address, S, Count, Last)) {
    return EFI_INVALID_PARAMETER;
  }
  // Port accesses stop at 4 bytes and must end below 0x10000: a 4-byte access at 0xFFFE has Last
  // 0x10001 and is refused. Later casts rely on this, since the port then fits 16 bits and the
  // value 32.
  if (Io ? Last >= kIoLimit || S.Size == 8 : !MemoryMapped(Address, Last)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    // A FIFO width sends each unit to the same address, and a fill width takes each from the same
    // buffer unit. For a fill read this means the last unit read is what stays in the buffer.
    UINT64 At = Address + (S.AddressMoves ? Index * S.Size : 0);
    UINT8 *Unit = Bytes + (S.BufferMoves ? Index * S.Size : 0);
    // Starting from zero matters for narrow units: memcpy sets just the low Size bytes, and the
    // rest must not carry stray data to the device.
    UINT64 Value = 0;
    if (Write) {
      // Copying through memcpy lets the caller's buffer have any alignment.
      std::memcpy(&Value, Unit, S.Size);
    }
    if (Io) {
      if (Write) {
        devices::PortWrite(static_cast<UINT16>(At), static_cast<unsigned>(S.Size), static_cast<UINT32>(Value));
      } else {
        Value = devices::PortRead(static_cast<UINT16>(At), static_cast<unsigned>(S.Size));
      }
    } else if (devices::MmioClaims(At)) {
      if (Write) {
        devices::MmioWrite(At, static_cast<unsigned>(S.Size), Value);
      } else {
        Value = devices::MmioRead(At, static_cast<unsigned>(S.Size));
      }
    } else if (Write) {
      std::memcpy(reinterpret_cast<void *>(At), &Value, S.Size);
    } else {
      std::memcpy(&Value, reinterpret_cast<const void *>(At), S.Size);
    }
    if (!Write) {
      std::memcpy(Unit, &Value, S.Size);
    }
  }
  return EFI_SUCCESS;
}

namespace {

EFI_STATUS Access(bool Io, bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                  VOID *Buffer) {
  return BusAccess(Io, Write, Width, Address, Count, Buffer);
}

EFI_STATUS ConfigAccess(UINT32 Segment, bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                        VOID *Buffer) {
  Stride S;
  if (Buffer == nullptr || !DecodeWidth(Width, S)) {
    return EFI_INVALID_PARAMETER;
  }
  // The address packs the register in bits 0-7, function in 8-15, device in 16-23 and bus in
  // 24-31. 0x001F0210 is bus 0, device 0x1F, function 2, register 0x10.
  UINT32 Bus = (Address >> 24) & 0xFF;
  UINT32 Device = (Address >> 16) & 0xFF;
  UINT32 Function = (Address >> 8) & 0xFF;
  // A non-zero upper half is the extended register and replaces the low byte: 0x00000100001F0000
  // selects register 0x100 of device 0x1F, function 0.
  UINT64 Register = Address >> 32 != 0 ? Address >> 32 : Address & 0xFF;
  UINT64 Limit = devices::PciHostBridgeDeviceId() == 0x29C0 ? 0x1000 : 0x100;
  UINT64 Last = 0;
  // Device and function were taken as full bytes, so values above 31 and 7 can arrive and are
  // refused here rather than cut down to another function. Checking Last keeps the whole run
  // inside the function's register space.
  if (Device >= 32 || Function >= 8 || !Span(Register, S, Count, Last) || Last >= Limit) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT16 At = static_cast<UINT16>(Register + (S.AddressMoves ? Index * S.Size : 0));
    UINT8 *Unit = Bytes + (S.BufferMoves ? Index * S.Size : 0);
    // The configuration bus is driven with at most 4 bytes at a time, so an 8-byte unit at
    // register 0x10 becomes two accesses, 0x10 and then 0x14. Smaller units make one pass with
    // Part equal to Size.
    for (UINTN Done = 0; Done < S.Size; Done += 4) {
      unsigned Part = S.Size < 4 ? static_cast<unsigned>(S.Size) : 4;
      UINT32 Value = 0;
      if (Write) {
        std::memcpy(&Value, Unit + Done, Part);
        devices::PciConfigWrite(Segment, static_cast<UINT8>(Bus), static_cast<UINT8>(Device),
                                static_cast<UINT8>(Function), static_cast<UINT16>(At + Done), Part, Value);
      } else {
        Value = devices::PciConfigRead(Segment, static_cast<UINT8>(Bus), static_cast<UINT8>(Device),
                                       static_cast<UINT8>(Function), static_cast<UINT16>(At + Done), Part);
        std::memcpy(Unit + Done, &Value, Part);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINTN Count, VOID *Buffer) {
  // This is not consulted for memory or I/O, so the same address gives the same target through
  // whichever bridge it is requested.
  return Access(false, false, Width, Address, Count, Buffer);
}
EFI_STATUS EFIAPI MemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                           UINT64 Address, UINTN Count, VOID *Buffer) {
  return Access(false, true, Width, Address, Count, Buffer);
}
EFI_STATUS EFIAPI IoRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                         UINT64 Address, UINTN Count, VOID *Buffer) {
  return Access(true, false, Width, Address, Count, Buffer);
}
EFI_STATUS EFIAPI IoWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINTN Count, VOID *Buffer) {
  return Access(true, true, Width, Address, Count, Buffer);
}
EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINTN Count, VOID *Buffer) {
  // Configuration space does depend on the bridge: the bus number is looked up in the segment that
  // installation stored in its protocol.
  return ConfigAccess(This->SegmentNumber, false, Width, Address, Count, Buffer);
}
EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                           UINT64 Address, UINTN Count, VOID *Buffer) {
  return ConfigAccess(This->SegmentNumber, true, Width, Address, Count, Buffer);
}

// Reads until (value & Mask) == Value or Delay (100 ns units) has passed.
EFI_STATUS Poll(bool Io, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINT64 Mask, UINT64 Value,
                UINT64 Delay, UINT64 *Result) {
  // FIFO and fill widths make no sense for a single polled value, so just the four plain ones
  // pass.
  if (Result == nullptr || static_cast<UINT32>(Width) > EfiPciWidthUint64) {
    return EFI_INVALID_PARAMETER;
  }
  // Waited counts in 100 ns units and one Stall(1) is a microsecond, hence the step of 10. The
  // register is read before the limit is tested, so a Delay of 0 still gets one read. A Delay of
  // 25 gives reads at 0, 10, 20 and 30 before the timeout, and Result then holds the last value.
  // Clearing Result for each read keeps the bytes above a narrow unit zero.
  for (UINT64 Waited = 0;; Waited += 10) {
    *Result = 0;
    EFI_STATUS Status = Access(Io, false, Width, Address, 1, Result);
    // An access error ends the poll at once, and a match returns the EFI_SUCCESS of the read.
    if (EFI_ERROR(Status) || (*Result & Mask) == Value) {
      return Status;
    }
    if (Waited >= Delay) {
      return EFI_TIMEOUT;
    }
    BootServices()->Stall(1);
  }
}

EFI_STATUS EFIAPI PollMem(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  return Poll(false, Width, Address, Mask, Value, Delay, Result);
}
EFI_STATUS EFIAPI PollIo(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                         UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  return Poll(true, Width, Address, Mask, Value, Delay, Result);
}

EFI_STATUS EFIAPI CopyMemory(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                             UINT64 DestAddress, UINT64 SrcAddress, UINTN Count) {
  if (static_cast<UINT32>(Width) > EfiPciWidthUint64) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = UINTN(1) << static_cast<UINT32>(Width);
  // When the destination lies above the source, copying starts at the end so that overlapping
  // units are read before they are overwritten. Moving three 4-byte units from 0x1000 to 0x1004
  // goes 0x1008, 0x1004, 0x1000; going upward would overwrite 0x1004 before it was read.
  bool Backwards = DestAddress > SrcAddress;
  for (UINTN Step = 0; Step < Count; Step++) {
    UINTN Index = Backwards ? Count - 1 - Step : Step;
    UINT64 Unit = 0;
    EFI_STATUS Status = Access(false, false, Width, SrcAddress + Index * Size, 1, &Unit);
    if (!EFI_ERROR(Status)) {
      Status = Access(false, true, Width, DestAddress + Index * Size, 1, &Unit);
    }
    // Units copied before a failure stay copied. A Count of 0 succeeds without either address
    // being checked.
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// The machine has no IOMMU: device addresses are host addresses.
EFI_STATUS EFIAPI Map(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation,
                      VOID *HostAddress, UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress,
                      VOID **Mapping) {
  // NumberOfBytes is left as it came, which tells the caller that the whole range was mapped. The
  // host address doubles as the mapping token, so the token is non-null as Unmap requires.
  if (static_cast<UINT32>(Operation) >= EfiPciOperationMaximum || HostAddress == nullptr ||
      NumberOfBytes == nullptr || DeviceAddress == nullptr || Mapping == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *DeviceAddress = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(HostAddress);
  *Mapping = HostAddress;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unmap(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID *Mapping) {
  // Map reserves nothing, so there is nothing to release.
  return Mapping == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type,
                                 EFI_MEMORY_TYPE MemoryType, UINTN Pages, VOID **HostAddress, UINT64 Attributes) {
  if (HostAddress == nullptr || (MemoryType != EfiBootServicesData && MemoryType != EfiRuntimeServicesData)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Type != AllocateAnyPages && Type != AllocateMaxAddress) {
    return EFI_UNSUPPORTED;
  }
  // Both accepted types are served the same way, with an inclusive ceiling of 0xFFFFFFFF, so the
  // pages lie below 4 GB. HostAddress is written just on success.
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
  EFI_STATUS Status = BootServices()->AllocatePages(AllocateMaxAddress, MemoryType, Pages, &Address);
  if (!EFI_ERROR(Status)) {
    *HostAddress = reinterpret_cast<VOID *>(Address);
  }
  return Status;
}

EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress) {
  return BootServices()->FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(HostAddress), Pages);
}

// There are no delayed writes to push out: BusAccess and ConfigAccess pass on each unit before
// they return.
EFI_STATUS EFIAPI Flush(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI GetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 *Supports, UINT64 *Attributes) {
  // Either pointer may be null when the caller wants one half, but not both.
  if (Supports == nullptr && Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Supports != nullptr) {
    *Supports = kSupportedAttributes;
  }
  if (Attributes != nullptr) {
    *Attributes = StateOf(This).Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 Attributes, UINT64 *ResourceBase,
                                UINT64 *ResourceLength) {
  if ((Attributes & ~kSupportedAttributes) != 0) {
    return EFI_UNSUPPORTED;
  }
  // The new value replaces the old set rather than adding to it, and a refused request leaves the
  // old set in place. The bits are recorded for GetAttributes and do not influence the accesses.
  StateOf(This).Attributes = Attributes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources) {
  if (Resources == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller gets the bridge's own list, not a copy, and must not free it.
  if (StateOf(This).ConfigurationUnsupported) {
    return EFI_UNSUPPORTED;
  }
  *Resources = &StateOf(This).Configuration;
  return EFI_SUCCESS;
}

}  // namespace

// The machine's root bridges (one with the defaults when it names none), on PciRoot(0),
// PciRoot(1), ...; *RootHandle is the first's.
EFI_STATUS InstallPciRootBridges(const MachineConfig &Config, std::vector<EFI_HANDLE> &Handles) {
  // This destroys the states of an earlier call, so protocols published by it must no longer be in
  // use.
  Bridges().clear();
  std::vector<RootBridgeConfig> Wanted = Config.RootBridges;
  if (Wanted.empty()) {
    Wanted.emplace_back();
  }
  for (UINT32 Index = 0; Index < Wanted.size(); Index++) {
    RootBridgeState &S = Bridges().emplace_back();
    // The initialisers follow the protocol's field order. ParentHandle starts as null because the
    // handle does not exist until the installation below.
    S.Protocol = {nullptr, PollMem, PollIo, {MemRead, MemWrite}, {IoRead, IoWrite}, {PciRead, PciWrite},
                  CopyMemory, Map, Unmap, AllocateBuffer, FreeBuffer, Flush, GetAttributes, SetAttributes,
                  Configuration, Wanted[Index].Segment};
    S.Configuration = ResourcesOf(Wanted[Index]);
    S.ConfigurationUnsupported = Wanted[Index].ConfigurationUnsupported;
    // PNP0A03 is the PCI root bridge ID, and the index as UID is what yields PciRoot(0),
    // PciRoot(1) and so on.
    ACPI_HID_DEVICE_PATH Root = {{}, EISA_PNP_ID(0x0A03), Index};
    EFI_HANDLE Handle = nullptr;
    EFI_STATUS Status = BootServices()->InstallMultipleProtocolInterfaces(
        &Handle, &gEfiDevicePathProtocolGuid, KeepPath(AppendNode(EndPath(), Root, ACPI_DEVICE_PATH, ACPI_DP)),
        &gEfiPciRootBridgeIoProtocolGuid, &S.Protocol, nullptr);
    // A failure ends the loop and leaves the bridges before it installed and listed in Handles.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    S.Protocol.ParentHandle = Handle;
    Handles.push_back(Handle);
  }
  return EFI_SUCCESS;
}

}  // namespace testbed::drivers

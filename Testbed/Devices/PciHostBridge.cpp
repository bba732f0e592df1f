// The PCI host bridge: configuration space of the chipset's functions through ports
// 0xCF8/0xCFC and, on host bridge 0x29C0, through the memory-mapped area; and the
// power-management function that places the PM timer.
#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include <Testbed/PciHostBridge.h>
#include <Testbed/PmTimer.h>

#include "DevicesInternal.h"

namespace testbed::devices {
namespace {

constexpr uint16_t kAddressPort = 0xCF8;
constexpr uint16_t kDataPort = 0xCFC;
constexpr uint16_t kVendorId = 0x8086;
constexpr uint16_t kPciExBarRegister = 0x60;  // 0x29C0, device 0:0.0: 64 bits at 0x60/0x64
constexpr uint16_t kRcbaRegister = 0xF0;      // 0x29C0, device 0:1F.0

// One function's configuration space. Reads return Bytes as they are; configuration writes change
// only the bits set in WriteMask, while model code such as Put16 stores past the mask.
struct PciFunction {
  std::array<uint8_t, 4096> Bytes{};
  std::array<uint8_t, 4096> WriteMask{};  // bits software may change
};

// Where a host bridge keeps its power-management block.
struct PmLayout {
  uint8_t Device, Function;
  uint16_t BaseRegister;
  // The clear low bits fix the block's alignment: 0xFFC0 gives 64 bytes, 0xFF80 gives 128.
  uint16_t BaseWritable;   // writable bits of the 16-bit base
  uint16_t EnableRegister;
  uint8_t EnableBit;
  // The base installed when the block starts out enabled; otherwise the register starts at base 0.
  uint16_t ProgrammedBase;
};

// Function 1:3 with its base at 0x40 and its enable bit in bit 0 of 0x80. The programmed base
// 0xB000 puts the timer at port 0xB008.
constexpr PmLayout kPm1237 = {1, 3, 0x40, 0xFFC0, 0x80, 0x01, 0xB000};
// Function 1F:0 with its base also at 0x40, but enabled by bit 7 of 0x44. The base 0x0600 puts the
// timer at port 0x608.
constexpr PmLayout kPm29C0 = {0x1F, 0, 0x40, 0xFF80, 0x44, 0x80, 0x0600};

// Everything Install replaces in one assignment when the bridge changes.
struct HostBridgeState {
  uint16_t DeviceId = 0x1237;
  // Null for a bridge without a power-management block, which then has no timer port.
  const PmLayout *Pm = &kPm1237;
  // The map owns the functions on the heap, so a reference to one stays valid while others are
  // added, but not once its own key is assigned again.
  std::map<uint32_t, std::unique_ptr<PciFunction>> Functions;  // by segment << 16 | bus << 8 | device << 3 | function
  uint32_t AddressRegister = 0;
  uint64_t EcamBase = 0, EcamSize = 0;  // the PCI Express window; size 0: not decoding
  PciAccessCounts Counts{};
};

HostBridgeState &State() {
  static HostBridgeState Instance;
  return Instance;
}

uint32_t Key(uint32_t Segment, uint32_t Bus, uint32_t Device, uint32_t Function) {
  // Fields are not masked, so callers must pass them in range. Device 0x1F, function 2 on bus 0
  // gives 0xFA.
  return (Segment << 16) | (Bus << 8) | (Device << 3) | Function;
}

PciFunction *Find(uint32_t Segment, uint32_t Bus, uint32_t Device, uint32_t Function) {
  auto It = State().Functions.find(Key(Segment, Bus, Device, Function));
  return It == State().Functions.end() ? nullptr : It->second.get();
}

// Stores little-endian and ignores WriteMask, which lets the model set read-only registers. It
// triggers none of the updates ConfigWrite makes.
void Put16(PciFunction &F, uint16_t Register, uint16_t Value) {
  F.Bytes[Register] = uint8_t(Value);
  F.Bytes[Register + 1] = uint8_t(Value >> 8);
}

// A function with its identity registers (read-only) and the rest of its space writable.
PciFunction &AddFunction(uint8_t Device, uint8_t Function, uint16_t DeviceId, uint32_t ClassCode, uint8_t HeaderType) {
  auto F = std::make_unique<PciFunction>();
  F->WriteMask.fill(0xFF);
  // Vendor, device, revision, class code and header type. The cache line size and latency timer at
  // 0x0C and 0x0D lie between them and stay writable.
  for (uint16_t Register : {0x00, 0x01, 0x02, 0x03, 0x08, 0x09, 0x0A, 0x0B, 0x0E}) {
    F->WriteMask[Register] = 0;
  }
  Put16(*F, 0x00, kVendorId);
  Put16(*F, 0x02, DeviceId);
  // The class code is stored lowest byte first: 0x060100 puts 0x00 at 0x09, 0x01 at 0x0A and 0x06
  // at 0x0B.
  F->Bytes[0x09] = uint8_t(ClassCode);
  F->Bytes[0x0A] = uint8_t(ClassCode >> 8);
  F->Bytes[0x0B] = uint8_t(ClassCode >> 16);
  F->Bytes[0x0E] = HeaderType;
  // Taken before the move, after which F is empty; the object itself does not move. An existing
  // function at the same address is replaced.
  PciFunction &Result = *F;
  State().Functions[Key(0, 0, Device, Function)] = std::move(F);
  return Result;
}

// The PM block's base register (bit 0 reads 1) and enable bit.
void AddPmRegisters(PciFunction &F, const PmLayout &Pm, bool Enabled) {
  for (unsigned Byte = 0; Byte < 4; Byte++) {
    // For 0xFFC0 the masks are 0xC0, 0xFF, 0, 0. Bit 0 is therefore read-only and keeps the 1 that
    // marks an I/O address.
    F.WriteMask[Pm.BaseRegister + Byte] = Byte < 2 ? uint8_t(Pm.BaseWritable >> (8 * Byte)) : 0;
  }
  F.WriteMask[Pm.EnableRegister] = Pm.EnableBit;
  Put16(F, Pm.BaseRegister, uint16_t((Enabled ? Pm.ProgrammedBase : 0) | 1));
  F.Bytes[Pm.EnableRegister] = Enabled ? Pm.EnableBit : 0;
}

// Works out the timer's port from the current register bytes, so it must run after each change to
// them, by ConfigWrite or by Install.
void UpdatePmTimer() {
  HostBridgeState &Bridge = State();
  if (Bridge.Pm == nullptr) {
    PlacePmTimer(0, false);
    return;
  }
  // Used without a null check: the layout's function has to be in the map before this is called.
  PciFunction *F = Find(0, 0, Bridge.Pm->Device, Bridge.Pm->Function);
  uint16_t Base = uint16_t(F->Bytes[Bridge.Pm->BaseRegister] | (F->Bytes[Bridge.Pm->BaseRegister + 1] << 8)) & ~1u;
  bool Enabled = (F->Bytes[Bridge.Pm->EnableRegister] & Bridge.Pm->EnableBit) != 0;
  // A base of 0 counts as unassigned, so setting the enable bit before the base does not place the
  // timer at port 8.
  PlacePmTimer(uint16_t(Base + 8), Enabled && Base != 0);
}

// Declared early because the calls form a circle: ConfigWrite updates the window, whose handlers
// call ConfigWrite.
void UpdatePciExpressWindow();

// The common read path for ports, the memory window and the public accessors.
uint32_t ConfigRead(uint32_t Segment, uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Register,
                    unsigned Width) {
  PciFunction *F = Find(Segment, Bus, Device, Function);
  if (F == nullptr || Register + Width > F->Bytes.size()) {
    // An absent function reads as all ones, which is how software scanning the bus finds no
    // device. Width 2 gives 0xFFFF; width 4 is handled apart because shifting a 32-bit value by 32
    // is undefined.
    return Width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * Width)) - 1);
  }
  uint32_t Value = 0;
  for (unsigned Byte = 0; Byte < Width; Byte++) {
    Value |= uint32_t(F->Bytes[Register + Byte]) << (8 * Byte);
  }
  return Value;
}

void ConfigWrite(uint32_t Segment, uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Register,
                 unsigned Width, uint32_t Value) {
  PciFunction *F = Find(Segment, Bus, Device, Function);
  if (F == nullptr || Register + Width > F->Bytes.size()) {
    return;
  }
  for (unsigned Byte = 0; Byte < Width; Byte++) {
    uint8_t Mask = F->WriteMask[Register + Byte];
    uint8_t &Stored = F->Bytes[Register + Byte];
    // Merges bit by bit: stored 0x01, mask 0xC0 and written 0xFF give 0xC1.
    Stored = uint8_t((Stored & ~Mask) | ((Value >> (8 * Byte)) & Mask));
  }
  const PmLayout *Pm = State().Pm;
  // Runs after the bytes are stored, since UpdatePmTimer reads them back. Any write to this
  // function re-places the timer, whichever register it hits.
  if (Pm != nullptr && Segment == 0 && Bus == 0 && Device == Pm->Device && Function == Pm->Function) {
    UpdatePmTimer();
  }
  // Tests whether the write overlaps bytes 0x60-0x67. Writing the 64-bit register in two halves
  // updates the window twice.
  if (State().DeviceId == 0x29C0 && Segment == 0 && Bus == 0 && Device == 0 && Function == 0 &&
      Register < kPciExBarRegister + 8 && Register + Width > kPciExBarRegister) {
    UpdatePciExpressWindow();
  }
}

// 0xCF8: the 32-bit configuration address (enable bit 31, bus 16-23, device 11-15, function 8-10,
// register 2-7); only 32-bit accesses reach it.
uint32_t AddressRead(uint16_t Port, unsigned Width) {
  return Port == kAddressPort && Width == 4 ? State().AddressRegister : 0xFFFFFFFFu;
}

void AddressWrite(uint16_t Port, unsigned Width, uint32_t Value) {
  if (Port == kAddressPort && Width == 4) {
    // Bits 0-1 are dropped because the byte within the register comes from the data port used.
    State().AddressRegister = Value & 0x80FFFFFCu;
  }
}

uint32_t DataRead(uint16_t Port, unsigned Width) {
  uint32_t Address = State().AddressRegister;
  // With the enable bit clear no configuration cycle takes place, and the access is not counted.
  if ((Address & 0x80000000u) == 0) {
    return 0xFFFFFFFFu;
  }
  State().Counts.Port++;
  // Address 0x8000F844 selects bus 0, device 0x1F, function 0, register 0x44; reading port 0xCFE
  // then adds 2 for 0x46. This path reaches segment 0 and the first 256 bytes only.
  return ConfigRead(0, (Address >> 16) & 0xFF, (Address >> 11) & 0x1F, (Address >> 8) & 7,
                    (Address & 0xFC) + (Port - kDataPort), Width);
}

void DataWrite(uint16_t Port, unsigned Width, uint32_t Value) {
  uint32_t Address = State().AddressRegister;
  if ((Address & 0x80000000u) == 0) {
    return;
  }
  State().Counts.Port++;
  ConfigWrite(0, (Address >> 16) & 0xFF, (Address >> 11) & 0x1F, (Address >> 8) & 7, (Address & 0xFC) + (Port - kDataPort),
              Width, Value);
}

// The memory-mapped area: base + bus << 20 | device << 15 | function << 12 | register.
uint64_t EcamRead(uint64_t Address, unsigned Width) {
  uint64_t Offset = Address - State().EcamBase;
  State().Counts.Ecam++;
  // ConfigRead returns at most 32 bits, so a 64-bit read is joined from two, the low half first.
  if (Width == 8) {
    return ConfigRead(0, Offset >> 20, (Offset >> 15) & 0x1F, (Offset >> 12) & 7, Offset & 0xFFF, 4) |
           (uint64_t(ConfigRead(0, Offset >> 20, (Offset >> 15) & 0x1F, (Offset >> 12) & 7, (Offset & 0xFFF) + 4, 4))
            << 32);
  }
  return ConfigRead(0, Offset >> 20, (Offset >> 15) & 0x1F, (Offset >> 12) & 7, Offset & 0xFFF, Width);
}

void EcamWrite(uint64_t Address, unsigned Width, uint64_t Value) {
  // Computed once, before any write: the first half of a 64-bit write may move the window itself,
  // and the second half must still go to the register beside it.
  uint64_t Offset = Address - State().EcamBase;
  State().Counts.Ecam++;
  // An 8-byte write runs as two 4-byte parts, Done being 0 and then 4; narrower ones take a single
  // pass.
  unsigned Part = Width == 8 ? 4 : Width;
  for (unsigned Done = 0; Done < Width; Done += Part) {
    ConfigWrite(0, Offset >> 20, (Offset >> 15) & 0x1F, (Offset >> 12) & 7, (Offset & 0xFFF) + Done, Part,
                uint32_t(Value >> (8 * Done)));
  }
}

// PCIEXBAR: bit 0 enables the window, bits 1-2 give its size (256, 128, 64 MiB), the base is
// aligned to that size within 36 address bits.
void UpdatePciExpressWindow() {
  HostBridgeState &Bridge = State();
  const uint64_t Value = uint64_t(ConfigRead(0, 0, 0, 0, kPciExBarRegister, 4)) |
                         uint64_t(ConfigRead(0, 0, 0, 0, kPciExBarRegister + 4, 4)) << 32;
  const unsigned SizeField = (Value >> 1) & 3;
  // Field 0 gives 256 MiB, 1 gives 128 and 2 gives 64. Field 3 gives size 0, so no window is
  // registered even with the enable bit set.
  const uint64_t Size = SizeField == 3 ? 0 : (256ull << 20) >> SizeField;
  // Address bits below the size are ignored: 0xE8000001 asks for 256 MiB and yields base
  // 0xE0000000, while 0xE8000003 asks for 128 MiB and keeps 0xE8000000.
  const uint64_t Base = Value & ((1ull << 36) - 1) & ~(Size - 1);
  // The old window must go while EcamBase still holds the address it was registered under.
  if (Bridge.EcamSize != 0) {
    UnregisterMmio(Bridge.EcamBase);
  }
  Bridge.EcamBase = Base;
  Bridge.EcamSize = (Value & 1) != 0 ? Size : 0;
  if (Bridge.EcamSize != 0) {
    RegisterMmio(Bridge.EcamBase, Bridge.EcamSize, MmioHandler{EcamRead, EcamWrite});
  }
}

void Put32(PciFunction &F, uint16_t Register, uint32_t Value) {
  Put16(F, Register, uint16_t(Value));
  Put16(F, Register + 2, uint16_t(Value >> 16));
}

void Install(uint16_t DeviceId, bool PmEnabled) {
  HostBridgeState &Bridge = State();
  // Done before the state is replaced, because the new state no longer knows the old window's
  // base.
  if (Bridge.EcamSize != 0) {
    UnregisterMmio(Bridge.EcamBase);
  }
  UnregisterMmio(kPciExpressBase);
  // Drops every function, including those added by AddPciFunction and AddPciFunctionImage, and
  // clears the access counts. Extra functions must therefore be added after the bridge is chosen.
  Bridge = HostBridgeState{};
  Bridge.DeviceId = DeviceId;
  PciFunction &HostBridge = AddFunction(0, 0, DeviceId, 0x060000, 0x00);
  if (DeviceId == 0x1237) {
    Bridge.Pm = &kPm1237;
    AddFunction(1, 0, 0x7000, 0x060100, 0x80);
    AddFunction(1, 1, 0x7010, 0x010180, 0x00);  // IDE controller: the volumes' disks
    AddFunction(1, 2, 0x7020, 0x0C0330, 0x00);  // USB host controller (XHCI)
    // With PmEnabled false the base and enable bit start clear, and the timer has no port until
    // software programs both.
    AddPmRegisters(AddFunction(1, 3, 0x7113, 0x068000, 0x00), kPm1237, PmEnabled);
  } else if (DeviceId == 0x29C0) {
    Bridge.Pm = &kPm29C0;
    AddFunction(0x1D, 0, 0x2934, 0x0C0330, 0x00);  // USB host controller (XHCI)
    PciFunction &Lpc = AddFunction(0x1F, 0, 0x2918, 0x060100, 0x80);
    AddPmRegisters(Lpc, kPm29C0, PmEnabled);
    if (PmEnabled) {
      // Bit 0 enables the window. The upper half at 0x64 remains 0 from the function's initial
      // state.
      Put32(HostBridge, kPciExBarRegister, uint32_t(kPciExpressBase) | 1);
      Put32(Lpc, kRcbaRegister, 0xFED1C001);
    }
    AddFunction(0x1F, 2, 0x2922, 0x010601, 0x00);  // AHCI controller: the volumes' disks
  } else {
    // Any other id gets a machine with the host bridge alone: no timer and none of the devices
    // below.
    Bridge.Pm = nullptr;
  }
  if (DeviceId == 0x1237 || DeviceId == 0x29C0) {
    AddFunction(2, 0, 0x1111, 0x030000, 0x00);  // VGA controller
    AddFunction(4, 0, 0x100E, 0x020000, 0x00);  // network controller (no driver binds it)
  }
  RegisterPorts(kAddressPort, 4, PortHandler{AddressRead, AddressWrite});
  RegisterPorts(kDataPort, 4, PortHandler{DataRead, DataWrite});
  if (DeviceId == 0x29C0) {
    // The registers above were stored directly, without ConfigWrite, so the window and the timer
    // have to be brought in line here, once the functions exist.
    UpdatePciExpressWindow();
  }
  UpdatePmTimer();
}

}  // namespace

void SetPciHostBridge(uint16_t DeviceId, bool PmEnabled) {
  // Install the other devices first, so that their first-use installation cannot undo this.
  internal::EnsureInstalled();
  Install(DeviceId, PmEnabled);
}

void AddPciFunction(uint8_t Device, uint8_t Function, uint16_t DeviceId, uint32_t ClassCode, uint8_t HeaderType) {
  internal::EnsureInstalled();
  // Adds to segment 0, bus 0, and replaces a function already at that address.
  AddFunction(Device, Function, DeviceId, ClassCode, HeaderType);
}

uint16_t PciHostBridgeDeviceId() {
  return State().DeviceId;
}

uint32_t PciConfigRead(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register, unsigned Width) {
  // The forms without a segment mean segment 0.
  return PciConfigRead(0, Bus, Device, Function, Register, Width);
}

void PciConfigWrite(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register, unsigned Width, uint32_t Value) {
  PciConfigWrite(0, Bus, Device, Function, Register, Width, Value);
}

uint32_t PciConfigRead(uint32_t Segment, uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register,
                       unsigned Width) {
  internal::EnsureInstalled();
  // Goes straight to the register bytes: CF8 is left alone and the access counts do not change, so
  // tests can look without disturbing what they measure.
  return ConfigRead(Segment, Bus, Device, Function, Register, Width);
}

void PciConfigWrite(uint32_t Segment, uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register,
                    unsigned Width, uint32_t Value) {
  internal::EnsureInstalled();
  ConfigWrite(Segment, Bus, Device, Function, Register, Width, Value);
}

void AddPciFunctionImage(uint32_t Segment, uint8_t Bus, uint8_t Device, uint8_t Function,
                         const std::vector<uint8_t> &Image) {
  internal::EnsureInstalled();
  // Unlike AddFunction, this starts with an all-zero WriteMask, so whatever is not opened below
  // stays read-only.
  auto F = std::make_unique<PciFunction>();
  // A short image is padded with zeros and a long one is cut at 4096 bytes.
  std::copy_n(Image.begin(), std::min(Image.size(), F->Bytes.size()), F->Bytes.begin());
  // Writable: command, cache line size, latency timer, interrupt line; for bridges the bus
  // numbers, windows and bridge control. The base address registers below.
  for (uint16_t Register : {0x04, 0x05, 0x0C, 0x0D, 0x3C}) {
    F->WriteMask[Register] = 0xFF;
  }
  // Bit 7 only marks a multi-function device; the lower bits give the layout, 0 for a device and 1
  // for a bridge.
  uint8_t HeaderType = F->Bytes[0x0E] & 0x7F;
  if (HeaderType == 1) {
    for (uint16_t Register = 0x18; Register < 0x30; Register++) {
      // 0x1E-0x1F is the secondary status register, which sits among the bridge windows but holds
      // no setting.
      F->WriteMask[Register] = Register == 0x1E || Register == 0x1F ? 0 : 0xFF;
    }
    F->WriteMask[0x3E] = F->WriteMask[0x3F] = 0xFF;
  }
  auto Get32 = [&](uint16_t Register) {
    return uint32_t(F->Bytes[Register]) | uint32_t(F->Bytes[Register + 1]) << 8 |
           uint32_t(F->Bytes[Register + 2]) << 16 | uint32_t(F->Bytes[Register + 3]) << 24;
  };
  auto SetMask32 = [&](uint16_t Register, uint32_t Mask) {
    for (unsigned Byte = 0; Byte < 4; Byte++) {
      F->WriteMask[Register + Byte] = uint8_t(Mask >> (8 * Byte));
    }
  };
  // Each implemented register decodes the size its address is aligned to: writing all ones
  // reads back the size mask, as on real hardware.
  uint16_t BarEnd = HeaderType == 0 ? 0x28 : HeaderType == 1 ? 0x18 : 0x10;
  // Layout 0 has six base registers, layout 1 has two, and for others the loop does not run. A
  // register holding no address keeps mask 0, so sizing it finds nothing.
  for (uint16_t Register = 0x10; Register < BarEnd; Register += 4) {
    uint32_t Low = Get32(Register);
    if ((Low & 1) != 0) {
      uint32_t Base = Low & ~3u;
      if (Base != 0) {
        // Base & (~Base + 1) isolates the lowest set bit, taken as the size. An I/O base of 0xC000
        // gives 0x4000 and the mask 0xFFFFC000.
        SetMask32(Register, ~((Base & (~Base + 1)) - 1) & ~3u);
      }
    } else if (((Low >> 1) & 3) == 2 && Register + 4 < BarEnd) {
      // A 64-bit memory register spans two slots, and the size may lie in the upper one. Low
      // 0x0000000C with high 0x00000080 has lowest bit 39, so the low mask is 0 and the high mask
      // 0xFFFFFF80.
      uint64_t Base = (uint64_t(Get32(Register + 4)) << 32 | Low) & ~0xFull;
      if (Base != 0) {
        uint64_t Mask = ~((Base & (~Base + 1)) - 1) & ~0xFull;
        SetMask32(Register, uint32_t(Mask));
        SetMask32(Register + 4, uint32_t(Mask >> 32));
      }
      // Skips the upper half, which would otherwise be taken for a register of its own.
      Register += 4;
    } else if ((Low & ~0xFu) != 0) {
      uint32_t Base = Low & ~0xFu;
      // For 32-bit memory, 0xFEB00000 has lowest bit 0x00100000 and gets the mask 0xFFF00000, 1
      // MiB. The four type bits stay read-only.
      SetMask32(Register, ~((Base & (~Base + 1)) - 1) & ~0xFu);
    }
  }
  uint16_t Rom = HeaderType == 0 ? 0x30 : HeaderType == 1 ? 0x38 : 0;
  if (Rom != 0 && (Get32(Rom) & ~0x7FFu) != 0) {
    uint32_t Base = Get32(Rom) & ~0x7FFu;
    // Bit 0, the ROM enable, is writable besides the address: 0xFEA00001 gives the mask
    // 0xFFE00001, a 2 MiB ROM.
    SetMask32(Rom, (~((Base & (~Base + 1)) - 1) & ~0x7FFu) | 1u);
  }
  State().Functions[Key(Segment, Bus, Device, Function)] = std::move(F);
}

PciAccessCounts PciAccesses() {
  return State().Counts;
}

// ResetDevices(): the default machine's host bridge, its power-management block as the early
// phase leaves it.
void InstallPciHostBridge() {
  // Leaves the timer decoding at port 0xB008 and no memory-mapped window.
  Install(0x1237, true);
}

}  // namespace testbed::devices

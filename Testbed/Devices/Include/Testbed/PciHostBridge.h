// The PCI host-bridge model: configuration space through ports 0xCF8/0xCFC (every host bridge)
// and through the memory-mapped area at 0x80000000 (256 MiB, host bridge 0x29C0 only), with the
// power-management function of the chosen host bridge. Host code.
//
// Functions present:
//   0x1237: 0:0.0 host bridge, 0:1.0 ISA bridge, 0:1.1 IDE controller (01 01 80), 0:1.2 USB
//           host (0C 03 00), 0:1.3 power management (base register 0x40, bits 15-6; enable
//           register 0x80, bit 0)
//   0x29C0: 0:0.0 host bridge, 0:0x1D.0 USB host (0C 03 00), 0:0x1F.0 LPC bridge
//           (power-management base register 0x40, bits 15-7; enable register 0x44, bit 7),
//           0:0x1F.2 AHCI controller (01 06 01)
//   both:   0:2.0 VGA controller (03 00 00), 0:4.0 network controller (02 00 00)
//   other:  0:0.0 host bridge only (an unknown chipset)
// AddPciFunction adds a function with an identity of its own (for example the SCSI controller
// that holds storage positions past the chipset controller's ports).
// Bit 0 of a base register always reads 1 (I/O space). The PM timer decodes at base + 8 while
// the enable bit is set (see Testbed/PmTimer.h). Absent functions read as all ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testbed::devices {

// Reinstalls the host bridge with that device id and its functions at power-on values, except
// that with PmEnabled the chipset is as the early phase leaves it: the power-management block
// programmed and enabled (base 0xB000 or 0x600) and, on 0x29C0, the PCI Express window
// (PCIEXBAR at 0:0.0 offsets 0x60/0x64) at 0x80000000 and enabled, and the root-complex
// register block (0:1F.0 offset 0xF0) at 0xFED1C000 and enabled. Without PmEnabled (the early
// phase's power-on) all of them are 0, and the window decodes only once PCIEXBAR enables it, at
// its base and size (bits 1-2: 256, 128 or 64 MiB). ResetDevices() installs 0x1237 with PmEnabled.
void SetPciHostBridge(uint16_t DeviceId, bool PmEnabled = true);
uint16_t PciHostBridgeDeviceId();

// Direct access to a function's configuration space, past both mechanisms (tests and set-up).
uint32_t PciConfigRead(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register, unsigned Width);
void PciConfigWrite(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register, unsigned Width, uint32_t Value);

// The same on a segment of its own: segment 0 is the one both mechanisms reach; the functions
// of other segments are reached only through this (by their root bridges).
uint32_t PciConfigRead(uint32_t Segment, uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register,
                       unsigned Width);
void PciConfigWrite(uint32_t Segment, uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register,
                    unsigned Width, uint32_t Value);

// Adds (or replaces) a function whose configuration space starts as Image (256 or 4096 bytes;
// the rest reads 0). Writable: the command register, cache line size, latency timer, interrupt
// line, a bridge's bus numbers, windows and control, and every base address register (and
// expansion ROM register) that holds an address, which decodes the size that address is
// aligned to, so that writing all ones reads back that size's mask.
void AddPciFunctionImage(uint32_t Segment, uint8_t Bus, uint8_t Device, uint8_t Function,
                         const std::vector<uint8_t> &Image);

// Adds (or replaces) function 0:Device.Function: vendor 0x8086, the device id, the 24-bit class
// code (base, sub-class, interface from high to low) and the header type; the rest writable.
void AddPciFunction(uint8_t Device, uint8_t Function, uint16_t DeviceId, uint32_t ClassCode, uint8_t HeaderType);

constexpr uint64_t kPciExpressBase = 0x80000000ull;
constexpr uint64_t kPciExpressSize = 0x10000000ull;

// How many configuration accesses each mechanism carried since the host bridge was installed.
struct PciAccessCounts {
  uint64_t Port;  // data-port accesses with the enable bit set
  uint64_t Ecam;
};
PciAccessCounts PciAccesses();

// The configuration accesses through either mechanism since the host bridge was installed, in
// order (the first kPciConfigLogLimit of them): what the firmware read or wrote, and when, as
// against other events a test notes by the log's length at the time. Value is what was read or
// written (the low 32 bits of a 64-bit access).
struct PciConfigAccess {
  bool Write;
  uint8_t Bus, Device, Function;
  uint16_t Register;
  uint8_t Width;
  uint32_t Value;
};
constexpr size_t kPciConfigLogLimit = 65536;
const std::vector<PciConfigAccess> &PciConfigLog();

}  // namespace testbed::devices

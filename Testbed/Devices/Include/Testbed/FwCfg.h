// The emulator's configuration interface: selector port 0x510 (16-bit item number), data port
// 0x511 (the selected item's next byte, 0 past its end), DMA address ports 0x514 (high) and 0x518
// (low), each a 32-bit big-endian write; the write of the low half starts the request. Host code.
//
// Items: 0 the signature "TOVI", 1 the revision (bit 1: DMA), 0x19 the file directory (a
// big-endian count, then 64-byte entries: big-endian size, big-endian item, reserved, 56-byte
// name), one item from 0x20 up for each file in the order the files were added, and any
// numbered item a test sets. DMA requests (16 bytes, big-endian Control, Length, Address) read
// (0x02), skip (0x04) and select (0x08, item in Control's high 16 bits); a write (0x10), a
// request outside the item space's rules or an injected fault sets the error bit (0x01),
// anything else clears Control. ResetDevices() installs the interface, present, with revision 3
// and no files; the testbed core adds MachineConfig::FwCfgItems as files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Testbed/MachineConfig.h>

namespace testbed::devices {

constexpr uint16_t kFwCfgFirstFileItem = 0x20;

// Absent: the ports are not decoded (they read as all ones).
void SetFwCfgPresent(bool Present);
void SetFwCfgSignature(uint32_t Signature);   // item 0, little-endian
void SetFwCfgRevision(uint32_t Revision);     // item 1, little-endian
void SetFwCfgItem(uint16_t Item, std::vector<uint8_t> Bytes);
// Adds a file at the next free item and lists it in the directory; returns its item.
uint16_t AddFwCfgFile(const std::string &Name, std::vector<uint8_t> Bytes);
// The machine description's items (value bytes, or a host file's contents), as files.
void AddFwCfgFiles(const std::vector<FwCfgItemConfig> &Items);
// The emulator's own items for a machine: item 5, the processor count (16 bits); the file
// "etc/e820" (RAM [0, 0xA0000), [1 MiB, LowRamTop) and [4 GiB, + HighRamBytes), 20-byte entries)
// and "etc/system-states" (6 bytes; bit 7 of byte 3 when S3 is offered), each unless the machine
// description already has a file of that name. The testbed core adds them after the machine's
// own files, whose items keep their numbers.
constexpr uint16_t kFwCfgProcessorCountItem = 5;
struct EmulatorMachine {
  uint16_t Processors = 1;
  uint64_t LowRamTop = 0, HighRamBytes = 0;
  bool S3 = false;
};
void AddEmulatorFwCfgItems(const EmulatorMachine &Machine);
// Replaces the directory item's bytes (malformed directories); AddFwCfgFile rebuilds it.
void SetFwCfgDirectoryBytes(std::vector<uint8_t> Bytes);
// The next Count DMA requests end with the error bit, after moving no data.
void FailNextFwCfgDma(unsigned Count = 1);

struct FwCfgCounters {
  uint64_t Selects;
  uint64_t DataReads;    // bytes read through port 0x511
  uint64_t DmaRequests;  // requests started
};
FwCfgCounters FwCfgAccesses();
uint16_t FwCfgSelectedItem();

}  // namespace testbed::devices

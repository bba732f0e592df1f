// What the platform module reads and programs at power-on: the CMOS memory sizes and the
// shutdown status, port 0x92, the emulator's processor count, memory map and sleep states, and
// the 0x29C0 host bridge's PCI Express window and root-complex register block.
#include <gtest/gtest.h>

#include <Testbed/Devices.h>
#include <Testbed/FwCfg.h>
#include <Testbed/PciHostBridge.h>

#include <cstring>
#include <vector>

namespace dev = testbed::devices;

namespace {

// Plays the part of the early platform code: it programs the machine through ports and MSRs and
// checks what the models answer. Small helpers wrap the index/data protocols of CMOS, the firmware
// configuration device and PCI configuration space, where a selecting write must come directly
// before the data access. The tests first describe a machine through host-side setters, then read
// it back as software would. Each test starts from reset devices.
uint8_t Cmos(uint8_t Index) {
  dev::PortWrite(0x70, 1, Index);
  return static_cast<uint8_t>(dev::PortRead(0x71, 1));
}

// Selecting an item starts it again at its first byte, and each read of 0x511 moves on by one. The
// 64 bytes read are a fixed amount, enough for the largest item used here, a 60-byte memory map.
std::vector<uint8_t> Item(uint16_t Number) {
  dev::PortWrite(0x510, 2, Number);
  std::vector<uint8_t> Bytes;
  for (int Index = 0; Index < 64; Index++) {
    Bytes.push_back(static_cast<uint8_t>(dev::PortRead(0x511, 1)));
  }
  return Bytes;
}

// The item of a file, from the directory (big-endian count, then 64-byte entries).
uint16_t FileItem(const char *Name, uint32_t &Size) {
  dev::PortWrite(0x510, 2, 0x19);
  uint8_t Count[4];
  for (uint8_t &Byte : Count) {
    Byte = static_cast<uint8_t>(dev::PortRead(0x511, 1));
  }
  // Only the low 16 bits of the big-endian count are used. Every entry is read in full, even when
  // it does not match, because the data port is sequential and the next entry follows directly.
  for (uint32_t Entry = 0; Entry < (uint32_t(Count[2]) << 8 | Count[3]); Entry++) {
    uint8_t Bytes[64];
    for (uint8_t &Byte : Bytes) {
      Byte = static_cast<uint8_t>(dev::PortRead(0x511, 1));
    }
    // An entry holds the size in bytes 0-3 and the item number in bytes 4-5, both big-endian, and
    // the name from byte 8.
    if (std::strncmp(reinterpret_cast<const char *>(Bytes + 8), Name, 56) == 0) {
      Size = uint32_t(Bytes[0]) << 24 | uint32_t(Bytes[1]) << 16 | uint32_t(Bytes[2]) << 8 | Bytes[3];
      return static_cast<uint16_t>(Bytes[4] << 8 | Bytes[5]);
    }
  }
  // No such file; Size keeps its old value, so callers check the returned number first.
  return 0;
}

// Reaches bus 0 only. Device 0x1F, function 0, register 0xF0 gives the address 0x8000F8F0.
// Register has to be a multiple of 4, since the whole dword is read at 0xCFC.
uint32_t CfgRead(uint8_t Device, uint8_t Function, uint8_t Register) {
  dev::PortWrite(0xCF8, 4, 0x80000000u | Device << 11 | Function << 8 | Register);
  return dev::PortRead(0xCFC, 4);
}

void CfgWrite(uint8_t Device, uint8_t Function, uint8_t Register, uint32_t Value) {
  dev::PortWrite(0xCF8, 4, 0x80000000u | Device << 11 | Function << 8 | Register);
  dev::PortWrite(0xCFC, 4, Value);
}

class PlatformModel : public ::testing::Test {
 protected:
  void SetUp() override { dev::ResetDevices(); }
};

TEST_F(PlatformModel, CmosHoldsTheMemorySizes) {
  struct Case {
    uint64_t Low, High;
    uint8_t R34, R35, R5B, R5C, R5D;
  } const Cases[] = {
      {0x80000000, 0, 0x00, 0x7F, 0, 0, 0},
      {0x90000000, 0, 0x00, 0x8F, 0, 0, 0},
      {512ull << 20, 0, 0x00, 0x1F, 0, 0, 0},
      {0xB0000000, 0x150000000, 0x00, 0xAF, 0x00, 0x50, 0x01},
      {8ull << 20, 0x10000, 0, 0, 0x01, 0, 0},
  };
  // Registers 0x34 and 0x35 hold the memory above 16 MiB in 64 KiB units: 0x80000000 less
  // 0x1000000 is 0x7F00 units, so 0x00 and 0x7F. With 8 MiB the result is 0 instead of wrapping
  // around. Registers 0x5B to 0x5D hold the memory above 4 GiB in the same units: 0x150000000 is
  // 0x015000, low byte first.
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Low);
    dev::SetCmosMemorySizes(C.Low, C.High);
    EXPECT_EQ(Cmos(0x34), C.R34);
    EXPECT_EQ(Cmos(0x35), C.R35);
    EXPECT_EQ(Cmos(0x5B), C.R5B);
    EXPECT_EQ(Cmos(0x5C), C.R5C);
    EXPECT_EQ(Cmos(0x5D), C.R5D);
  }
  dev::SetCmosByte(0x0F, 0xFE);
  EXPECT_EQ(Cmos(0x0F), 0xFE);
  dev::PortWrite(0x70, 1, 0x0F);
  dev::PortWrite(0x71, 1, 0);
  EXPECT_EQ(dev::CmosByte(0x0F), 0);
}

TEST_F(PlatformModel, SystemControlPortGatesA20) {
  EXPECT_EQ(dev::PortRead(0x92, 1), 0u);
  dev::PortWrite(0x92, 1, dev::PortRead(0x92, 1) | 2);
  EXPECT_EQ(dev::SystemControlPortA(), 2);
  EXPECT_EQ(dev::FastResetCount(), 0u);
  // Bit 0 is counted as a reset but not stored, so the port reads 2 afterwards.
  dev::PortWrite(0x92, 1, 3);
  EXPECT_EQ(dev::FastResetCount(), 1u);
  EXPECT_EQ(dev::PortRead(0x92, 1), 2u);
}

TEST_F(PlatformModel, EmulatorItemsDescribeTheMachine) {
  // Added before the emulator's items, so it takes the first file number.
  dev::AddFwCfgFile("etc/boot-menu-wait", {5, 0});
  dev::EmulatorMachine Machine;
  // A count above 255 shows that both bytes are used, low byte first.
  Machine.Processors = 0x123;
  Machine.LowRamTop = 0x80000000;
  Machine.HighRamBytes = 0x40000000;
  Machine.S3 = true;
  dev::AddEmulatorFwCfgItems(Machine);
  std::vector<uint8_t> Count = Item(dev::kFwCfgProcessorCountItem);
  EXPECT_EQ(Count[0], 0x23);
  EXPECT_EQ(Count[1], 0x01);
  EXPECT_EQ(Count[2], 0);
  uint32_t Size = 0;
  EXPECT_EQ(FileItem("etc/boot-menu-wait", Size), dev::kFwCfgFirstFileItem);  // the machine's own first
  const uint16_t E820 = FileItem("etc/e820", Size);
  ASSERT_NE(E820, 0);
  ASSERT_EQ(Size, 60u);
  std::vector<uint8_t> Map = Item(E820);
  // Base, length and type 1 for RAM. The range from 0xA0000 to 1 MiB is left out, so the second
  // entry is 0x80000000 - 0x100000 = 0x7FF00000 long.
  const uint64_t Expected[3][3] = {{0, 0xA0000, 1}, {0x100000, 0x7FF00000, 1}, {1ull << 32, 0x40000000, 1}};
  for (unsigned Entry = 0; Entry < 3; Entry++) {
    uint64_t Base, Length;
    uint32_t Type;
    // Entries are 20 bytes, so the second starts at offset 20 and its 64-bit fields are not
    // aligned; hence the copies.
    std::memcpy(&Base, &Map[20 * Entry], 8);
    std::memcpy(&Length, &Map[20 * Entry + 8], 8);
    std::memcpy(&Type, &Map[20 * Entry + 16], 4);
    EXPECT_EQ(Base, Expected[Entry][0]) << Entry;
    EXPECT_EQ(Length, Expected[Entry][1]) << Entry;
    EXPECT_EQ(Type, Expected[Entry][2]) << Entry;
  }
  const uint16_t States = FileItem("etc/system-states", Size);
  ASSERT_EQ(Size, 6u);
  // Byte 3 stands for S3, and its bit 7 marks the state as supported.
  EXPECT_EQ(Item(States)[3] & 0x80, 0x80);
  // A machine whose description brings its own map keeps it.
  dev::ResetDevices();
  dev::AddFwCfgFile("etc/e820", {1, 2, 3});
  dev::AddEmulatorFwCfgItems(Machine);
  EXPECT_EQ(FileItem("etc/e820", Size), dev::kFwCfgFirstFileItem);
  EXPECT_EQ(Size, 3u);
}

TEST_F(PlatformModel, PciExpressWindowDecodesOnceEnabled) {
  dev::SetPciHostBridge(0x29C0, false);
  EXPECT_EQ(CfgRead(0, 0, 0x60), 0u);
  EXPECT_EQ(CfgRead(0x1F, 0, 0xF0), 0u);
  EXPECT_FALSE(dev::MmioClaims(0x80000000));
  // The platform module's sequence: the root-complex block, then 0, 0, and the enabled window.
  CfgWrite(0x1F, 0, 0xF0, 0xFED1C001);
  // The low half is cleared first, so the window stays disabled while the high half of its base
  // changes.
  CfgWrite(0, 0, 0x60, 0);
  CfgWrite(0, 0, 0x64, 0);
  EXPECT_FALSE(dev::MmioClaims(0x80000000));
  // Bit 0 enables the window, and size bits 1-2 at 0 mean 256 MiB, ending at 0x8FFFFFFF.
  CfgWrite(0, 0, 0x60, 0x80000001);
  ASSERT_TRUE(dev::MmioClaims(0x80000000));
  EXPECT_TRUE(dev::MmioClaims(0x8FFFFFFF));
  EXPECT_FALSE(dev::MmioClaims(0x90000000));
  // Each device takes 32 KiB of the window, so device 0x1F starts at 0x800F8000. Its first dword
  // has the vendor in the low half and the device in the high half.
  EXPECT_EQ(dev::MmioRead(0x80000000 + (0x1Full << 15), 4), 0x29188086u);
  EXPECT_EQ(CfgRead(0x1F, 0, 0xF0), 0xFED1C001u);
  // Moved and shrunk to 64 MiB, then off.
  CfgWrite(0, 0, 0x60, 0xE0000005);
  EXPECT_FALSE(dev::MmioClaims(0x80000000));
  EXPECT_TRUE(dev::MmioClaims(0xE3FFFFFF));
  EXPECT_FALSE(dev::MmioClaims(0xE4000000));
  // The same base and size with only the enable bit cleared.
  CfgWrite(0, 0, 0x60, 0xE0000004);
  EXPECT_FALSE(dev::MmioClaims(0xE0000000));
  // As the early phase leaves it (the DXE machines' default).
  dev::SetPciHostBridge(0x29C0);
  EXPECT_EQ(CfgRead(0, 0, 0x60), 0x80000001u);
  EXPECT_EQ(CfgRead(0x1F, 0, 0xF0), 0xFED1C001u);
  EXPECT_TRUE(dev::MmioClaims(0x80000000));
  dev::SetPciHostBridge(0x1237);
  EXPECT_FALSE(dev::MmioClaims(0x80000000));
}

TEST_F(PlatformModel, HypervisorLeavesAndTheRegistrationMsr) {
  dev::VyrHypervisor Vyr;
  Vyr.Leaf = 0x40000100;
  Vyr.Major = 4;
  Vyr.Minor = 11;
  Vyr.HypercallPages = 3;
  Vyr.HypercallMsr = 0x40000000;
  dev::SetVyrHypervisor(Vyr);
  dev::CpuidResult Signature = dev::Cpuid(0x40000100, 0);
  char Text[13] = {};
  std::memcpy(Text, &Signature.Ebx, 4);
  std::memcpy(Text + 4, &Signature.Ecx, 4);
  std::memcpy(Text + 8, &Signature.Edx, 4);
  EXPECT_STREQ(Text, "VyrVMMVyrVMM");
  // The major version is in the upper half and the minor in the lower: 4 << 16 | 11 is 0x4000B.
  EXPECT_EQ(dev::Cpuid(0x40000101, 0).Eax, 0x4000Bu);
  EXPECT_EQ(dev::Cpuid(0x40000102, 0).Eax, 3u);
  EXPECT_EQ(dev::Cpuid(0x40000102, 0).Ebx, 0x40000000u);
  for (uint64_t Page = 0; Page < 3; Page++) {
    // Each value is a page address with the page number in its low bits, so page 2 writes
    // 0x7F002002.
    dev::WriteMsr(0x40000000, 0x7F000000 + Page * 0x1000 + Page);
  }
  // A write to another MSR must not appear in the list checked next.
  dev::WriteMsr(0x3A, 1);
  EXPECT_EQ(dev::VyrHypercallMsrWrites(), (std::vector<uint64_t>{0x7F000000, 0x7F001001, 0x7F002002}));
  dev::ResetProcessor();
  EXPECT_TRUE(dev::VyrHypercallMsrWrites().empty());
}

}  // namespace

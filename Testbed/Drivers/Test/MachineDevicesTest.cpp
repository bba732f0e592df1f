// What the machine description adds to the fixture: CPU I/O, root bridges of several segments
// and bus ranges, functions from `lspci -x` dumps whose base address registers size themselves,
// memory-map descriptors outside the arena and configuration tables.
#include <cstring>
#include <fstream>

#include <IndustryStandard/Acpi.h>
#include <Protocol/CpuIo2.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Testbed/MachineConfig.h>

#include "FixtureSupport.h"

namespace {

// Builds machines from a description that each test edits first, then checks what they publish
// through boot services. SetUp fills in the shared defaults and creates nothing, so a test changes
// Config, calls Create, and only then uses Bs, which is null until that point. One test calls
// Create a second time with a changed Config, and Bs is fetched anew from the machine that
// results. RootBridges is the lookup for the segment test, where entries are told apart by their
// position.
class MachineDevices : public testing::Test {
 protected:
  testbed::MachineConfig Config;
  EFI_BOOT_SERVICES *Bs = nullptr;
  void SetUp() override {
    Config.MemoryBytes = 64ull << 20;
    Config.DriverModel = true;
    Config.VirtualClock = true;
  }
  // This is a separate void method because ASSERT_EQ returns from the enclosing function on
  // failure. Bs is fetched after every creation so that a test with two machines asks the current
  // one.
  void Create() {
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    Bs = testbed::BootServices();
  }
  // The result keeps the order of the handle buffer, which the segment test relies on when it
  // takes index 0 as segment 0. A failed lookup gives an empty vector, so callers assert the size
  // before indexing. The buffer comes from pool and is freed here; the interfaces are not owned by
  // the caller.
  std::vector<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *> RootBridges() {
    std::vector<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *> Result;
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (Bs->LocateHandleBuffer(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, nullptr, &Count, &Handles) == 0) {
      for (UINTN Index = 0; Index < Count; Index++) {
        VOID *Io = nullptr;
        Bs->HandleProtocol(Handles[Index], &gEfiPciRootBridgeIoProtocolGuid, &Io);
        Result.push_back(static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(Io));
      }
      Bs->FreePool(Handles);
    }
    return Result;
  }
};

TEST_F(MachineDevices, CpuIoReachesPortsAndMemory) {
  Create();
  EFI_CPU_IO2_PROTOCOL *CpuIo = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiCpuIo2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&CpuIo)), EFI_SUCCESS);
  // Configuration mechanism 1: bit 31 enables the access, and zero in the other bits selects bus
  // 0, device 0, function 0, register 0. The data then appears at 0xCFC.
  UINT32 Address = 0x80000000;
  ASSERT_EQ(CpuIo->Io.Write(CpuIo, EfiCpuIoWidthUint32, 0xCF8, 1, &Address), EFI_SUCCESS);
  UINT16 Ids[2] = {};
  // A plain width advances the port with the buffer, so the two reads hit 0xCFC and 0xCFE: first
  // the vendor ID, then the device ID.
  ASSERT_EQ(CpuIo->Io.Read(CpuIo, EfiCpuIoWidthUint16, 0xCFC, 2, Ids), EFI_SUCCESS);
  EXPECT_EQ(Ids[0], 0x8086);
  EXPECT_EQ(Ids[1], 0x1237);
  EFI_PHYSICAL_ADDRESS Page = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page), EFI_SUCCESS);
  UINT64 Fill = 0x1122334455667788ull;
  // A fill width repeats the one buffer value while the address advances. Count 4 writes Page + 0,
  // 8, 16 and 24, and index 3 below is the last of them.
  ASSERT_EQ(CpuIo->Mem.Write(CpuIo, EfiCpuIoWidthFillUint64, Page, 4, &Fill), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<UINT64 *>(Page)[3], Fill);
  UINT8 Bytes[3] = {};
  ASSERT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint8, Page, 3, Bytes), EFI_SUCCESS);
  // Little-endian order puts 88 77 66 in the first three bytes, so byte 2 is 0x66.
  EXPECT_EQ(Bytes[2], 0x66);
  UINT64 Value = 0;
  // Three refusals: a width outside the enumeration, a 64-bit port access, which x86 I/O does not
  // have, and a memory address with nothing mapped behind it.
  EXPECT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthMaximum, Page, 1, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CpuIo->Io.Read(CpuIo, EfiCpuIoWidthUint64, 0x80, 1, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint32, 0xFED00000, 1, &Value), EFI_INVALID_PARAMETER);
  Bs->FreePages(Page, 1);
  // The second machine differs in this flag alone, so the missing protocol can be put down to it.
  Config.CpuIo = false;
  Create();
  EXPECT_EQ(Bs->LocateProtocol(&gEfiCpuIo2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&CpuIo)), EFI_NOT_FOUND);
}

TEST_F(MachineDevices, RootBridgesOfTheirOwnSegmentsAndRanges) {
  std::string Dump = testing::TempDir() + "machine-devices.lspci";
  // A memory BAR at 0xFE000000 (decodes 32 MiB by its alignment), a 64-bit one at 0x1_0000_4000,
  // an I/O BAR at 0xC040, an expansion ROM at 0xFEB80000.
  std::ofstream(Dump) << "01:00.0 Ethernet controller: test\n"
                         "00: f4 1a 00 10 07 01 10 00 00 00 00 02 00 00 00 00\n"
                         "10: 00 00 00 fe 0c 40 00 00 01 00 00 00 41 c0 00 00\n"
                         "20: 00 00 00 00 00 00 00 00 00 00 00 00 f4 1a 01 00\n"
                         "30: 00 00 b8 fe 40 00 00 00 00 00 00 00 0b 01 00 00\n";
  // Segment 0 with buses 0 to 0x1F; the upper limit comes back as AddrRangeMax below.
  Config.RootBridges.push_back({0, 0, 0x1F});
  Config.RootBridges.push_back({1});
  Config.RootBridges.back().ConfigurationUnsupported = true;
  // Segment 1, bus 1, device 0, function 0, matching the 01:00.0 of the dump. Only Roots[1] may
  // find it.
  Config.PciFunctions.push_back({1, 1, 0, 0, Dump});
  Create();
  std::vector<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *> Roots = RootBridges();
  ASSERT_EQ(Roots.size(), 2u);
  EXPECT_EQ(Roots[0]->SegmentNumber, 0u);
  EXPECT_EQ(Roots[1]->SegmentNumber, 1u);
  VOID *Resources = nullptr;
  ASSERT_EQ(Roots[0]->Configuration(Roots[0], &Resources), EFI_SUCCESS);
  auto *Buses = static_cast<EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *>(Resources);
  EXPECT_EQ(Buses->AddrRangeMax, 0x1Fu);
  EXPECT_EQ(Roots[1]->Configuration(Roots[1], &Resources), EFI_UNSUPPORTED);

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Io = Roots[1];
  UINT32 Ids = 0;
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciWidthUint32, EFI_PCI_ADDRESS(1, 0, 0, 0), 1, &Ids), EFI_SUCCESS);
  // The dump's first bytes f4 1a 00 10, read as a little-endian dword: device 0x1000 above vendor
  // 0x1AF4.
  EXPECT_EQ(Ids, 0x10001AF4u);
  ASSERT_EQ(Roots[0]->Pci.Read(Roots[0], EfiPciWidthUint32, EFI_PCI_ADDRESS(1, 0, 0, 0), 1, &Ids), EFI_SUCCESS);
  EXPECT_EQ(Ids, 0xFFFFFFFFu);  // segment 0 has no bus 1 function
  // Sizing: all ones written, the size mask read back, the register restored.
  struct Case {
    UINT8 Register;
    // Mask is what reads back after all ones. The size is the lowest set address bit: 0xFE000000
    // gives 0x02000000, and 0xC040 gives 0x40, hence 0xFFFFFFC0 plus the I/O flag. The 64-bit
    // address 0x1_0000_4000 gives 16 KiB, so its low half reads 0xFFFFC00C and its high half all
    // ones. An unused register stays 0.
    UINT32 Original, Mask;
  } const Cases[] = {{0x10, 0xFE000000, 0xFE000000}, {0x14, 0x0000400C, 0xFFFFC00C}, {0x18, 0x00000001, 0xFFFFFFFF},
                     {0x1C, 0x0000C041, 0xFFFFFFC1}, {0x20, 0, 0},                   {0x30, 0xFEB80000, 0xFFF80001}};
  for (const Case &C : Cases) {
    UINT64 Address = EFI_PCI_ADDRESS(1, 0, 0, C.Register);
    UINT32 Value = 0xFFFFFFFF;
    ASSERT_EQ(Io->Pci.Write(Io, EfiPciWidthUint32, Address, 1, &Value), EFI_SUCCESS);
    ASSERT_EQ(Io->Pci.Read(Io, EfiPciWidthUint32, Address, 1, &Value), EFI_SUCCESS);
    // A base address register keeps its low flag bits, while the expansion ROM at 0x30 keeps the
    // enable bit just written. For 0x30 that is 0xFFF80000 for 512 KiB, plus 1.
    EXPECT_EQ(Value, C.Mask | (C.Original & (C.Register == 0x30 ? 0 : 0xF)) | (C.Register == 0x30 ? 1 : 0))
        << std::hex << unsigned(C.Register);
    Value = C.Original;
    Io->Pci.Write(Io, EfiPciWidthUint32, Address, 1, &Value);
  }
}

TEST_F(MachineDevices, MemoryMapDescriptorsAndConfigurationTables) {
  // 16 pages at 8 GiB, far above the 64 MiB of machine memory. The type lies in the range UEFI
  // leaves to OS loaders, so it must pass through unchanged.
  Config.MemoryDescriptors.push_back({0x80000000u, 0x200000000ull, 0x10, 0xF});
  Config.ConfigurationTables.push_back("EB9D2D31-2D88-11D3-9A16-0090273FC14D");
  Create();
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  // The call with no room is expected to fail and report the needed size. The vector is then
  // allocated on the host heap, not from the machine's pool, so the map does not grow in between.
  ASSERT_EQ(Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> Map(Size);
  ASSERT_EQ(Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize,
                             &Version),
            EFI_SUCCESS);
  // Step back by the reported DescriptorSize, not by sizeof, because firmware may use a larger
  // stride. The configured descriptor is expected at the end of the map.
  auto *Last = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data() + Size - DescriptorSize);
  EXPECT_EQ(Last->Type, 0x80000000u);
  EXPECT_EQ(Last->PhysicalStart, 0x200000000ull);
  EXPECT_EQ(Last->NumberOfPages, 0x10u);
  EFI_SYSTEM_TABLE *St = testbed::SystemTable();
  // The same GUID as the text above in binary form: the first three groups are integers, the last
  // two are plain bytes in written order.
  EFI_GUID Smbios = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
  bool Found = false;
  for (UINTN Index = 0; Index < St->NumberOfTableEntries; Index++) {
    Found = Found || std::memcmp(&St->ConfigurationTable[Index].VendorGuid, &Smbios, sizeof(Smbios)) == 0;
  }
  EXPECT_TRUE(Found);
}

}  // namespace

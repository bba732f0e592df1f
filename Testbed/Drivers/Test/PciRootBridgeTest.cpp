// The root bridge's accesses: configuration space of the model's functions, the refusals that
// keep a bad request from faulting, its resources, and PCI I/O of a child over it.
#include <IndustryStandard/Acpi.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

#include "FixtureSupport.h"

namespace {

using namespace fixturetest;

// Exercises the single root bridge of the fixture's default machine directly, then compares it
// with the PCI I/O children above it. SetUp builds the machine through the base fixture, requires
// exactly one root bridge handle and keeps its interface in Io. The tests go through Io for
// configuration space, ports, memory and resource descriptors, and use Bs where they need a page
// or other handles.
class RootBridge : public FixtureTest {
 protected:
  void SetUp() override {
    // The base call must come first: it creates the machine and sets the Bs that HandlesWith uses.
    FixtureTest::SetUp();
    std::vector<EFI_HANDLE> Roots = HandlesWith(gEfiPciRootBridgeIoProtocolGuid);
    ASSERT_EQ(Roots.size(), 1u);
    Io = Protocol<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>(Roots[0], gEfiPciRootBridgeIoProtocolGuid);
  }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Io = nullptr;
};

TEST_F(RootBridge, ReadsTheFunctionsConfigurationSpace) {
  UINT32 Ids = 0;
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 1, 1, 0), 1, &Ids), EFI_SUCCESS);
  EXPECT_EQ(Ids, 0x70108086u);
  UINT8 Class[3] = {};
  // Three bytes from register 9 are the programming interface, the subclass and the base class.
  // Class[2] is therefore register 0x0B, where 0x03 means a display controller.
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciWidthUint8, EFI_PCI_ADDRESS(0, 2, 0, 9), 3, Class), EFI_SUCCESS);
  EXPECT_EQ(Class[2], 0x03);
  UINT64 Both = 0;
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciWidthUint64, EFI_PCI_ADDRESS(0, 0, 0, 0), 1, &Both), EFI_SUCCESS);
  // The upper half holds the command and status registers, so only the ID dword is compared. Its
  // 0x1237 is the fixture's HostBridge default.
  EXPECT_EQ(Both & 0xFFFFFFFF, 0x12378086u);
  UINT16 Absent = 0;
  // A function that does not exist is no error: the read succeeds and returns all ones, as on a
  // real bus.
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciWidthUint16, EFI_PCI_ADDRESS(0, 9, 0, 0), 1, &Absent), EFI_SUCCESS);
  EXPECT_EQ(Absent, 0xFFFF);
  // A FIFO read stays on one register.
  UINT16 Vendor[2] = {};
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciWidthFifoUint16, EFI_PCI_ADDRESS(0, 0, 0, 0), 2, Vendor), EFI_SUCCESS);
  // With a plain 16-bit width the second element would be the device ID, 0x1237; here it is the
  // vendor ID again.
  EXPECT_EQ(Vendor[1], 0x8086);
}

TEST_F(RootBridge, RefusesWhatMapsToNothing) {
  UINT32 Value = 0;
  struct Case {
    const char *What;
    // Status is filled by the call inside each initializer, so the accesses have all run before
    // the loop, which only compares. The edge cases by number: 0xFC plus two dwords ends at 0x104,
    // past 0x100; ~0 - 1 plus 4 bytes wraps around zero; port 0xFFFE plus 4 bytes runs past
    // 0xFFFF.
    EFI_STATUS Status;
  } const Cases[] = {
      {"width", Io->Pci.Read(Io, EfiPciWidthMaximum, EFI_PCI_ADDRESS(0, 0, 0, 0), 1, &Value)},
      {"device 32", Io->Pci.Read(Io, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 32, 0, 0), 1, &Value)},
      {"function 8", Io->Pci.Read(Io, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 0, 8, 0), 1, &Value)},
      {"extended register without the memory-mapped area",
       Io->Pci.Read(Io, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 0, 0, 0) | (0x100ull << 32), 1, &Value)},
      {"past the register space", Io->Pci.Read(Io, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 0, 0, 0xFC), 2, &Value)},
      {"no buffer", Io->Pci.Read(Io, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 0, 0, 0), 1, nullptr)},
      {"unmapped memory", Io->Mem.Read(Io, EfiPciWidthUint32, 0xFED00000, 1, &Value)},
      {"wrapping memory", Io->Mem.Read(Io, EfiPciWidthUint32, ~0ull - 1, 1, &Value)},
      {"port past 0xFFFF", Io->Io.Read(Io, EfiPciWidthUint32, 0xFFFE, 1, &Value)},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Status, EFI_INVALID_PARAMETER) << C.What;
  }
}

TEST_F(RootBridge, PortsAndMemoryReachTheMachine) {
  // CMOS is reached by index and data: the register number goes to port 0x70 before port 0x71 is
  // read. Only the statuses are checked, not the value.
  UINT8 Cmos = 0x0A;
  ASSERT_EQ(Io->Io.Write(Io, EfiPciWidthUint8, 0x70, 1, &Cmos), EFI_SUCCESS);
  UINT8 StatusA = 0;
  ASSERT_EQ(Io->Io.Read(Io, EfiPciWidthUint8, 0x71, 1, &StatusA), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Page = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page), EFI_SUCCESS);
  UINT32 Pattern = 0x5AA5C33C;
  ASSERT_EQ(Io->Mem.Write(Io, EfiPciWidthUint32, Page, 1, &Pattern), EFI_SUCCESS);
  // Reading through the pointer shows that a bus memory address is also the CPU's address for the
  // page.
  EXPECT_EQ(*reinterpret_cast<UINT32 *>(Page), Pattern);
  Bs->FreePages(Page, 1);
}

TEST_F(RootBridge, DescribesBusIoAndMemoryRanges) {
  VOID *Resources = nullptr;
  ASSERT_EQ(Io->Configuration(Io, &Resources), EFI_SUCCESS);
  auto *Range = static_cast<EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *>(Resources);
  EXPECT_EQ(Range[0].ResType, ACPI_ADDRESS_SPACE_TYPE_BUS);
  EXPECT_EQ(Range[1].ResType, ACPI_ADDRESS_SPACE_TYPE_IO);
  EXPECT_EQ(Range[2].ResType, ACPI_ADDRESS_SPACE_TYPE_MEM);
  // The list has no count; it ends with an end tag. The tag is shorter than a range descriptor, so
  // only its first byte is looked at.
  EXPECT_EQ(reinterpret_cast<UINT8 *>(&Range[3])[0], ACPI_END_TAG_DESCRIPTOR);
  EXPECT_EQ(Io->SegmentNumber, 0u);
}

TEST_F(RootBridge, ChildrenReadTheirOwnFunction) {
  for (EFI_HANDLE Handle : HandlesWith(gEfiPciIoProtocolGuid)) {
    auto *PciIo = Protocol<EFI_PCI_IO_PROTOCOL>(Handle, gEfiPciIoProtocolGuid);
    UINTN Segment, Bus, Device, Function;
    ASSERT_EQ(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function), EFI_SUCCESS);
    UINT32 FromChild = 0, FromRoot = 0;
    // Register 8 holds the revision and class code. The child names just the offset, and the root
    // bridge needs the full address, so equal values show that the child is bound to the location
    // it reports.
    ASSERT_EQ(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 8, 1, &FromChild), EFI_SUCCESS);
    ASSERT_EQ(Io->Pci.Read(Io, EfiPciWidthUint32, EFI_PCI_ADDRESS(Bus, Device, Function, 8), 1, &FromRoot),
              EFI_SUCCESS);
    EXPECT_EQ(FromChild, FromRoot);
    char Node[32];
    std::snprintf(Node, sizeof(Node), "/Pci(0x%X,0x%X)", unsigned(Device), unsigned(Function));
    // The bus number does not appear in the path, so this form fits functions that sit directly on
    // the root bridge.
    EXPECT_EQ(PathText(Handle), std::string("PciRoot(0x0)") + Node);
  }
}

}  // namespace

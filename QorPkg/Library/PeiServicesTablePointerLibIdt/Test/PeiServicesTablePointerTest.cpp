// The services pointer below the IDT: stored, read back, and moved with the IDT into permanent
// memory, through the processor layer's IDTR model.
#include <gtest/gtest.h>

#include <cstring>

#include <PiPei.h>
#include <Library/BaseLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Testbed/Devices.h>

#include "../../PeiServicesLib/Test/FakePeiServices.h"

namespace {

namespace dev = testbed::devices;

TEST(PeiServicesPointer, SetThenGetReturnsThePointerThroughTheSlotBelowTheIdt) {
  peitest::FakePeiServices Fake;
  EXPECT_EQ(GetPeiServicesPointer(), Fake.TablePointer());  // what the foundation stored

  // A second variable holding the same table address. Its own address differs from TablePointer(),
  // so the read-back proves that the slot was really rewritten.
  CONST EFI_PEI_SERVICES *Other = &Fake.Table();
  SetPeiServicesPointer(&Other);
  EXPECT_EQ(GetPeiServicesPointer(), &Other);
  CONST EFI_PEI_SERVICES **InSlot = nullptr;
  // Reads the slot's raw bytes, independently of the getter, to pin down its place 8 bytes below
  // the IDT.
  std::memcpy(&InSlot, Fake.Idt() - 8, sizeof(InSlot));
  EXPECT_EQ(InSlot, &Other);
}

TEST(PeiServicesPointer, MigrateMovesTheIdtAndTheSlotIntoBootServicesCodePages) {
  peitest::FakePeiServices Fake;
  // The limit is inclusive: 256 * 16 - 1 = 4095, so the loop fills all 4096 bytes. The changing
  // pattern exposes a copy that is shifted by a few bytes.
  for (UINTN Index = 0; Index <= Fake.IdtLimit(); Index++) {
    Fake.Idt()[Index] = (UINT8) (Index * 7);
  }
  MigratePeiServicesPointer();

  dev::DescriptorRegister Moved = dev::Idtr();
  EXPECT_EQ(Moved.Limit, Fake.IdtLimit());
  EXPECT_NE(Moved.Base, (uint64_t) (UINTN) Fake.Idt());
  // The getter now goes through the new IDTR, so this holds only if the slot was copied along with
  // the gates.
  EXPECT_EQ(GetPeiServicesPointer(), Fake.TablePointer());
  EXPECT_EQ(std::memcmp((const void *) (UINTN) Moved.Base, Fake.Idt(), Fake.IdtLimit() + 1), 0);

  // limit + 1 + 8 bytes in whole pages, the base 8 bytes above the pages' start.
  std::vector<EFI_HOB_MEMORY_ALLOCATION *> Hobs = Fake.AllocationHobs();
  ASSERT_EQ(Hobs.size(), 1u);
  EXPECT_EQ(Hobs[0]->AllocDescriptor.MemoryType, EfiBootServicesCode);
  // 4095 + 1 + 8 = 4104 bytes, which is 8 more than one 4 KiB page and so takes two, 8192 bytes.
  EXPECT_EQ(Hobs[0]->AllocDescriptor.MemoryLength, EFI_PAGES_TO_SIZE(EFI_SIZE_TO_PAGES(Fake.IdtLimit() + 1 + 8)));
  EXPECT_EQ(Hobs[0]->AllocDescriptor.MemoryBaseAddress + 8, Moved.Base);
}

#if !QOR_RELEASE_OLDER
TEST(PeiServicesPointer, AnEmptySlotOrANullPointerIsAnAssertionFailure) {
  peitest::FakePeiServices Fake;
  // Clears only the slot; the IDTR still points at the fake's table.
  std::memset(Fake.Idt() - 8, 0, 8);
  dev::AssertionCatcher Catcher;
  EXPECT_EQ(GetPeiServicesPointer(), nullptr);
  SetPeiServicesPointer(nullptr);
  ASSERT_EQ(Catcher.Count(), 2u);
  // NULL shows up in its expanded form in the recorded text.
  EXPECT_NE(Catcher.Texts()[0].find("PeiServices != ((void *) 0)"), std::string::npos);
  EXPECT_NE(Catcher.Texts()[1].find("PeiServicesTablePointer != ((void *) 0)"), std::string::npos);
}
#endif

}  // namespace

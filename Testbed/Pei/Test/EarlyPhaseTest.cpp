// The early-phase host natively: the flow of the small foundation stand-in with a host-compiled
// entry, temporary-RAM migration, every way a run ends, and the S3 rerun.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/ProcessorLayerLib.h>
#include <Ppi/Reset2.h>
#include <Ppi/S3Resume2.h>
#include <Ppi/TemporaryRamSupport.h>
#include <Testbed/Devices.h>
#include <Testbed/HobDump.h>
#include <Testbed/Machine.h>
#include <Testbed/Pei.h>

#include "EarlyPhaseFixture.h"

VOID EFIAPI PeiCoreImageMain(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);

namespace pei = testbed::pei;
namespace dev = testbed::devices;

namespace {

TEST_F(EarlyPhase, TheFoundationStandInRunsNatively) {
  pei::RunEnd End = pei::Run(Options(), PeiCoreImageMain);
  if (Release() == "older") {
    // No DXE IPL in the older release's SEC list, unless a run asks for it.
    EXPECT_EQ(End.Kind, pei::EndKind::Assertion) << End.Text;
    EXPECT_NE(dev::DebugPortText().find("PeiCoreImage failed: SEC's list has no DXE IPL PPI"), std::string::npos);
    pei::RunOptions WithIpl = Options();
    WithIpl.DxeIplStandIn = 1;
    End = pei::Run(WithIpl, PeiCoreImageMain);
  }
  ASSERT_EQ(End.Kind, pei::EndKind::DxeIpl) << End.Text << dev::DebugPortText();
  EXPECT_TRUE(End.HobListOk) << End.Dump;
  testbed::HobDump Dump = testbed::ParseHobDump(End.Dump);
  ASSERT_TRUE(Dump.Complete) << Dump.Error;
  EXPECT_EQ(Dump.Count, 2u);
  EXPECT_EQ(Dump.Lines[0].Kind, "HANDOFF");
  EXPECT_EQ(Dump.Lines[1].Kind, "END");
  // The dump also reached the debug port.
  EXPECT_NE(dev::DebugPortText().find("HOBDUMP END n=2 ok"), std::string::npos);
  // The stand-in's private record starts the heap; the services pointer is its first member.
  EXPECT_EQ(End.PeiServices, pei::kTemporaryRamBase);
  EXPECT_EQ(End.HobList, pei::kTemporaryRamBase + 0x800);
  EXPECT_EQ(dev::Idtr().Base, pei::kTemporaryRamBase + 0x408);
  EXPECT_EQ(dev::Idtr().Limit, pei::kIdtLimit);
  EXPECT_EQ(dev::ControlRegister(3), 0x800000u);
}

// ---- Temporary-RAM migration ----
struct MigrationResult {
  uint64_t OldAddress, NewAddress, Value, HeapValue, StackTop;
};
MigrationResult mMigration;
constexpr uint64_t kPermanent = 0x2000000;

[[clang::optnone]] VOID EFIAPI MigratingEntry(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  volatile uint64_t Marker = 0xC0FFEE0123456789ull;
  *reinterpret_cast<volatile uint64_t *>(SecCoreData->PeiTemporaryRamBase) = 0x4EA9;
  mMigration.OldAddress = reinterpret_cast<uint64_t>(&Marker);
  const EFI_PEI_PPI_DESCRIPTOR *At = PpiList;
  while (!CompareGuid(At->Guid, &gEfiTemporaryRamSupportPpiGuid)) {
    At++;
  }
  auto *Support = static_cast<EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI *>(At->Ppi);
  Support->TemporaryRamMigration(nullptr, reinterpret_cast<uint64_t>(SecCoreData->TemporaryRamBase), kPermanent,
                                 SecCoreData->TemporaryRamSize);
  // Now on the copy of this frame.
  mMigration.NewAddress = reinterpret_cast<uint64_t>(&Marker);
  mMigration.Value = Marker;
  mMigration.HeapValue = *reinterpret_cast<volatile uint64_t *>(kPermanent + pei::kTemporaryRamSize / 2);
  mMigration.StackTop = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
}

TEST_F(EarlyPhase, TemporaryRamMigrationMovesTheFrame) {
  std::memset(reinterpret_cast<void *>(kPermanent), 0, pei::kTemporaryRamSize);
  pei::RunEnd End = pei::Run(Options(), MigratingEntry);
  ASSERT_EQ(End.Kind, pei::EndKind::Returned) << End.Text;
  EXPECT_TRUE(End.MigrationCalled);
  // The stack (upper half) went to the bottom of the permanent range, the heap above it.
  const uint64_t StackOffset = kPermanent - pei::kTemporaryStackBase;
  EXPECT_EQ(mMigration.NewAddress, mMigration.OldAddress + StackOffset);
  EXPECT_EQ(mMigration.Value, 0xC0FFEE0123456789ull);
  EXPECT_EQ(mMigration.HeapValue, 0x4EA9u);
  EXPECT_GE(mMigration.StackTop, kPermanent);
  EXPECT_LT(mMigration.StackTop, kPermanent + pei::kTemporaryStackSize);
  EXPECT_EQ(dev::Idtr().Base, pei::kIdtBase + StackOffset);
  // The hand-off record travelled with SEC's frame.
  const auto *Moved = reinterpret_cast<const EFI_SEC_PEI_HAND_OFF *>(pei::kHandOffAddress + StackOffset);
  EXPECT_EQ(Moved->DataSize, 72u);
  EXPECT_EQ(Moved->StackBase, reinterpret_cast<VOID *>(pei::kTemporaryStackBase));
}

bool mSawMigration;
VOID EFIAPI LookForMigration(CONST EFI_SEC_PEI_HAND_OFF *, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  for (const EFI_PEI_PPI_DESCRIPTOR *At = PpiList;; At++) {
    mSawMigration = mSawMigration || CompareGuid(At->Guid, &gEfiTemporaryRamSupportPpiGuid);
    if ((At->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
}

TEST_F(EarlyPhase, TheHypervisorsTableLiesAt0x1000) {
  pei::PlaceVyrInfoTable({{0, 0x9F000, 1}, {0x100000, 0x3FF00000, 1}, {0xFEC00000, 0x1000, 2}});
  EXPECT_STREQ(reinterpret_cast<const char *>(0x1000), "VyrHVMVUMO");
  uint64_t MapAddress;
  uint32_t Count;
  std::memcpy(&MapAddress, reinterpret_cast<const void *>(0x101C), 8);
  std::memcpy(&Count, reinterpret_cast<const void *>(0x1024), 4);
  EXPECT_EQ(MapAddress, pei::kVyrE820Address);
  ASSERT_EQ(Count, 3u);
  uint64_t Base, Length;
  uint32_t Type;
  std::memcpy(&Base, reinterpret_cast<const void *>(MapAddress + 20), 8);
  std::memcpy(&Length, reinterpret_cast<const void *>(MapAddress + 28), 8);
  std::memcpy(&Type, reinterpret_cast<const void *>(MapAddress + 56), 4);
  EXPECT_EQ(Base, 0x100000u);
  EXPECT_EQ(Length, 0x3FF00000u);
  EXPECT_EQ(Type, 2u);
  pei::PlaceVyrInfoTable({}, "VyrHVMVUMX");
  EXPECT_STREQ(reinterpret_cast<const char *>(0x1000), "VyrHVMVUMX");
}

TEST_F(EarlyPhase, MigrationCanBeLeftOutOfSecsList) {
  pei::RunOptions Without = Options();
  Without.TemporaryRamSupport = false;
  mSawMigration = false;
  pei::Run(Without, LookForMigration);
  EXPECT_FALSE(mSawMigration);
  mSawMigration = false;
  pei::Run(Options(), LookForMigration);
  EXPECT_TRUE(mSawMigration);
}

// ---- Every way out ----
VOID EFIAPI Resets(CONST EFI_SEC_PEI_HAND_OFF *, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  for (const EFI_PEI_PPI_DESCRIPTOR *At = PpiList;; At++) {
    if (CompareGuid(At->Guid, &gEfiPeiReset2PpiGuid)) {
      static_cast<EFI_PEI_RESET2_PPI *>(At->Ppi)->ResetSystem(EfiResetWarm, EFI_DEVICE_ERROR, 0, nullptr);
    }
  }
}

VOID EFIAPI DeadLoops(CONST EFI_SEC_PEI_HAND_OFF *, CONST EFI_PEI_PPI_DESCRIPTOR *) { ProcessorDeadLoop(); }
VOID EFIAPI Asserts(CONST EFI_SEC_PEI_HAND_OFF *, CONST EFI_PEI_PPI_DESCRIPTOR *) {
  for (const char *At = "ASSERT Early.c(7): Value == 1\n"; *At != 0; At++) {
    IoWrite8(0x402, static_cast<UINT8>(*At));
  }
  ProcessorBreakpoint();
}
VOID EFIAPI Halts(CONST EFI_SEC_PEI_HAND_OFF *, CONST EFI_PEI_PPI_DESCRIPTOR *) { ProcessorHalt(); }
VOID EFIAPI ExitsThroughThePort(CONST EFI_SEC_PEI_HAND_OFF *, CONST EFI_PEI_PPI_DESCRIPTOR *) { IoWrite8(0xF4, 0x10); }
VOID EFIAPI Returns(CONST EFI_SEC_PEI_HAND_OFF *, CONST EFI_PEI_PPI_DESCRIPTOR *) {}

// Whether another thread (an AP's) reaches the devices within 5 s: a port read, which takes the
// machine lock that a run ending inside a port write must not keep.
bool AnotherThreadReachesTheDevices() {
  auto Reached = std::make_shared<std::promise<void>>();
  std::future<void> Done = Reached->get_future();
  std::thread([Reached] {
    dev::PortRead(0x80, 1);
    Reached->set_value();
  }).detach();
  return Done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// Every way out ends the run with its text and leaves the devices to the other threads.
TEST_F(EarlyPhase, EveryWayOutEndsTheRunWithItsText) {
  struct Case {
    const char *Name;
    pei::EarlyEntry Entry;
    pei::EndKind Kind;
    const char *Text;
    int ExitCode;
  };
  const Case Cases[] = {
      {"dead loop", DeadLoops, pei::EndKind::DeadLoop, "dead loop", 0},
      {"breakpoint after an assertion text", Asserts, pei::EndKind::Assertion, "ASSERT Early.c(7): Value == 1", 0},
      {"halt", Halts, pei::EndKind::Halt, "halt", 0},
      {"debug exit", ExitsThroughThePort, pei::EndKind::DebugExit, "debug exit", 0x21},
      {"reset2", Resets, pei::EndKind::Reset, "reset2 warm status=0x8000000000000007", 0},
      {"the entry returns", Returns, pei::EndKind::Returned, "the entry returned", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    pei::RunEnd End = pei::Run(Options(), C.Entry);
    EXPECT_EQ(End.Kind, C.Kind) << pei::EndKindName(End.Kind);
    EXPECT_EQ(End.Text, C.Text);
    EXPECT_EQ(End.ExitCode, C.ExitCode);
    EXPECT_TRUE(AnotherThreadReachesTheDevices());
  }
}

// ---- S3 rerun ----
EFI_STATUS EFIAPI RecordS3Resume(EFI_PEI_S3_RESUME2_PPI *This) { return EFI_ABORTED; }
EFI_PEI_S3_RESUME2_PPI mS3Resume = {RecordS3Resume};
EFI_PEI_PPI_DESCRIPTOR mS3Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiS3Resume2PpiGuid, &mS3Resume};

TEST_F(EarlyPhase, AnS3RerunKeepsMemoryAndSetsCmos) {
  pei::RunOptions First = Options();
  First.DxeIplStandIn = 1;
  First.DxeVolume = std::vector<uint8_t>(0x1000, 0x5D);
  First.ExtraPpis = {&mS3Descriptor};
  dev::SetCmosByte(0x0F, 0x00);
  pei::RunEnd End = pei::Run(First, PeiCoreImageMain);
  ASSERT_EQ(End.Kind, pei::EndKind::DxeIpl) << End.Text;
  // What the first boot left in permanent memory and in the DXE volume.
  *reinterpret_cast<volatile uint64_t *>(kPermanent) = 0x5A5A;
  *reinterpret_cast<volatile uint8_t *>(pei::kDxeVolumeBase) = 0x77;
  dev::WriteMsr(0x1B, 0x1234);

  pei::RunOptions Again = First;
  Again.DxeVolume = std::vector<uint8_t>(0x1000, 0x11);
  End = pei::RerunS3(Again, PeiCoreImageMain);
  // The stand-in sees CMOS 0x0F = 0xFE and reports an S3 resume; the DXE IPL calls the S3
  // resume PPI, which here returns.
  EXPECT_EQ(End.Kind, pei::EndKind::S3Resume) << End.Text;
  EXPECT_EQ(End.Text, "S3 resume returned 0x8000000000000015");
  EXPECT_EQ(dev::CmosByte(0x0F), 0xFE);
  EXPECT_EQ(*reinterpret_cast<volatile uint64_t *>(kPermanent), 0x5A5Au);
  EXPECT_EQ(*reinterpret_cast<volatile uint8_t *>(pei::kDxeVolumeBase), 0x77);
  EXPECT_EQ(*reinterpret_cast<volatile uint8_t *>(pei::kDxeVolumeBase + 1), 0x5D);
  EXPECT_EQ(dev::ReadMsr(0x1B), 0xFEE00900u);  // the processor started again
  dev::SetCmosByte(0x0F, 0x00);
}

}  // namespace

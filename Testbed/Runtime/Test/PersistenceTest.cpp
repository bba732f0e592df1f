// What survives from one run of a machine to the next, and what a damaged, unreadable or
// unwritable state file and stale temporary files do.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include <TestSupport/ImageRun.h>

#include "RuntimeFixture.h"
#include "Crc32.h"
#include "StateFile.h"

namespace testbed {
namespace {

int64_t FixedClock() { return 1767225600LL * 1000000000LL; }  // 2026-01-01 00:00:00

using testbed::test::ReadFile;

TEST(Persistence, TwoRunsOverOneStateFile) {
  TemporaryDirectory Dir;
  MachineConfig Config;
  Config.StateFile = Dir.Path() + "/state";
  SetWallClock(FixedClock);
  UINT32 FirstHigh = 0;
  {
    RuntimeMachineForTest First(Config);
    ASSERT_EQ(First.Set(u"Kept", kTestGuid, kNvBsRt, "survives"), EFI_SUCCESS);
    ASSERT_EQ(First.Set(u"Gone", kTestGuid, kBs, "volatile"), EFI_SUCCESS);
    ASSERT_EQ(First.Set(u"Lang", kGlobalGuid, 0, ""), EFI_SUCCESS);  // deleted: not seeded again
    EFI_TIME Time = {2030, 6, 15, 12, 30, 45, 0, 0, 60, EFI_TIME_ADJUST_DAYLIGHT, 0};
    ASSERT_EQ(First.Rt.SetTime(&Time), EFI_SUCCESS);
    ASSERT_EQ(First.Rt.GetNextHighMonotonicCount(&FirstHigh), EFI_SUCCESS);
  }
  RuntimeMachineForTest Second(Config);
  UINT32 Attributes = 0;
  EXPECT_EQ(Second.Get(u"Kept", kTestGuid, &Attributes), "survives");
  EXPECT_EQ(Attributes, kNvBsRt);
  EXPECT_EQ(Second.Get(u"Gone", kTestGuid), "<absent>");
  EXPECT_EQ(Second.Get(u"Lang", kGlobalGuid), "<absent>");
  EXPECT_EQ(Second.Get(u"PlatformLang", kGlobalGuid), std::string("en-US", 6));
  EFI_TIME Now{};
  ASSERT_EQ(Second.Rt.GetTime(&Now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Now.Year, 2030);
  EXPECT_EQ(Now.Month, 6);
  EXPECT_EQ(Now.Day, 15);
  EXPECT_EQ(Now.Hour, 12);
  EXPECT_EQ(Now.Minute, 30);
  EXPECT_EQ(Now.Second, 45);
  EXPECT_EQ(Now.TimeZone, 60);
  EXPECT_EQ(Now.Daylight, EFI_TIME_ADJUST_DAYLIGHT);
  UINT64 Count = 0;
  ASSERT_EQ(Second.Bs.GetNextMonotonicCount(&Count), EFI_SUCCESS);
  EXPECT_GT(Count >> 32, FirstHigh) << "the high count moves on with every start";
  SetWallClock(nullptr);
}

// Every damaged file is kept under a name of its own: a second one never replaces the first.
// A start in which no one asks for the monotonic count and nothing changes leaves the state file
// as it was; the count still never goes back: the next count handed out is past every earlier one.
TEST(Persistence, AStartWithoutChangesWritesNothingAndTheCountGoesOn) {
  TemporaryDirectory Dir;
  MachineConfig Config;
  Config.StateFile = Dir.Path() + "/state";
  UINT64 Before = 0;
  {
    RuntimeMachineForTest First(Config);
    ASSERT_EQ(First.Bs.GetNextMonotonicCount(&Before), EFI_SUCCESS);
  }
  std::string Written = ReadFile(Config.StateFile);
  ASSERT_FALSE(Written.empty());
  { RuntimeMachineForTest Quiet(Config); }
  EXPECT_EQ(ReadFile(Config.StateFile), Written) << "a start without changes writes nothing";
  RuntimeMachineForTest Third(Config);
  UINT64 After = 0;
  ASSERT_EQ(Third.Bs.GetNextMonotonicCount(&After), EFI_SUCCESS);
  EXPECT_GT(After >> 32, Before >> 32);
  UINT32 High = 0;
  ASSERT_EQ(Third.Rt.GetNextHighMonotonicCount(&High), EFI_SUCCESS);
  EXPECT_GT(High, After >> 32);
}

TEST(Persistence, DamagedStateFileStartsAnewAndIsKept) {
  TemporaryDirectory Dir;
  MachineConfig Config;
  Config.StateFile = Dir.Path() + "/state";
  std::vector<std::string> Damaged;
  for (int Round = 0; Round < 3; Round++) {
    SCOPED_TRACE(Round);
    {
      RuntimeMachineForTest First(Config);
      ASSERT_EQ(First.Set(u"Kept", kTestGuid, kNvBsRt, "survives " + std::to_string(Round)), EFI_SUCCESS);
    }
    std::string Bytes = ReadFile(Config.StateFile);
    Bytes[Bytes.size() / 2] ^= 0x40;
    std::ofstream(Config.StateFile, std::ios::binary) << Bytes;
    Damaged.push_back(Bytes);

    RuntimeMachineForTest Second(Config);
    EXPECT_EQ(Second.Get(u"Kept", kTestGuid), "<absent>");
    EXPECT_EQ(Second.Get(u"Lang", kGlobalGuid), std::string("eng", 4));
  }
  EXPECT_EQ(ReadFile(Config.StateFile + ".damaged"), Damaged[0]);
  EXPECT_EQ(ReadFile(Config.StateFile + ".damaged.1"), Damaged[1]);
  EXPECT_EQ(ReadFile(Config.StateFile + ".damaged.2"), Damaged[2]);
}

// A run killed between writing the temporary file and renaming it leaves "<state>.tmp.<pid>":
// the next run that writes the state removes it, before its first write, but not the temporary
// file of a process that still runs; a run that writes nothing leaves the folder alone.
TEST(Persistence, StaleTemporaryStateFilesAreRemovedAtTheFirstWrite) {
  TemporaryDirectory Dir;
  MachineConfig Config;
  Config.StateFile = Dir.Path() + "/state";
  pid_t Dead = fork();
  if (Dead == 0) {
    _exit(0);
  }
  ASSERT_GT(Dead, 0);
  waitpid(Dead, nullptr, 0);
  std::string Stale = Config.StateFile + ".tmp." + std::to_string(Dead);
  std::string Live = Config.StateFile + ".tmp." + std::to_string(getppid());
  std::string Other = Dir.Path() + "/other.tmp." + std::to_string(Dead);
  for (const std::string &Path : {Stale, Live, Other}) {
    std::ofstream(Path) << "half written";
  }
  std::vector<uint8_t> Empty = EncodeMachineState(MachineState{});
  std::ofstream(Config.StateFile, std::ios::binary).write(reinterpret_cast<const char *>(Empty.data()), Empty.size());
  RuntimeMachineForTest M(Config);
  EXPECT_EQ(access(Stale.c_str(), F_OK), 0);
  ASSERT_EQ(M.Set(u"Kept", kTestGuid, kNvBsRt, "1"), EFI_SUCCESS);
  EXPECT_EQ(access(Stale.c_str(), F_OK), -1);
  EXPECT_EQ(access(Live.c_str(), F_OK), 0);
  EXPECT_EQ(access(Other.c_str(), F_OK), 0);
}

// A state file that cannot be read (here a directory) is neither moved nor replaced: the machine
// runs with its variables in memory.
TEST(Persistence, UnreadableStateFileIsLeftAlone) {
  TemporaryDirectory Dir;
  MachineConfig Config;
  Config.StateFile = Dir.Path() + "/state";
  ASSERT_EQ(mkdir(Config.StateFile.c_str(), 0755), 0);
  RuntimeMachineForTest M(Config);
  EXPECT_EQ(M.Set(u"Kept", kTestGuid, kNvBsRt, "memory"), EFI_SUCCESS);
  EXPECT_EQ(M.Get(u"Kept", kTestGuid), "memory");
  struct stat Info;
  ASSERT_EQ(stat(Config.StateFile.c_str(), &Info), 0);
  EXPECT_TRUE(S_ISDIR(Info.st_mode));
  EXPECT_EQ(access((Config.StateFile + ".damaged").c_str(), F_OK), -1);
}

TEST(Persistence, UnwritableStateFileRefusesNonVolatileChanges) {
  TemporaryDirectory Dir;
  MachineConfig Config;
  Config.StateFile = Dir.Path() + "/missing-directory/state";
  RuntimeMachineForTest M(Config);
  EXPECT_EQ(M.Set(u"Kept", kTestGuid, kNvBsRt, "lost"), EFI_DEVICE_ERROR);
  EXPECT_EQ(M.Get(u"Kept", kTestGuid), "<absent>");
  EXPECT_EQ(M.Set(u"Scratch", kTestGuid, kBs, "fine"), EFI_SUCCESS);
}

TEST(Persistence, StateFileRoundTripAndRejects) {
  MachineState State;
  State.ClockOffsetNanoseconds = -123456789;
  State.TimeZone = -300;
  State.Daylight = EFI_TIME_IN_DAYLIGHT;
  State.HighMonotonicCount = 7;
  State.Variables.push_back({u"BootOrder", kGlobalGuid, kNvBsRt, {1, 0, 2, 0}});
  State.Variables.push_back({u"X", kTestGuid, EFI_VARIABLE_NON_VOLATILE | kBs, {}});
  std::vector<uint8_t> Bytes = EncodeMachineState(State);
  MachineState Decoded;
  ASSERT_EQ(DecodeMachineState(Bytes.data(), Bytes.size(), &Decoded), EFI_SUCCESS);
  EXPECT_EQ(EncodeMachineState(Decoded), Bytes);

  // Cut short, and a lying record count behind a valid checksum.
  EXPECT_EQ(DecodeMachineState(Bytes.data(), Bytes.size() - 1, &Decoded), EFI_VOLUME_CORRUPTED);
  MachineState Empty;
  std::vector<uint8_t> Lying = EncodeMachineState(Empty);
  Lying[12] = 0xFF;
  uint32_t Crc = Crc32(Lying.data(), Lying.size() - 4);
  std::memcpy(Lying.data() + Lying.size() - 4, &Crc, 4);
  EXPECT_EQ(DecodeMachineState(Lying.data(), Lying.size(), &Decoded), EFI_VOLUME_CORRUPTED);
}

}  // namespace
}  // namespace testbed

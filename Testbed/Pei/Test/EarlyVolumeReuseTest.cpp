// The machine's boot volume kept between starts of the program, on the real earlyloader and
// knobseed of one release: the image list copied into a folder of the test's own (its lines, and
// so the images, are the build's), and the early phase run again and again with the volume
// reused. A run after the first maps the kept volume and ends as a run that builds it does; a
// changed input or a damaged file builds the volume anew and keeps the new one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <Testbed/Core.h>
#include <Testbed/Devices.h>
#include <Testbed/Machine.h>
#include <Testbed/Pei.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/ScratchFiles.h>

namespace {

const std::string kRelease = QOR_TEST_RELEASE;

// The one kept volume in Folder, with its inode and size; empty when there is none.
std::string KeptVolume(const std::string &Folder, ino_t &Inode, off_t &Size) {
  std::string Found;
  for (const auto &Entry : std::filesystem::directory_iterator(Folder)) {
    std::string Name = Entry.path().filename().string();
    if (Name.rfind("early-volume-", 0) == 0) {
      EXPECT_TRUE(Found.empty()) << "a second kept volume " << Name;
      Found = Entry.path().string();
    }
  }
  struct stat Info = {};
  if (!Found.empty() && stat(Found.c_str(), &Info) == 0) {
    Inode = Info.st_ino;
    Size = Info.st_size;
  }
  return Found;
}

TEST(EarlyVolumeReuse, TheKeptVolumeRunsAsTheBuiltOneAndGoesWhenAnInputChanges) {
  const std::string Folder = testbed::test::RemoveAtExit(::testing::TempDir() + "early-volume-reuse-" +
                                                         std::to_string(getpid()));
  std::filesystem::create_directories(Folder);
  const std::string List = Folder + "/images.txt";
  std::filesystem::copy_file(testbed::test::ImagesDirectory(kRelease) + "/images.txt", List);
  testbed::MachineConfig Config;
  Config.MemoryBytes = 64ull << 20;
  Config.ImageList = List;
  Config.EarlyImages = {"knobseed"};
  ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
  auto RunOnce = [&](const char *What) {
    testbed::devices::ClearDebugPortText();
    testbed::pei::RunEnd End;
    std::string Error;
    EXPECT_TRUE(testbed::pei::RunMachineEarlyPhase(Config, kRelease == "older", End, Error, true))
        << What << ": " << Error << testbed::devices::DebugPortText();
    EXPECT_EQ(testbed::devices::DebugPortText().find("ASSERT"), std::string::npos) << What;
    return End.Dump + testbed::devices::DebugPortText();
  };

  // (The first run of a process leaves another stack depth in its log than later ones: the runs
  // compared are later ones.)
  RunOnce("built");
  ino_t Inode = 0, Again = 0;
  off_t Size = 0, SizeAgain = 0;
  const std::string Kept = KeptVolume(Folder, Inode, Size);
  ASSERT_FALSE(Kept.empty()) << "no volume kept beside the list";
  const std::string Reused = RunOnce("kept");
  KeptVolume(Folder, Again, SizeAgain);
  EXPECT_EQ(Again, Inode) << "a volume whose inputs are unchanged is not written again";

  // The list touched: built anew, the file replaced.
  struct timespec Times[2] = {{0, UTIME_NOW}, {1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, List.c_str(), Times, 0), 0);
  EXPECT_EQ(RunOnce("list changed"), Reused);
  KeptVolume(Folder, Again, SizeAgain);
  EXPECT_NE(Again, Inode);

  // A damaged file (cut short): built anew, whole again.
  ASSERT_EQ(truncate(Kept.c_str(), 100), 0);
  EXPECT_EQ(RunOnce("damaged"), Reused);
  KeptVolume(Folder, Again, SizeAgain);
  EXPECT_EQ(SizeAgain, Size);

  // Without reuse (the tests' own runs) nothing is kept or read.
  std::filesystem::remove(Kept);
  testbed::pei::RunEnd End;
  std::string Error;
  EXPECT_TRUE(testbed::pei::RunMachineEarlyPhase(Config, kRelease == "older", End, Error)) << Error;
  EXPECT_TRUE(KeptVolume(Folder, Again, SizeAgain).empty());
}

}  // namespace

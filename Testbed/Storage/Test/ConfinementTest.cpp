// Nothing outside the volume's directory is reached: not by "..", not by absolute names, not
// through links that point out (absolute or relative, at the top or deeper), neither for
// reading, creating, listing nor renaming.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

#include "../StorageInternal.h"
#include "StorageTestSupport.h"

namespace {

using namespace storagetest;

bool KernelHasOpenat2() {
  open_how How = {};
  How.flags = O_PATH;
  long Fd = syscall(SYS_openat2, AT_FDCWD, "/", &How, sizeof(How));
  if (Fd >= 0) {
    close(static_cast<int>(Fd));
  }
  return Fd >= 0;
}

// Run once with openat2 (where the kernel has it) and once with the component walk.
class ConfinementTest : public VolumeTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    testbed::storage::ForceComponentWalk(GetParam());
    VolumeTest::SetUp();
    fs::create_symlink("sub", Dir / "in-link");                                  // stays inside
    fs::create_directories(Dir / "sub" / "deeper");
    WriteHost(Dir / "sub" / "inside.txt", "inside");
    fs::create_symlink(Outside / "secret.txt", Dir / "abs-link");                 // absolute, to a file out
    fs::create_symlink("../outside/secret.txt", Dir / "rel-link");                // relative, to a file out
    fs::create_symlink(Outside, Dir / "out-dir");                                 // to a directory out
    fs::create_symlink("../../../outside", Dir / "sub" / "deeper" / "up-link");   // deeper, leading out
    fs::create_symlink("/", Dir / "root-link");
  }
  void TearDown() override {
    VolumeTest::TearDown();
    testbed::storage::ForceComponentWalk(false);
  }
  // A link that stays inside is followed by openat2 and never by the walk.
  std::vector<std::u16string> TopLevel() {
    if (!GetParam() && KernelHasOpenat2()) {
      return {u"in-link", u"sub"};
    }
    return {u"sub"};
  }
};

INSTANTIATE_TEST_SUITE_P(Resolution, ConfinementTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &Info) { return Info.param ? "Walk" : "Openat2"; });

TEST_P(ConfinementTest, EscapesAreRefused) {
  EFI_FILE_PROTOCOL *Root = Mount();
  EFI_FILE_PROTOCOL *Sub;
  ASSERT_EQ(Open(Root, u"sub", kRead, &Sub), EFI_SUCCESS);
  struct Attempt {
    EFI_FILE_PROTOCOL *From;
    std::u16string Name;
    UINT64 Mode;
  } const Attempts[] = {
      {Root, u"..\\outside\\secret.txt", kRead},
      {Root, u"..\\..\\outside\\secret.txt", kRead},
      {Root, u"\\..\\outside\\secret.txt", kRead},
      {Sub, u"..\\..\\outside\\secret.txt", kRead},
      {Sub, u"deeper\\..\\..\\..\\outside\\secret.txt", kRead},
      {Root, u"abs-link", kRead},
      {Root, u"rel-link", kRead},
      {Root, u"out-dir\\secret.txt", kRead},
      {Root, u"out-dir", kRead},
      {Root, u"out-dir\\planted.txt", kCreate},
      {Root, u"sub\\deeper\\up-link\\secret.txt", kRead},
      {Sub, u"deeper\\up-link\\planted.txt", kCreate},
      {Root, u"root-link\\etc\\passwd", kRead},
      {Root, u"/etc/passwd", kRead},
      {Root, u"..", kRead},
  };
  for (const Attempt &A : Attempts) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EFI_STATUS Status = Open(A.From, A.Name, A.Mode, &File);
    EXPECT_TRUE(EFI_ERROR(Status)) << Narrow(A.Name);
    if (File != nullptr) {
      EXPECT_NE(ReadAll(File), "secret") << Narrow(A.Name);
      File->Close(File);
    }
  }
  EXPECT_FALSE(fs::exists(Outside / "planted.txt"));
  // None of the links shows in a listing.
  EXPECT_EQ(List(Root), TopLevel());
  EFI_FILE_PROTOCOL *Inside;
  EXPECT_EQ(Open(Root, u"in-link\\inside.txt", kRead, &Inside), TopLevel().size() == 2 ? EFI_SUCCESS : EFI_NOT_FOUND);
  if (Inside != nullptr) {
    EXPECT_EQ(ReadAll(Inside), "inside");
    Inside->Close(Inside);
  }
  EFI_FILE_PROTOCOL *Deeper;
  ASSERT_EQ(Open(Sub, u"deeper", kRead, &Deeper), EFI_SUCCESS);
  EXPECT_EQ(List(Deeper), std::vector<std::u16string>({u".", u".."}));
  Deeper->Close(Deeper);
  Sub->Close(Sub);
  Root->Close(Root);
}

TEST_P(ConfinementTest, RenameCannotLeaveTheVolume) {
  EFI_FILE_PROTOCOL *Root = Mount();
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(Open(Root, u"sub\\inside.txt", kReadWrite, &File), EFI_SUCCESS);
  const std::u16string Targets[] = {
      u"..\\..\\outside\\moved.txt", u"\\..\\moved.txt", u"\\out-dir\\moved.txt", u"deeper\\up-link\\moved.txt",
      u"a/b",
  };
  for (const std::u16string &Target : Targets) {
    std::vector<UINT8> Moved = Renamed(GetInfo(File, gEfiFileInfoGuid), Target);
    EXPECT_TRUE(EFI_ERROR(SetInfo(File, Moved))) << Narrow(Target);
  }
  EXPECT_FALSE(fs::exists(Outside / "moved.txt"));
  EXPECT_FALSE(fs::exists(Top / "moved.txt"));
  EXPECT_EQ(ReadHost(Dir / "sub" / "inside.txt"), "inside");
  File->Close(File);
  Root->Close(Root);
}

TEST_P(ConfinementTest, NamesTheHostCannotShowAreSkipped) {
  WriteHost(Dir / "back\\slash", "");
  WriteHost(Dir / std::string("bad\xff" "utf8"), "");
  EFI_FILE_PROTOCOL *Root = Mount();
  EXPECT_EQ(List(Root), TopLevel());
  EFI_FILE_PROTOCOL *File;
  EXPECT_EQ(Open(Root, u"back", kRead, &File), EFI_NOT_FOUND);
  Root->Close(Root);
}

}  // namespace

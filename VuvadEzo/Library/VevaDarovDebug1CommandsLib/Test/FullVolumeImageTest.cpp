// setsize on a full volume: the shell's FS0: is a 1 MiB tmpfs mounted in a mount namespace of
// this test program's own, so growing a file beyond it fails in the file-system stand-in's
// allocation and setsize reports the volume full. Its own program, since the namespace stays.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <TestSupport/HostCapability.h>
#include <TestSupport/ShellRun.h>

namespace {

// Enters a mount namespace (through a user namespace when not privileged) and mounts a tmpfs of
// Bytes at Dir. FALSE when the host does not allow it.
bool MountSmallVolume(const std::string &Dir, size_t Bytes) {
  uid_t Uid = getuid();
  gid_t Gid = getgid();
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return false;
    }
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << Uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << Gid << " 1";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return false;
  }
  mkdir(Dir.c_str(), 0755);
  std::string Options = "size=" + std::to_string(Bytes);
  return mount("tmpfs", Dir.c_str(), "tmpfs", 0, Options.c_str()) == 0;
}

TEST(Debug1FullVolumeImageTest, SetsizeReportsTheVolumeFull) {
  std::string Dir = testing::TempDir() + "debug1-fullvolume-" + DEBUG1_TEST_RELEASE;
  if (!MountSmallVolume(Dir, 1 << 20)) {
    QOR_SKIP_WITHOUT_HOST_CAPABILITY("mount namespaces (unshare of a user and mount namespace, tmpfs)");
  }
  testbed::test::ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = Dir;
  Request.State = testing::TempDir() + "debug1-fullvolume-" + DEBUG1_TEST_RELEASE + ".state";
  std::remove(Request.State.c_str());
  Request.Script =
      "@echo -off\r\nfs0:\r\n"
      "echo [[\r\nsetsize 0x1000 small.bin\r\necho ]] %lasterror%\r\n"
      "echo [[\r\nsetsize 0x4000000 big.bin\r\necho ]] %lasterror%\r\n";
  testbed::test::ShellRunResult Run = testbed::test::RunShell(Request);
  EXPECT_TRUE(testbed::test::Has(Run.Out, "[[\r\nSize changed on 'small.bin'.\r\n]] 0x0\r\n")) << Run.Out << Run.Err;
  EXPECT_TRUE(testbed::test::Has(Run.Out, "[[\r\nsetsize: The volume is full\r\n]] 0xB\r\n")) << Run.Out << Run.Err;
  struct stat Info;
  ASSERT_EQ(stat((Dir + "/big.bin").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_size, 0);  // created, and left at its old size
}

}  // namespace

// rm's delete of one node natively, over the shell library's fake shell whose DeleteFile answers
// from a table: a warning (the file closed but not deleted) is a failure, and a read-only node is
// never handed to the file system.
#include "Level2CommandTestSupport.h"

namespace {

struct DeleteCalls {
  static EFI_STATUS &Result() {
    static EFI_STATUS Value = EFI_SUCCESS;
    return Value;
  }
  static int &Count() {
    static int Value = 0;
    return Value;
  }
  static EFI_STATUS EFIAPI Delete(SHELL_FILE_HANDLE) {
    Count()++;
    return Result();
  }
};

class Level2DeleteTest : public level2::test::Level2CommandTest {
 protected:
  // A file node as rm's file list holds it.
  struct FileNode {
    EFI_FILE_INFO Info{};
    EFI_SHELL_FILE_INFO Node{};
    explicit FileNode(UINT64 Attribute) {
      Info.Size = sizeof(Info);
      Info.Attribute = Attribute;
      Node.FullName = u"fs0:\\f.txt";
      Node.FileName = u"f.txt";
      Node.Handle = reinterpret_cast<SHELL_FILE_HANDLE>(&Info);
      Node.Info = &Info;
    }
  };
};

TEST_F(Level2DeleteTest, OnlyARealDeleteIsSuccess) {
  struct Case {
    EFI_STATUS Deleted;
    SHELL_STATUS Expected;
    bool Successful;
  };
  const Case Cases[] = {
      {EFI_SUCCESS, SHELL_SUCCESS, true},
      {EFI_WARN_DELETE_FAILURE, SHELL_ACCESS_DENIED, false},
      {EFI_ACCESS_DENIED, SHELL_ACCESS_DENIED, false},
      {EFI_WRITE_PROTECTED, SHELL_ACCESS_DENIED, false},
  };
  for (const Case &Row : Cases) {
    Shell.Shell.DeleteFile = DeleteCalls::Delete;
    DeleteCalls::Result() = Row.Deleted;
    DeleteCalls::Count() = 0;
    FileNode File(EFI_FILE_ARCHIVE);
    TakeOutput();
    EXPECT_EQ(CascadeDelete(&File.Node, FALSE), Row.Expected) << Row.Deleted;
    std::string Out = TakeOutput();
    EXPECT_EQ(DeleteCalls::Count(), 1);
    EXPECT_NE(Out.find("Deleting 'fs0:\\f.txt'"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("Delete successful.") != std::string::npos, Row.Successful) << Out;
    EXPECT_EQ(Out.find("Delete error: ") != std::string::npos, !Row.Successful) << Out;
    // The delete closed the handle whatever it answered.
    EXPECT_EQ(File.Node.Handle, nullptr);
  }
  // Quiet: no progress, but the failure is still reported.
  DeleteCalls::Result() = EFI_WARN_DELETE_FAILURE;
  FileNode Quiet(0);
  TakeOutput();
  EXPECT_EQ(CascadeDelete(&Quiet.Node, TRUE), SHELL_ACCESS_DENIED);
  std::string Out = TakeOutput();
  EXPECT_EQ(Out.find("Deleting"), std::string::npos) << Out;
  EXPECT_NE(Out.find("Delete error: "), std::string::npos) << Out;
}

TEST_F(Level2DeleteTest, ReadOnlyNodesAreRefused) {
  Shell.Shell.DeleteFile = DeleteCalls::Delete;
  DeleteCalls::Result() = EFI_SUCCESS;
  DeleteCalls::Count() = 0;
  FileNode File(EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE);
  TakeOutput();
  EXPECT_EQ(CascadeDelete(&File.Node, FALSE), SHELL_ACCESS_DENIED);
  EXPECT_NE(TakeOutput().find("rm: 'fs0:\\f.txt' is read-only"), std::string::npos);
  EXPECT_EQ(DeleteCalls::Count(), 0);
}

}  // namespace

// cp and mv in the real shell over one or two host folders (and a small tmpfs volume that really
// runs full); results checked with cmp and diff -r against trees the test builds on the host.
#include <random>

#include "Level2FileImageSupport.h"
#include <TestSupport/HostCapability.h>

namespace level2files::test {
namespace {

namespace fs = std::filesystem;

std::string RandomBytes(size_t Size, unsigned Seed) {
  std::mt19937 Engine(Seed);
  std::string Bytes(Size, '\0');
  for (char &Byte : Bytes) {
    Byte = static_cast<char>(Engine());
  }
  return Bytes;
}

// The host's inode number: a file renamed keeps it, a file copied and deleted does not.
ino_t Inode(const std::string &Path) {
  struct stat Info = {};
  return stat(Path.c_str(), &Info) == 0 ? Info.st_ino : 0;
}

bool SameFile(const std::string &First, const std::string &Second) {
  return HostRun("cmp -s " + ShellQuoteForSh(First) + " " + ShellQuoteForSh(Second)) == 0;
}

TEST(CopyImageTest, MultiChunkCopyInAScriptIsSilent) {
  std::string Folder = NewFolder("cp-chunks");
  // Sizes around the 4096-byte chunks: one short chunk, exact chunks, and a tail.
  const size_t Sizes[] = {0, 1, 4095, 4096, 8192, 3 * 4096 + 123};
  std::vector<std::string> Lines;
  for (size_t Size : Sizes) {
    std::string Name = "f" + std::to_string(Size) + ".bin";
    MakeTree(Folder, {{"t/" + Name, RandomBytes(Size, static_cast<unsigned>(Size))}});
    Lines.push_back("cp " + Name + " copy-" + Name);
    Lines.push_back("echo LE=%lasterror%");
  }
  // Overwriting an existing, longer file leaves exactly the source.
  MakeTree(Folder, {{"t/long.bin", RandomBytes(20000, 7)}, {"t/short.bin", RandomBytes(5000, 8)}});
  Lines.push_back("cp short.bin long.bin");
  ShellRunResult Run = RunInTree(Folder, Lines);
  for (size_t Size : Sizes) {
    std::string Name = "f" + std::to_string(Size) + ".bin";
    EXPECT_TRUE(SameFile(Folder + "/t/" + Name, Folder + "/t/copy-" + Name)) << Name;
  }
  EXPECT_TRUE(SameFile(Folder + "/t/short.bin", Folder + "/t/long.bin"));
  // A script copies without questions and progress lines, but reports the result.
  std::string Expected = kMap;
  for (size_t Index = 0; Index < std::size(Sizes); Index++) Expected += "- [ok]\nLE=0x0\n";
  EXPECT_TRANSCRIPT(Expected + "- [ok]\n", Run.Out);
}

TEST(CopyImageTest, OverwriteQuestionAnsweredByKeys) {
  struct Case {
    const char *Keys;
    std::vector<const char *> Answers;  // as echoed, one per question asked
    std::vector<bool> Replaced;         // one.txt, two.txt in dst
  };
  // "a" answers every question after it; "c" ends the copy without its result line. Keys that
  // are no answer are shown and passed over.
  const Case Cases[] = {
      {"y{WAIT 100}y", {"y", "y"}, {true, true}},
      {"y{WAIT 100}n", {"y", "n"}, {true, false}},
      {"n{WAIT 100}n", {"n", "n"}, {false, false}},
      {"a", {"a"}, {true, true}},
      {"x{WAIT 100}a", {"xa"}, {true, true}},
      {"c", {"c"}, {false, false}},
  };
  for (const Case &Row : Cases) {
    std::string Folder = NewFolder("cp-question");
    MakeTree(Folder, {{"t/one.txt", "new one"}, {"t/two.txt", "new two"}, {"t/dst/one.txt", "old one"},
                      {"t/dst/two.txt", "old two"}});
    ShellRunResult Run = RunCommand(Folder, "cp fs0:\\t\\*.txt fs0:\\t\\dst", Row.Keys);
    const char *Names[] = {"one.txt", "two.txt"};
    std::string Expected = kMap;
    bool Cancelled = std::string(Row.Keys) == "c";
    for (int Index = 0; Index < 2 && !(Cancelled && Index == 1); Index++) {
      Expected += std::string("Copying FS0:\\t\\") + Names[Index] + " -> FS0:\\t\\dst\\" + Names[Index] + "\n";
      if (static_cast<size_t>(Index) < Row.Answers.size()) {
        Expected += std::string("Destination file already exists.  Overwrite? Yes, No, All, Cancel ") +
                    Row.Answers[Index] + "\n";
      }
    }
    EXPECT_TRANSCRIPT(Expected + (Cancelled ? "" : "- [ok]\n"), Run.Out) << Row.Keys;
    for (int Index = 0; Index < 2; Index++) {
      EXPECT_EQ(ReadHostFile(Folder + "/t/dst/" + Names[Index]),
                std::string(Row.Replaced[Index] ? "new " : "old ") + (Index == 0 ? "one" : "two"))
          << Names[Index];
    }
  }
}

TEST(CopyImageTest, RefusedRequestsLeaveTheTreeAlone) {
  struct Case {
    const char *Command;
    const char *Message;
    const char *LastError;
  };
  const Case Cases[] = {
      {"cp dir x", "cp: Copying a directory requires -r.", "0x2"},
      {"cp -r dir newname", "cp: 'newname' is not a directory.", "0x2"},
      {"cp -r dir dir\\sub", "cp: The source and destination are the same.", "0x2"},
      {"cp -r dir\\sub dir", "cp: The destination is a parent of the source.", "0x2"},
      {"cp a.txt b.txt file.txt", "cp: 'FS0:\\t\\file.txt' is not a directory.", "0x2"},
      {"cp none.txt x.txt", "cp: File not found - 'none.txt'", "0xe"},
      {"cp a.txt missing\\deeper\\x.txt", "cp: The specified path does not exist - 'FS0:\\t\\missing\\deeper\\x.txt'", "0x7"},
      // A file onto an empty directory of its name (in dir2): the directory stays.
      {"cp -q a.txt dir2", "cp: The destination file 'FS0:\\t\\dir2\\a.txt' failed to open with create.", "0xf"},
      {"cp", "cp: Too few arguments.", "0x2"},
      {"cp -z a.txt", "cp: Unknown flag - '-z'", "0x2"},
  };
  for (const Case &Row : Cases) {
    std::string Folder = NewFolder("cp-refused");
    MakeTree(Folder, {{"t/a.txt", "a"}, {"t/b.txt", "b"}, {"t/file.txt", "f"}, {"t/dir/sub/inner.txt", "i"},
                      {"t/dir2/a.txt/", ""}});
    ExpectRefusedLeavesTree(Folder, {Row.Command}, Row.Message, Row.LastError);
  }
}

TEST(CopyImageTest, TreesCaseOnlyNamesAndTheRootForm) {
  std::string Folder = NewFolder("cp-tree");
  MakeTree(Folder, {{"t/src/a.txt", "a"}, {"t/src/deep/b.bin", RandomBytes(9000, 3)}, {"t/src/empty/", ""},
                    {"t/x.txt", "x"}, {"backup/", ""}});
  ShellRunResult Run = RunInTree(Folder, {"cp -r src copy", "echo LE=%lasterror%", "mkdir copy",
                                          "cp -r src copy", "echo LE=%lasterror%", "cp x.txt X.TXT",
                                          "echo LE=%lasterror%", "cp x.txt", "echo LE=%lasterror%",
                                          "cp x.txt \\backup", "echo LE=%lasterror%", "copy x.txt y.txt",
                                          "echo LE=%lasterror%", "cp x.txt \\atroot.txt", "echo LE=%lasterror%"});
  // "copy" does not exist at first: a directory needs an existing destination directory.
  std::string Expected = kMap + "cp: 'copy' is not a directory.\nLE=0x2\n";
  for (int Copies = 0; Copies < 6; Copies++) Expected += "- [ok]\nLE=0x0\n";
  EXPECT_TRANSCRIPT(Expected, Run.Out);
  EXPECT_EQ(TreeDifference(Folder + "/t/src", Folder + "/t/copy/src"), "");
  EXPECT_EQ(ReadHostFile(Folder + "/t/y.txt"), "x");
  // A leading '\' is the root of the volume, also for a file name.
  EXPECT_EQ(ReadHostFile(Folder + "/atroot.txt"), "x");
  // The same file under another case, or onto itself: nothing to do, and the file stays.
  EXPECT_EQ(ReadHostFile(Folder + "/t/x.txt"), "x");
  EXPECT_EQ(ReadHostFile(Folder + "/backup/x.txt"), "x");
}

// cp -r onto an earlier copy: the files of each folder the copy makes (or finds) are replaced,
// under another case too, inside folders it holds open; a directory where a file goes stops the
// copy there, and what the source does not hold stays.
TEST(CopyImageTest, TreeOverAnEarlierCopy) {
  std::string Folder = NewFolder("cp-over");
  MakeTree(Folder, {{"t/src/a.txt", "new a"}, {"t/src/deep/b.txt", "new b"}, {"t/src/f.txt", "f"},
                    {"t/copy/src/A.TXT", "old a, longer"}, {"t/copy/src/deep/b.txt", "old"},
                    {"t/copy/src/f.txt/", ""}, {"t/copy/src/keep.txt", "k"}});
  ShellRunResult Run = RunInTree(Folder, {"cp -r src copy", "echo LE=%lasterror%"});
  EXPECT_TRANSCRIPT(kMap + "cp: The destination file 'FS0:\\t\\copy\\src\\f.txt' failed to open with create.\nLE=0xF\n",
                    Run.Out);
  EXPECT_EQ(ReadHostFile(Folder + "/t/copy/src/a.txt"), "new a");
  EXPECT_FALSE(fs::exists(Folder + "/t/copy/src/A.TXT"));
  EXPECT_EQ(ReadHostFile(Folder + "/t/copy/src/deep/b.txt"), "new b");
  EXPECT_TRUE(fs::is_directory(Folder + "/t/copy/src/f.txt"));
  EXPECT_EQ(ReadHostFile(Folder + "/t/copy/src/keep.txt"), "k");
}

TEST(CopyImageTest, FullVolumeKeepsTheDestination) {
  if (!CanMakeSmallVolume()) {
    QOR_SKIP_WITHOUT_HOST_CAPABILITY("user namespaces (for a small volume)");
  }
  std::string Folder = NewFolder("cp-full");
  MakeTree(Folder, {{"t/big.bin", RandomBytes(200000, 5)}, {"t/small.txt", "fits"}, {"t/tree/big.bin", RandomBytes(200000, 6)}});
  std::string Seed = NewFolder("cp-full-seed");
  MakeTree(Seed, {{"keep.txt", "keep me"}});
  std::string Mount = NewFolder("cp-full-mount");
  std::string Out = NewFolder("cp-full-out");
  ShellRunResult Run = RunWithSmallVolume(Folder, Mount, 64 * 1024, Seed, Out,
                                          "cp -q fs0:\\t\\big.bin fs1:\\keep.txt");
  SCOPED_TRACE(Run.Out + Run.Err);
  EXPECT_TRUE(Has(Run, "cp: Copy failure: insufficient capacity on destination media."));
  EXPECT_FALSE(Has(Run, "- [ok]"));
  EXPECT_EQ(ReadHostFile(Out + "/keep.txt"), "keep me");

  std::string Out2 = NewFolder("cp-full-out2");
  Run = RunWithSmallVolume(Folder, Mount, 64 * 1024, Seed, Out2, "cp fs0:\\t\\small.txt fs1:\\");
  EXPECT_TRUE(Has(Run, "- [ok]")) << Run.Out;
  EXPECT_EQ(ReadHostFile(Out2 + "/small.txt"), "fits");

  // In a tree, the room is read through the folder the copy made: the file that does not fit is
  // not begun.
  std::string Out3 = NewFolder("cp-full-out3");
  Run = RunWithSmallVolume(Folder, Mount, 64 * 1024, Seed, Out3, "cp -r -q fs0:\\t\\tree fs1:\\");
  EXPECT_TRUE(Has(Run, "cp: Copy failure: insufficient capacity on destination media.")) << Run.Out;
  EXPECT_TRUE(fs::is_directory(Out3 + "/tree"));
  EXPECT_FALSE(fs::exists(Out3 + "/tree/big.bin"));
}

// HD0a1: is the consistent name of the volume FS0: names: the same file under both names is one
// file, and a move between them is a rename.
TEST(CopyImageTest, TwoNamesOfOneVolumeAreOneVolume) {
  std::string Folder = NewFolder("aliases");
  MakeTree(Folder, {{"t/x.txt", "precious"}, {"t/a.txt", "a"}, {"t/src/in/f.txt", "f"}});
  ino_t Precious = Inode(Folder + "/t/x.txt");
  ino_t Moved = Inode(Folder + "/t/a.txt");
  ShellRunResult Run = RunInTree(Folder, {"cp fs0:\\t\\x.txt hd0a1:\\T\\X.TXT", "echo LE=%lasterror%",
                                          "cp -r fs0:\\t\\src hd0a1:\\t\\src\\in", "echo LE=%lasterror%",
                                          "mv fs0:\\t\\a.txt hd0a1:\\t\\b.txt", "echo LE=%lasterror%"});
  EXPECT_TRANSCRIPT(kMap +
                        "- [ok]\nLE=0x0\n"
                        "cp: The source and destination are the same.\nLE=0x2\n"
                        "Moving FS0:\\t\\a.txt -> hd0a1:\\t\\b.txt\n- [ok]\nLE=0x0\n",
                    Run.Out);
  EXPECT_EQ(ReadHostFile(Folder + "/t/x.txt"), "precious");
  EXPECT_FALSE(fs::exists(Folder + "/t/src/in/src"));
  EXPECT_EQ(ReadHostFile(Folder + "/t/b.txt"), "a");
  EXPECT_FALSE(fs::exists(Folder + "/t/a.txt"));
  // Neither file was deleted and made again.
  EXPECT_EQ(Inode(Folder + "/t/x.txt"), Precious);
  EXPECT_EQ(Inode(Folder + "/t/b.txt"), Moved);
}

TEST(MoveImageTest, RenameAndMoveWithinTheVolume) {
  std::string Folder = NewFolder("mv-rename");
  MakeTree(Folder, {{"t/a.txt", "a"}, {"t/b.txt", "b"}, {"t/c.txt", "c"}, {"t/one.txt", "1"}, {"t/two.txt", "2"},
                    {"t/sub/", ""}, {"t/case.txt", "case"}, {"t/d/inner.txt", "i"}});
  ino_t Original = Inode(Folder + "/t/a.txt");
  ShellRunResult Run = RunInTree(Folder,
                                 {"mv a.txt", "echo LE=%lasterror%", "mv a.txt new.txt", "echo LE=%lasterror%", "mv b.txt c.txt", "echo LE=%lasterror%",
                                  "mv *.txt sub", "echo LE=%lasterror%", "mv sub\\case.txt sub\\CASE.TXT",
                                  "echo LE=%lasterror%", "ren d dd", "echo LE=%lasterror%"},
                                 "y");
  // "mv a.txt" renamed the file to itself; the later moves renamed it, never copied it. b.txt
  // replaced c.txt after the question (answered y); "mv *.txt" moves in name order.
  auto Moving = [](const std::string &From, const std::string &To) {
    return "Moving FS0:\\t\\" + From + " -> FS0:\\t\\" + To + "\n";
  };
  EXPECT_TRANSCRIPT(kMap + Moving("a.txt", "a.txt") + "- [ok]\nLE=0x0\n" + Moving("a.txt", "new.txt") +
                        "- [ok]\nLE=0x0\n" + Moving("b.txt", "c.txt") +
                        "Destination file already exists.  Overwrite? Yes, No, All, Cancel y\n- [ok]\nLE=0x0\n" +
                        Moving("c.txt", "sub\\c.txt") + "- [ok]\n" + Moving("case.txt", "sub\\case.txt") + "- [ok]\n" +
                        Moving("new.txt", "sub\\new.txt") + "- [ok]\n" + Moving("one.txt", "sub\\one.txt") + "- [ok]\n" +
                        Moving("two.txt", "sub\\two.txt") + "- [ok]\nLE=0x0\n" + Moving("sub\\case.txt", "sub\\CASE.TXT") +
                        "- [ok]\nLE=0x0\n" + Moving("d", "dd") + "- [ok]\nLE=0x0\n",
                    Run.Out);
  EXPECT_EQ(Inode(Folder + "/t/sub/new.txt"), Original);
  std::string Expected = NewFolder("mv-rename-expected");
  MakeTree(Expected, {{"sub/new.txt", "a"}, {"sub/c.txt", "b"}, {"sub/one.txt", "1"}, {"sub/two.txt", "2"},
                      {"sub/CASE.TXT", "case"}, {"dd/inner.txt", "i"}});
  EXPECT_EQ(TreeDifference(Expected, Folder + "/t"), "");
}

TEST(MoveImageTest, RefusedMoves) {
  struct Case {
    std::vector<std::string> Lines;
    const char *Message;
    const char *LastError;
  };
  const Case Cases[] = {
      {{"mv d d\\sub"}, "Cannot move a directory into itself or its subdirectory.", "0x2"},
      {{"mv D d\\SUB\\x"}, "Cannot move a directory into itself or its subdirectory.", "0x2"},
      {{"cd d\\sub", "mv fs0:\\t\\d fs0:\\t\\other"}, "Cannot move current working directory or its subdirectory.",
       "0x2"},
      {{"mv a.txt b.txt c.txt"}, "mv: The destination is an existing file 'c.txt'.", "0x2"},
      {{"mv a.txt ro.txt"}, "Cannot move to or from a read-only file or directory 'FS0:\\t\\a.txt'", "0x2"},
      {{"mv none.txt d"}, "mv: File not found - 'none.txt'", "0xe"},
      {{"mv"}, "mv: Too few arguments.", "0x2"},
  };
  for (const Case &Row : Cases) {
    std::string Folder = NewFolder("mv-refused");
    MakeTree(Folder, {{"t/a.txt", "a"}, {"t/b.txt", "b"}, {"t/c.txt", "c"}, {"t/ro.txt", "r"},
                      {"t/d/sub/inner.txt", "i"}});
    fs::permissions(Folder + "/t/ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ExpectRefusedLeavesTree(Folder, Row.Lines, Row.Message, Row.LastError);
  }
  // Several sources onto a name that does not exist yet: the first gets it, the second meets it.
  std::string Folder = NewFolder("mv-chain");
  MakeTree(Folder, {{"t/a.txt", "a"}, {"t/b.txt", "b"}});
  ShellRunResult Run = RunInTree(Folder, {"mv a.txt b.txt c.txt", "echo LE=%lasterror%"}, "y");
  EXPECT_EQ(CountOf(Run.Out, "Overwrite?"), 1u) << Run.Out;
  EXPECT_EQ(ReadHostFile(Folder + "/t/c.txt"), "b");
  EXPECT_FALSE(fs::exists(Folder + "/t/a.txt"));
  EXPECT_FALSE(fs::exists(Folder + "/t/b.txt"));
}

TEST(MoveImageTest, AcrossVolumesCopiesThenDeletes) {
  std::string Folder = NewFolder("mv-volumes");
  std::string Second = NewFolder("mv-volumes-fs1");
  MakeTree(Folder, {{"t/a.txt", "a"}, {"t/tree/x.bin", RandomBytes(10000, 9)}, {"t/tree/in/y.txt", "y"},
                    {"t/keep.txt", "new"}});
  MakeTree(Second, {{"keep.txt", "old"}});
  std::string Expected = NewFolder("mv-volumes-expected");
  HostRun("cp -a " + ShellQuoteForSh(Folder + "/t/tree") + " " + ShellQuoteForSh(Expected + "/tree"));
  MakeTree(Expected, {{"a.txt", "a"}, {"keep.txt", "new"}});
  ShellRunResult Run = RunInTree(Folder, {"mv a.txt fs1:\\", "echo LE=%lasterror%", "move tree fs1:\\",
                                          "echo LE=%lasterror%", "mv keep.txt fs1:\\keep.txt", "echo LE=%lasterror%"},
                                 "y", "--fs " + ShellQuoteForSh(Second));
  SCOPED_TRACE(Run.Out);
  EXPECT_EQ(LastErrors(Run), (std::vector<std::string>{"0x0", "0x0", "0x0"}));
  EXPECT_EQ(TreeDifference(Expected, Second), "");
  EXPECT_FALSE(fs::exists(Folder + "/t/a.txt"));
  EXPECT_FALSE(fs::exists(Folder + "/t/tree"));
  EXPECT_FALSE(fs::exists(Folder + "/t/keep.txt"));
}

TEST(MoveImageTest, FullVolumeKeepsTheSource) {
  if (!CanMakeSmallVolume()) {
    QOR_SKIP_WITHOUT_HOST_CAPABILITY("user namespaces (for a small volume)");
  }
  std::string Folder = NewFolder("mv-full");
  MakeTree(Folder, {{"t/big.bin", RandomBytes(200000, 6)}});
  std::string Seed = NewFolder("mv-full-seed");
  std::string Mount = NewFolder("mv-full-mount");
  std::string Out = NewFolder("mv-full-out");
  ShellRunResult Run = RunWithSmallVolume(Folder, Mount, 64 * 1024, Seed, Out, "mv fs0:\\t\\big.bin fs1:\\");
  SCOPED_TRACE(Run.Out + Run.Err);
  EXPECT_TRUE(Has(Run, "mv: Copy failure: insufficient capacity on destination media."));
  EXPECT_TRUE(fs::exists(Folder + "/t/big.bin"));
  EXPECT_EQ(fs::file_size(Folder + "/t/big.bin"), 200000u);
  EXPECT_FALSE(fs::exists(Out + "/big.bin"));
}

// Sources are only read: a file of a read-only volume (FS1:) and a file with the read-only
// attribute copy like any other. On the read-only volume every refusal names the file and the
// cause: attrib over a wildcard names each file, vol -n and touch say the volume is write
// protected, touch of a missing file says it is not there; the volume's folder stays as it was.
TEST(CopyImageTest, ReadOnlySourcesCopyAndReadOnlyRefusalsSayWhy) {
  std::string Folder = NewFolder("cp-readonly");
  std::string Locked = NewFolder("cp-readonly-volume");
  MakeTree(Folder, {{"t/locked.txt", "locked"}});
  MakeTree(Locked, {{"a.txt", "alpha"}, {"b.txt", "beta"}});
  fs::permissions(Folder + "/t/locked.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::string Before = ReadHostFile(Locked + "/a.txt") + ReadHostFile(Locked + "/b.txt");
  ShellRunResult Run = RunInTree(Folder,
                                 {"cp fs1:\\a.txt fs0:\\t\\", "echo LE=%lasterror%", "cp locked.txt copy.txt",
                                  "echo LE=%lasterror%", "attrib +r fs1:\\*", "echo LE=%lasterror%",
                                  "vol fs1: -n NEWNAME", "echo LE=%lasterror%", "touch fs1:\\a.txt",
                                  "echo LE=%lasterror%", "touch fs1:\\missing.txt", "echo LE=%lasterror%"},
                                 "", "--fs " + ShellQuoteForSh(Locked) + ",ro");
  SCOPED_TRACE(Run.Out);
  EXPECT_EQ(ReadHostFile(Folder + "/t/a.txt"), "alpha");
  EXPECT_EQ(ReadHostFile(Folder + "/t/copy.txt"), "locked");
  EXPECT_FALSE(Has(Run, "File not found"));
  EXPECT_TRUE(HasNoCase(Run, "attrib: File 'FS1:\\a.txt' error - Write Protected"));
  EXPECT_TRUE(HasNoCase(Run, "attrib: File 'FS1:\\b.txt' error - Write Protected"));
  EXPECT_FALSE(Has(Run, "'*'"));
  EXPECT_TRUE(HasNoCase(Run, "vol: File 'fs1:\\' error - Write Protected"));
  EXPECT_TRUE(HasNoCase(Run, "touch: File 'FS1:\\a.txt' error - Write Protected"));
  EXPECT_TRUE(HasNoCase(Run, "touch: File 'fs1:\\missing.txt' error - Not Found"));
  EXPECT_EQ(LastErrors(Run), (std::vector<std::string>{"0x0", "0x0", "0xf", "0xf", "0xf", "0xe"}));
  EXPECT_EQ(ReadHostFile(Locked + "/a.txt") + ReadHostFile(Locked + "/b.txt"), Before);
  EXPECT_EQ(std::distance(fs::directory_iterator(Locked), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace level2files::test

// hexedit in the real shell image on the testbed, in the release the test is built for: the
// command line's table, and key scripts on a grid console whose last screen is compared whole,
// with the files, disk images and memory read back afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

std::string Base(const std::string &Name) { return testing::TempDir() + "hexedit-" + DEBUG1_TEST_RELEASE + "-" + Name; }

std::string ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

std::string Latin1ToUtf8(const std::string &Bytes) {
  std::string Out;
  for (unsigned char C : Bytes) {
    if (C < 0x80) {
      Out += char(C);
    } else {
      Out += char(0xC0 | (C >> 6));
      Out += char(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

// One text row of the editor as the grid shows it (trailing blanks dropped).
std::string HexRow(unsigned Offset, const std::string &Bytes) {
  char Head[16];
  std::snprintf(Head, sizeof(Head), "%08X ", Offset);
  std::string Row = Head;
  for (size_t Index = 0; Index < 16; Index++) {
    if (Index < Bytes.size()) {
      char Pair[4];
      std::snprintf(Pair, sizeof(Pair), "%02x", (unsigned char)Bytes[Index]);
      Row += Pair;
    } else {
      Row += "  ";
    }
    Row += Index == 7 ? "  " : " ";
  }
  Row += " ";
  std::string Chars;
  for (size_t Index = 0; Index < Bytes.size() && Index < 16; Index++) {
    unsigned char C = Bytes[Index];
    Chars += C < 0x20 ? '.' : char(C);
  }
  Row += Latin1ToUtf8(Chars);
  while (!Row.empty() && Row.back() == ' ') Row.pop_back();
  return Row;
}

// The rows of a buffer, 16 bytes each (one empty row more after a multiple of 16).
std::vector<std::string> HexRows(const std::string &Bytes) {
  std::vector<std::string> Rows;
  for (size_t At = 0; At < Bytes.size(); At += 16) Rows.push_back(HexRow(unsigned(At), Bytes.substr(At, 16)));
  if (Bytes.size() % 16 == 0) Rows.push_back(HexRow(unsigned(Bytes.size()), ""));
  return Rows;
}

std::string StatusRow(const std::string &Text, unsigned Columns = 80) {
  std::string Row = "  " + Text;
  Row.resize(Columns - 21, ' ');
  return Row + "|OVR|   Help: Ctrl-E";
}

// A whole 80 x 25 editor screen.
std::string EditorScreen(const std::string &Title, const std::vector<std::string> &Rows, const std::string &Status,
                         unsigned TotalRows = 25) {
  std::string Screen = Title + "\n";
  for (unsigned Row = 0; Row + 2 < TotalRows; Row++) Screen += (Row < Rows.size() ? Rows[Row] : "") + "\n";
  return Screen + StatusRow(Status) + "\n";
}

// The title of a file buffer: the name padded to 23 columns, then "Modified".
std::string FileTitle(const std::string &Name, bool Modified) {
  std::string Title = "UEFI HEXEDIT " + Name;
  if (Modified) {
    Title.resize(13 + 23, ' ');
    Title += "Modified";
  }
  return Title;
}

std::string DiskTitle(const std::string &Name, const std::string &Offset, const std::string &Size) {
  std::string Title = "UEFI HEXEDIT " + Name;
  Title.resize(13 + 23, ' ');
  return Title + "Offset " + Offset + " | Size " + Size;
}

// hexedit started by keys from FS0: (the key script types the command line) on a grid console;
// the run ends when the script has run out and the editor waits, with the screen as it stands.
ShellRunResult RunKeys(const std::string &Name, const std::string &Keys, const std::string &Options = "",
                       const std::string &Grid = "80x25") {
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = Base(Name);
  Request.Grid = Grid;
  Request.Keys = "fs0:{ENTER}" + Keys;
  Request.TestbedOptions = Options;
  return RunShell(Request);
}

std::string Folder(const std::string &Name) {
  std::string Path = Base(Name);
  std::system(("rm -rf '" + Path + "' && mkdir -p '" + Path + "'").c_str());
  return Path;
}

// ---- the command line ----

TEST(HexEditImageTest, ArgumentTable) {
  struct Case {
    const char *Line;
    const char *Expected;
    const char *Status;
  };
  const Case Cases[] = {
      {"hexedit -d blk0", "hexedit: Too few arguments.\r\n", "0x2"},
      {"hexedit -d blk0 0 1 2", "hexedit: Too many arguments.\r\n", "0x2"},
      {"hexedit -d blk0 zz 1", "hexedit: Missing argument for flag - '-d'\r\n", "0x2"},
      {"hexedit -d blk0 0 zz", "hexedit: Missing argument for flag - '-d'\r\n", "0x2"},
      {"hexedit -f", "hexedit: Too few arguments.\r\n", "0x2"},
      {"hexedit -f a b", "hexedit: Too many arguments.\r\n", "0x2"},
      {"hexedit -f a/b", "hexedit: Invalid argument - 'a/b'\r\n", "0x2"},
      {"hexedit -m 1000", "hexedit: Too few arguments.\r\n", "0x2"},
      {"hexedit -m 1000 10 20", "hexedit: Too many arguments.\r\n", "0x2"},
      {"hexedit -m zz 10", "hexedit: Invalid argument - 'zz'\r\n", "0x2"},
      {"hexedit -m 1000 zz", "hexedit: Invalid argument - 'zz'\r\n", "0x2"},
      {"hexedit a b", "hexedit: Too many arguments.\r\n", "0x2"},
      {"hexedit a/b", "hexedit: Invalid argument - 'a/b'\r\n", "0x2"},
      {"hexedit -q", "hexedit: Unknown flag - '-q'\r\n", "0x2"},
      // Sources that cannot be read end the editor with their status text.
      {"hexedit -d nomap: 0 1", "Cannot Find Device\r\n", "0x3"},
      {"hexedit -d blk0 0 0", "Invalid Offset + Size\r\n", "0x3"},
      {"hexedit -d blk0 ffffffffffff 1", "Invalid Offset + Size\r\n", "0x3"},
      {"hexedit -m 0 10", "Memory Specified Not Accessible\r\n", "0x3"},
      {"hexedit sub", "Read error on file sub: Invalid Parameter\r\n", "0x3"},
  };
  std::string Path = Folder("arguments");
  std::system(("mkdir -p '" + Path + "/sub'").c_str());
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = Path;
  Request.Script = "@echo -off\r\nfs0:\r\n";
  for (const Case &C : Cases) Request.Script += std::string("echo [[\r\n") + C.Line + "\r\necho ]] %lasterror%\r\n";
  ShellRunResult Run = RunShell(Request);
  for (const Case &C : Cases) {
    std::string Expected = std::string("[[\r\n") + C.Expected + "]] " + C.Status + "\r\n";
    EXPECT_NE(Run.Out.find(Expected), std::string::npos) << C.Line << "\n" << Run.Out;
  }
}

TEST(HexEditImageTest, NoCurrentDirectory) {
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = Folder("nocwd");
  Request.Script = "@echo -off\r\necho [[\r\nhexedit\r\necho ]] %lasterror%\r\necho [[\r\nhexedit x.bin\r\n"
                   "echo ]] %lasterror%\r\n";
  ShellRunResult Run = RunShell(Request);
  EXPECT_NE(Run.Out.find("[[\r\nhexedit: Current directory not specified.\r\n]] 0xE\r\n"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find("[[\r\nhexedit: Current directory not specified.\r\n]] 0x2\r\n"), std::string::npos) << Run.Out;
}

// ---- files ----

TEST(HexEditImageTest, DigitsShiftInAndTheFileIsSaved) {
  std::string Path = Folder("digits");
  std::string Bytes = std::string("\xab\xcd", 2) + "0123456789ABCD%\x1f";
  testbed::test::WriteTextFile(Path + "/a.bin", Bytes);
  // 4 then 1 on 0xAB: 0xB4, then 0x41, the cursor on the next byte.
  ShellRunResult Typed = RunKeys("digits", "hexedit a.bin{ENTER}41");
  std::string Edited = Bytes;
  Edited[0] = 0x41;
  EXPECT_EQ(Typed.Screen, EditorScreen(FileTitle("a.bin", true), HexRows(Edited), "")) << Typed.Screen;
  EXPECT_EQ(ReadBytes(Path + "/a.bin"), Bytes) << "nothing saved yet";

  // One digit: 0xB4; then the status of a save under the current name, shown once.
  ShellRunResult Saved = RunKeys("digits", "hexedit a.bin{ENTER}4{F2}{ENTER}");
  Edited[0] = char(0xB4);
  EXPECT_EQ(Saved.Screen, EditorScreen(FileTitle("a.bin", false), HexRows(Edited), "2 Lines Wrote")) << Saved.Screen;
  EXPECT_EQ(ReadBytes(Path + "/a.bin"), Edited);
  EXPECT_EQ(ReadBytes(Path + "/a.bin.new"), "") << "the new contents took the file's place";
}

TEST(HexEditImageTest, NewAndEmptyFiles) {
  std::string Path = Folder("newfile");
  // Without a name: NewFile0.bin, empty, left behind only when saved.
  ShellRunResult Fresh = RunKeys("newfile", "hexedit{ENTER}");
  EXPECT_EQ(Fresh.Screen, EditorScreen(FileTitle("NewFile0.bin", false), {HexRow(0, "")}, "1 Lines Read")) << Fresh.Screen;
  RunKeys("newfile", "hexedit{ENTER}{CTRL-Q}");
  EXPECT_EQ(ReadBytes(Path + "/NewFile0.bin"), "");
  EXPECT_NE(std::system(("test -e '" + Path + "/NewFile0.bin'").c_str()), 0);

  // The append position of an empty file takes digits; the save creates it.
  ShellRunResult Typed = RunKeys("newfile", "hexedit{ENTER}1f2{F2}{ENTER}{CTRL-Q}");
  EXPECT_EQ(ReadBytes(Path + "/NewFile0.bin"), std::string("\x1f\x02", 2));
  ShellRunResult Next = RunKeys("newfile", "hexedit{ENTER}");
  EXPECT_NE(Next.Screen.find("UEFI HEXEDIT NewFile1.bin"), std::string::npos) << Next.Screen;
}

TEST(HexEditImageTest, EditingKeysAndLineEnds) {
  std::string Path = Folder("keys");
  std::string Sixteen = "0123456789abcdef";
  testbed::test::WriteTextFile(Path + "/s.bin", Sixteen);
  // A 16-byte file has two lines; End takes the low digit of byte 16, a digit there moves to the
  // next line, whose append position takes the next digit.
  ShellRunResult Full = RunKeys("keys", "hexedit s.bin{ENTER}{END}7{RIGHT}{RIGHT}9");
  std::string Edited = Sixteen;
  Edited[15] = char(0x67);
  Edited += char(0x09);
  EXPECT_EQ(Full.Screen, EditorScreen(FileTitle("s.bin", true), HexRows(Edited), "")) << Full.Screen;

  // Fifteen bytes: two digits on the appended byte fill the last line, and a new line follows.
  testbed::test::WriteTextFile(Path + "/f.bin", Sixteen.substr(0, 15));
  ShellRunResult Filled = RunKeys("keys", "hexedit f.bin{ENTER}{END}ab{F2}{ENTER}");
  EXPECT_EQ(Filled.Screen, EditorScreen(FileTitle("f.bin", false), HexRows(Sixteen.substr(0, 15) + "\xab"), "2 Lines Wrote"))
      << Filled.Screen;

  // Left on line 1 column 1 and Backspace there do nothing; Delete removes the byte under the
  // cursor, Backspace the one before it; Delete at the append position does nothing.
  ShellRunResult Deleted =
      RunKeys("keys", "hexedit s.bin{ENTER}{LEFT}{BS}{DEL}{RIGHT}{BS}{END}{DEL}{PGDN}{PGUP}{HOME}{INS}");
  EXPECT_EQ(Deleted.Screen, EditorScreen(FileTitle("s.bin", true), HexRows("23456789abcdef"), "Unknown Command"))
      << Deleted.Screen;
  // F11 and F12 are no commands.
  ShellRunResult Unknown = RunKeys("keys", "hexedit s.bin{ENTER}{F11}");
  EXPECT_EQ(Unknown.Screen, EditorScreen(FileTitle("s.bin", false), HexRows(Sixteen), "Unknown Command")) << Unknown.Screen;
}

TEST(HexEditImageTest, SelectCutAndPaste) {
  std::string Path = Folder("clip");
  testbed::test::WriteTextFile(Path + "/c.bin", "0123456789abcdefgh");
  // Bytes 3 to 5 (1-based) cut; two pastes at the cursor insert them twice.
  RunKeys("clip", "hexedit c.bin{ENTER}{RIGHT}{RIGHT}{CTRL-T}{RIGHT}{RIGHT}{F5}{CTRL-X}{CTRL-V}{F7}{F2}{ENTER}"
                  "{CTRL-Q}");
  EXPECT_EQ(ReadBytes(Path + "/c.bin"), "01234234" "56789abcdefgh");

  struct Case {
    const char *Keys;
    const char *Status;
  };
  const Case Cases[] = {
      {"{CTRL-X}", "No Block is Selected"},
      {"{CTRL-V}", "Nothing to Paste"},
      {"{RIGHT}{RIGHT}{CTRL-T}{LEFT}{CTRL-D}", "Invalid Block End"},
      {"{CTRL-G}12{ENTER}", "Invalid Offset"},  // the total size
      {"{CTRL-G}{ESC}", ""},
      {"{CTRL-D}{CTRL-G}11{ENTER}{RIGHT}{CTRL-T}", "Invalid Block Start"},  // the append position
  };
  for (const Case &C : Cases) {
    testbed::test::WriteTextFile(Path + "/c.bin", "0123456789abcdefgh");
    ShellRunResult Run = RunKeys("clip", std::string("hexedit c.bin{ENTER}") + C.Keys);
    EXPECT_EQ(Run.Screen, EditorScreen(FileTitle("c.bin", false), HexRows("0123456789abcdefgh"), C.Status))
        << C.Keys << "\n" << Run.Screen;
  }
  // Go to the last offset, then a digit there.
  ShellRunResult Went = RunKeys("clip", "hexedit c.bin{ENTER}{CTRL-G}11{ENTER}7");
  EXPECT_EQ(Went.Screen, EditorScreen(FileTitle("c.bin", true), HexRows("0123456789abcdefg\x87"), "")) << Went.Screen;
}

TEST(HexEditImageTest, HelpAndExitQuestions) {
  std::string Path = Folder("help");
  testbed::test::WriteTextFile(Path + "/h.bin", "xy");
  ShellRunResult Help = RunKeys("help", "hexedit h.bin{ENTER}{CTRL-E}");
  // The help rows are 60 columns wide (the table's 74): the buffer's character column shows past them.
  std::vector<std::string> Rows = {std::string("Help").append(56, ' ') + "y", "", "Control Key   Function Key   Command",
                                   "-----------   ------------   -----------------",
                                   "Ctrl-G        F1             Go To Offset", "Ctrl-S        F2             Save Buffer",
                                   "Ctrl-Q        F3             Exit", "Ctrl-T        F4             Select Start",
                                   "Ctrl-D        F5             Select End", "Ctrl-X        F6             Cut",
                                   "Ctrl-V        F7             Paste", "Ctrl-O        F8             Open File",
                                   "Ctrl-I        F9             Open Disk", "Ctrl-M        F10            Open Memory", "",
                                   "Use Ctrl-W to exit this help", "", "", "", "", "", "",
                                   "-----------   ------------   -----------------"};
  std::string Expected = FileTitle("h.bin", false) + "\n";
  for (const std::string &Row : Rows) Expected += Row + "\n";
  Expected += StatusRow("1 Lines Read") + "\n";
  EXPECT_EQ(Help.Screen, Expected) << Help.Screen;
  ShellRunResult Back = RunKeys("help", "hexedit h.bin{ENTER}{CTRL-E}{CTRL-W}");
  EXPECT_EQ(Back.Screen, EditorScreen(FileTitle("h.bin", false), HexRows("xy"), "")) << Back.Screen;

  // Exit with changes: Cancel stays, No leaves the file as it was, Yes saves.
  ShellRunResult Asked = RunKeys("help", "hexedit h.bin{ENTER}5{CTRL-Q}");
  EXPECT_NE(Asked.Screen.find("Buffer modified. Save (Yes/No/Cancel) ?"), std::string::npos) << Asked.Screen;
  RunKeys("help", "hexedit h.bin{ENTER}5{CTRL-Q}c{CTRL-Q}n");
  EXPECT_EQ(ReadBytes(Path + "/h.bin"), "xy");
  RunKeys("help", "hexedit h.bin{ENTER}5{CTRL-Q}y");
  EXPECT_EQ(ReadBytes(Path + "/h.bin"), "\x85y");
}

TEST(HexEditImageTest, OpenFileAndSaveUnderAnotherName) {
  std::string Path = Folder("open");
  testbed::test::WriteTextFile(Path + "/one.bin", "11");
  testbed::test::WriteTextFile(Path + "/two.bin", "22");
  // Esc at "File Name to Open: " reads the current file again: the change is gone.
  ShellRunResult Esc = RunKeys("open", "hexedit one.bin{ENTER}7{CTRL-O}n{ESC}");
  EXPECT_EQ(Esc.Screen, EditorScreen(FileTitle("one.bin", false), HexRows("11"), "")) << Esc.Screen;
  ShellRunResult Opened = RunKeys("open", "hexedit one.bin{ENTER}{F8}two.bin{ENTER}");
  EXPECT_EQ(Opened.Screen, EditorScreen(FileTitle("two.bin", false), HexRows("22"), "1 Lines Read")) << Opened.Screen;
  ShellRunResult Invalid = RunKeys("open", "hexedit one.bin{ENTER}{F8}a/b{ENTER}");
  EXPECT_EQ(Invalid.Screen, EditorScreen(FileTitle("one.bin", false), HexRows("11"), "Invalid File Name")) << Invalid.Screen;
  // Saving under the name of another file asks first.
  RunKeys("open", "hexedit one.bin{ENTER}9{F2}two.bin{ENTER}y{CTRL-Q}");
  EXPECT_EQ(ReadBytes(Path + "/two.bin"), "\x19" "1");
  EXPECT_EQ(ReadBytes(Path + "/one.bin"), "11");
  RunKeys("open", "hexedit one.bin{ENTER}9{F2}three.bin{ENTER}{CTRL-Q}");
  EXPECT_EQ(ReadBytes(Path + "/three.bin"), "\x19" "1");
}

// ---- the pointer ----

TEST(HexEditImageTest, PointerDragsASelection) {
  std::string Path = Folder("pointer");
  const std::string Bytes = "0123456789abcdefgh";
  // A pointer of 8 counts a millimetre across and 2 down on 80 x 25: 5 counts a column.
  // Pressed on byte 1, dragged to byte 3 and byte 4, released: bytes 1 to 4 are cut.
  testbed::test::WriteTextFile(Path + "/p.bin", Bytes);
  RunKeys("pointer", "hexedit p.bin{ENTER}{POINTER 0 0 L}{POINTER 30 0 L}{POINTER 15 0 L}{POINTER 0 0}{CTRL-X}{F2}{ENTER}"
                     "{CTRL-Q}", "--pointer 8,2");
  EXPECT_EQ(ReadBytes(Path + "/p.bin"), Bytes.substr(4));
  // A click without movement selects nothing.
  testbed::test::WriteTextFile(Path + "/p.bin", Bytes);
  ShellRunResult Click = RunKeys("pointer", "hexedit p.bin{ENTER}{POINTER 30 0 L}{POINTER 0 0}{CTRL-X}", "--pointer 8,2");
  EXPECT_EQ(Click.Screen, EditorScreen(FileTitle("p.bin", false), HexRows(Bytes), "No Block is Selected")) << Click.Screen;
  // The pointer stays on the byte columns: far right is byte 16's low digit.
  ShellRunResult Right = RunKeys("pointer", "hexedit p.bin{ENTER}{POINTER 1000 0 L}{POINTER 0 0}1", "--pointer 8,2");
  std::string Edited = Bytes;
  Edited[15] = 0x61;
  EXPECT_EQ(Right.Screen, EditorScreen(FileTitle("p.bin", true), HexRows(Edited), "")) << Right.Screen;
  // Below the last line: the last line, in the pointer's column (byte 1 there).
  ShellRunResult Below = RunKeys("pointer", "hexedit p.bin{ENTER}{POINTER 0 40 L}{POINTER 0 0}9", "--pointer 8,2");
  Edited = Bytes;
  Edited[16] = 0x79;
  EXPECT_EQ(Below.Screen, EditorScreen(FileTitle("p.bin", true), HexRows(Edited), "")) << Below.Screen;
  // An axis of resolution 0 (the device lacks it) moves nothing: the click stays on byte 1.
  ShellRunResult NoAxis =
      RunKeys("pointer", "hexedit p.bin{ENTER}{POINTER 1000 0 L}{POINTER 0 0}5", "--pointer 0,2");
  Edited = Bytes;
  Edited[0] = 0x05;
  EXPECT_EQ(NoAxis.Screen, EditorScreen(FileTitle("p.bin", true), HexRows(Edited), "")) << NoAxis.Screen;
}

// ---- consoles ----

TEST(HexEditImageTest, WideConsole) {
  std::string Path = Folder("wide");
  testbed::test::WriteTextFile(Path + "/w.bin", "wide");
  ShellRunResult Wide = RunKeys("wide", "hexedit w.bin{ENTER}", "", "240x40");
  std::string Expected = "UEFI HEXEDIT w.bin\n" + HexRow(0, "wide") + "\n" + std::string(37, '\n');
  std::string Status = "  1 Lines Read";
  Status.resize(240 - 21, ' ');
  Expected += Status + "|OVR|   Help: Ctrl-E\n";
  EXPECT_EQ(Wide.Screen, Expected) << Wide.Screen;
}

// ---- disk blocks ----

class HexEditDiskTest : public testing::Test {
 protected:
  void SetUp() override {
    Disk = Base("disk") + ".img";
    Image.clear();
    for (int Index = 0; Index < 64 * 512; Index++) Image += char((Index * 7 + Index / 512) & 0xFF);
    testbed::test::WriteTextFile(Disk, Image);
    Folder("disk");
  }
  ShellRunResult Run(const std::string &Keys) { return RunKeys("disk", Keys, "--disk '" + Disk + "'"); }
  std::string Block(int Lba) { return ReadBytes(Disk).substr(size_t(Lba) * 512, 512); }
  // What xxd shows of Length bytes at block Lba, as plain hexadecimal.
  std::string Xxd(int Lba, int Length) {
    std::string Hex;
    std::string Command = "xxd -p -s " + std::to_string(Lba * 512) + " -l " + std::to_string(Length) + " '" + Disk +
                          "' | tr -d '\\n'";
    if (FILE *Pipe = popen(Command.c_str(), "r")) {
      char Buffer[4096];
      size_t Got;
      while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) Hex.append(Buffer, Got);
      pclose(Pipe);
    }
    return Hex;
  }
  std::string Disk;
  std::string Image;
};

TEST_F(HexEditDiskTest, RangesOnTheMedium) {
  // blk2 is the image: 64 blocks, the last 0x3F.
  ShellRunResult Last = Run("hexedit -d blk2 3f 1{ENTER}");
  EXPECT_NE(Last.Screen.find(DiskTitle("blk2", "3F", "1")), std::string::npos) << Last.Screen;
  EXPECT_NE(Last.Screen.find(StatusRow("33 Lines Read")), std::string::npos) << Last.Screen;
  EXPECT_NE(Last.Screen.find(HexRow(0, Image.substr(63 * 512, 16))), std::string::npos) << Last.Screen;
  ShellRunResult More = Run("hexedit -d blk2 3f 2{ENTER}");
  EXPECT_NE(More.Screen.find("Invalid Offset + Size"), std::string::npos) << More.Screen;
}

TEST_F(HexEditDiskTest, SavedBlocksAsXxdReadsThem) {
  // A change, the question, the blocks written.
  Run("hexedit -d blk2 2 1{ENTER}12{F2}y{CTRL-Q}");
  std::string Expected = Image.substr(2 * 512, 512);
  Expected[0] = 0x12;
  EXPECT_EQ(Block(2), Expected);
  EXPECT_EQ(Xxd(2, 2), "1209") << "the first byte typed, the second as it was";
  EXPECT_EQ(ReadBytes(Disk).substr(3 * 512), Image.substr(3 * 512));
  // No at the question writes nothing.
  Run("hexedit -d blk2 4 1{ENTER}12{F2}n{CTRL-Q}n");
  EXPECT_EQ(Block(4), Image.substr(4 * 512, 512));
}

TEST_F(HexEditDiskTest, GrownAndShrunkBuffers) {
  // A byte appended: the warning, once; the save writes the block's bytes only.
  ShellRunResult Grown = Run("hexedit -d blk2 5 1{ENTER}{CTRL-G}1ff{ENTER}{DOWN}a");
  EXPECT_NE(Grown.Screen.find(StatusRow("Disk/Mem Buffer Length should not be changed")), std::string::npos)
      << Grown.Screen;
  ShellRunResult Twice = Run("hexedit -d blk2 5 1{ENTER}{CTRL-G}1ff{ENTER}{DOWN}ab");
  EXPECT_NE(Twice.Screen.find(StatusRow("")), std::string::npos) << "the warning is not repeated\n" << Twice.Screen;
  Run("hexedit -d blk2 5 1{ENTER}{CTRL-G}1ff{ENTER}{DOWN}ab{F2}y{CTRL-Q}");
  EXPECT_EQ(Block(5), Image.substr(5 * 512, 512));
  EXPECT_EQ(Block(6), Image.substr(6 * 512, 512));
  // One byte deleted: the rest moves down and the block ends in a zero.
  Run("hexedit -d blk2 7 1{ENTER}{DEL}{F2}y{CTRL-Q}");
  EXPECT_EQ(Block(7), Image.substr(7 * 512 + 1, 511) + std::string(1, '\0'));
}

TEST_F(HexEditDiskTest, DiskPromptsByTab) {
  testbed::test::WriteTextFile(Base("disk") + "/d.bin", "dd");
  // Tab is Ctrl-I: the disk prompts; a block count of 0 asks again.
  ShellRunResult Opened = Run("hexedit d.bin{ENTER}{TAB}blk2{ENTER}1{ENTER}0{ENTER}2{ENTER}");
  EXPECT_NE(Opened.Screen.find(DiskTitle("blk2", "1", "2")), std::string::npos) << Opened.Screen;
  EXPECT_NE(Opened.Screen.find(HexRow(0, Image.substr(512, 16))), std::string::npos) << Opened.Screen;
  // Esc at "Block Device to Open: " keeps the change.
  ShellRunResult Kept = Run("hexedit d.bin{ENTER}5{TAB}n{ESC}");
  EXPECT_EQ(Kept.Screen, EditorScreen(FileTitle("d.bin", true), HexRows("Ed"), "")) << Kept.Screen;
}

// ---- memory ----

// The address of a zeroed arena page: the ACPI 2.0 table the machine adds.
constexpr char kAcpi20Guid[] = "8868e871-e4f1-11d3-bc22-0080c73c8881";

std::string ZeroedPage() {
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = Folder("memory");
  Request.TestbedOptions = std::string("--configuration-table ") + kAcpi20Guid;
  Request.Command = "dmem";
  ShellRunResult Run = RunShell(Request);
  std::smatch Match;
  if (std::regex_search(Run.Out, Match, std::regex(R"(ACPI 2\.0 Table   ([0-9A-F]{16}))"))) {
    return Match[1].str().substr(8);
  }
  return "";
}

TEST(HexEditMemoryTest, MemoryEditsReadBackWithDmem) {
  std::string Page = ZeroedPage();
  ASSERT_EQ(Page.size(), 8u);
  std::string Options = std::string("--configuration-table ") + kAcpi20Guid;
  // 20 bytes, one more typed at the end: the save writes exactly the 20 bytes of the range.
  ShellRunResult Run = RunKeys("memory", "hexedit -m " + Page + " 0x14{ENTER}ab{CTRL-G}13{ENTER}cd{RIGHT}ef{F2}y"
                                         "{CTRL-Q}cls{ENTER}dmem " + Page + " 20{ENTER}",
                               Options);
  EXPECT_NE(Run.Screen.find("AB 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00"), std::string::npos) << Run.Screen;
  EXPECT_NE(Run.Screen.find("00 00 00 CD 00 00 00 00-00 00 00 00 00 00 00 00"), std::string::npos) << Run.Screen;
  // An address above 4 GiB: its low 32 bits.
  ShellRunResult High = RunKeys("memory", "hexedit -m 1" + Page + " 0x10{ENTER}", Options);
  EXPECT_NE(High.Screen.find("UEFI HEXEDIT Offset " + Page.substr(Page.find_first_not_of('0')) + " | Size 10"),
            std::string::npos)
      << High.Screen;
  // Enter is Ctrl-M: the memory prompts; the range must stay below 4 GiB.
  ShellRunResult Prompted = RunKeys("memory", "hexedit -m " + Page + " 0x10{ENTER}{ENTER}ffffffff{ENTER}2{ENTER}", Options);
  EXPECT_NE(Prompted.Screen.find(StatusRow("Invalid parameter")), std::string::npos) << Prompted.Screen;
  // Esc at the save question stays; "Dangerous" only for a changed buffer.
  ShellRunResult Dangerous = RunKeys("memory", "hexedit -m " + Page + " 0x10{ENTER}1{F2}", Options);
  EXPECT_NE(Dangerous.Screen.find("Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ?"), std::string::npos)
      << Dangerous.Screen;
}

}  // namespace

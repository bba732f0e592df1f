// The shell library in an application that the real shell starts (Test/ShellLibProbe.cpp), one
// release per executable: colour print on the grid against a redirected file, the line reader
// over files the shell opens, the parse of quoted arguments, the search along "path" that the
// initial mappings build, and the hex dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::Has;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

// Starts the probe application in the real shell and judges it by what it prints or writes.
// ProbeFolder prepares a host folder, RunProbe runs one command line with that folder as FS0, and
// the tests then search Result.Out or read files back with Slurp. The release picks both the probe
// image and the shell, so the two match.
const std::string kRelease = SHELL_TEST_RELEASE;

// Binary mode keeps line ends and the zero bytes of UCS-2 as they are. A file that can't be opened
// gives an empty string, so the failure shows in the caller's comparison.
std::string Slurp(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// A fresh FS0 folder (named after the test) with the probe as probe.efi.
std::string ProbeFolder() {
  // The release and test name keep runs apart. current_test_info() is null outside a running test,
  // so this may only be called from a test body.
  std::string Folder = testing::TempDir() + "shelllib-" + kRelease + "-" +
                       testing::UnitTest::GetInstance()->current_test_info()->name();
  // copy_file refuses an existing target, so leftovers of an earlier run must go first.
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  std::string Images = kRelease == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  std::filesystem::copy_file(Images + "/VevaDarovShellLibProbe.efi", Folder + "/probe.efi");
  return Folder;
}

ShellRunResult RunProbe(const std::string &Folder, const std::string &Command, const std::string &Options = "") {
  ShellRunRequest Request;
  Request.Release = kRelease;
  Request.Folder = Folder;
  Request.Command = Command;
  Request.TestbedOptions = Options;
  return RunShell(Request);
}

std::string Describe(const ShellRunResult &Result) {
  return "status " + std::to_string(Result.Status) + "\n--- out ---\n" + Result.Out + "\n--- err ---\n" + Result.Err;
}

// UCS-2 text (after an optional byte-order mark) as ASCII.
std::string Narrow(const std::string &Bytes) {
  // The casts matter where char is signed: 0xFF would otherwise compare as -1 and the mark would
  // be missed.
  size_t Start = (Bytes.size() >= 2 && (uint8_t)Bytes[0] == 0xFF && (uint8_t)Bytes[1] == 0xFE) ? 2 : 0;
  std::string Out;
  // Keeps the low byte of each pair, which is right for ASCII text only; an odd last byte is
  // dropped.
  for (size_t Index = Start; Index + 1 < Bytes.size(); Index += 2) Out += Bytes[Index];
  return Out;
}

TEST(ShellLibImage, ColourOnTheGridAndPlainTextInARedirectedFile) {
  std::string Folder = ProbeFolder();
  // This names a sibling of the folder, so the dump doesn't appear on FS0.
  std::string ScreenFile = Folder + ".screen";
  ShellRunResult Result = RunProbe(Folder, "probe.efi -color", "--grid 80x25 --screen " + ScreenFile);
  ASSERT_EQ(Result.Status, 0) << Describe(Result);
  std::string Dump = Slurp(ScreenFile);
  size_t Split = Dump.find("--- attributes ---\n");
  ASSERT_NE(Split, std::string::npos);
  std::vector<std::string> Rows, Attributes;
  // 19 is the length of the marker line with its newline.
  std::stringstream RowText(Dump.substr(0, Split)), AttributeText(Dump.substr(Split + 19));
  for (std::string Line; std::getline(RowText, Line);) Rows.push_back(Line);
  for (std::string Line; std::getline(AttributeText, Line);) Attributes.push_back(Line);
  const std::string Expected = "white plain yellow blue green";
  // rfind at position 0 matches only at the start of a row, so the echoed command line isn't taken
  // for the output. The row number found here also indexes the attribute lines.
  size_t Row = 0;
  while (Row < Rows.size() && Rows[Row].rfind(Expected, 0) != 0) Row++;
  ASSERT_LT(Row, Rows.size()) << Dump;
  ASSERT_LT(Row, Attributes.size());
  std::string Cells;
  // One cell is two digits, and the parts cover "white", " plain ", "yellow", " blue" and "
  // green": 5 + 7 + 6 + 5 + 6 = 29 cells, the length of Expected.
  for (const char *Part : {"0f0f0f0f0f", "07070707070707", "0e0e0e0e0e0e", "0101010101", "020202020202"}) Cells += Part;
  EXPECT_EQ(Attributes[Row].substr(0, Cells.size()), Cells);
  EXPECT_EQ(Attributes[Row].substr(Cells.size(), 2), "07") << "the line ends in the starting attribute";

  // Recreates the same folder, so out.txt can only come from the run below.
  Folder = ProbeFolder();
  Result = RunProbe(Folder, "probe.efi -color > fs0:\\out.txt");
  ASSERT_EQ(Result.Status, 0) << Describe(Result);
  EXPECT_EQ(Narrow(Slurp(Folder + "/out.txt")), Expected + "\r\n");
  EXPECT_FALSE(Has(Result.Out, Expected)) << "nothing reaches the console";
}

TEST(ShellLibImage, ReadingLinesOfFiles) {
  std::string Folder = ProbeFolder();
  // Covers a doubled carriage return, a bare newline and a last line with no line end; none of
  // these may show inside the brackets.
  testbed::test::WriteTextFile(Folder + "/ascii.txt", "abc\r\r\nsecond\nlast");
  std::string Ucs2 = "\xFF\xFE";
  for (char C : std::string("one\r\ntwo\r\n")) Ucs2 += std::string(1, C) + '\0';
  testbed::test::WriteTextFile(Folder + "/ucs2.txt", Ucs2);
  ShellRunResult Result = RunProbe(Folder, "probe.efi -read fs0:\\ascii.txt");
  ASSERT_EQ(Result.Status, 0) << Describe(Result);
  EXPECT_TRUE(Has(Result.Out, "[abc]\r\n[second]\r\n[last]\r\nascii\r\n")) << Describe(Result);
  Result = RunProbe(Folder, "probe.efi -read fs0:\\ucs2.txt");
  ASSERT_EQ(Result.Status, 0) << Describe(Result);
  // The final line end doesn't produce an extra empty line.
  EXPECT_TRUE(Has(Result.Out, "[one]\r\n[two]\r\nucs2\r\n")) << Describe(Result);
}

TEST(ShellLibImage, ArgumentsFlagsSearchAndDump) {
  std::string Folder = ProbeFolder();
  std::filesystem::create_directories(Folder + "/efi/tools");
  std::filesystem::copy_file(Folder + "/probe.efi", Folder + "/efi/tools/tool.efi");
  ShellRunResult Result = RunProbe(Folder, "probe.efi -args x \"y z\" -find tool -hex");
  ASSERT_EQ(Result.Status, 0) << Describe(Result);
  EXPECT_TRUE(Has(Result.Out, "arg 1 <x>\r\narg 2 <y z>\r\n")) << Describe(Result);
  // The extension is spelled as in the probe's ".NSH;.EFI" list, not as in the file copied above.
  EXPECT_TRUE(Has(Result.Out, "found <FS0:\\efi\\tools\\tool.EFI>")) << Describe(Result);
  // The 20 bytes count up from 0x30, so the second row holds four (0x40 to 0x43) and is padded to
  // keep the text column aligned.
  EXPECT_TRUE(Has(Result.Out, "  00000100: 30 31 32 33 34 35 36 37-38 39 3A 3B 3C 3D 3E 3F  *0123456789:;<=>?*\r\n"
                              "  00000110: 40 41 42 43                                      *@ABC*\r\n"))
      << Describe(Result);

  Result = RunProbe(Folder, "probe.efi -zz");
  EXPECT_TRUE(Has(Result.Out, "probe: Unknown flag - '-zz'")) << Describe(Result);
}

}  // namespace

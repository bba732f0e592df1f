// The Debug-1 file commands (eficompress, efidecompress, setsize, comp) in the real shell image
// on the testbed, in the release the test is built for: tables of command lines run in one shell
// each, their transcripts and "lasterror" compared, the files checked on the host with cmp, stat
// and lha's decoder behind the platform's decompress protocol.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::ReadFile;
using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;
using testbed::test::WriteTextFile;

// One row of a command table. ExpectCases runs the rows of a table in order in a single shell, so
// a row sees the files that the rows above it created or changed. The texts are compared exactly,
// down to the CR LF at the end of each output line.
struct Case {
  std::string Line;
  std::string Expected;  // the whole output of the line
  // Compared as text, so it must be spelled as the shell prints it: "0xE", not "0x0E" or "14".
  std::string Status;    // "lasterror" after it
};

// The release in the name keeps test builds for different releases out of each other's folders;
// Name does the same for the tests within one build.
std::string Folder(const std::string &Name) {
  return testing::TempDir() + "debug1-files-" + DEBUG1_TEST_RELEASE + "-" + Name;
}

// Runs every line of Cases in one shell with FS0: (Dir) as the current directory and returns
// each line's output followed by "]] <lasterror>".
std::vector<std::string> RunLines(const std::string &Dir, const std::vector<std::string> &Lines,
                                  const std::string &Image = "Shell.efi") {
  // The image and folder go in with a generated script. A line's output is cut out of the whole
  // transcript afterwards by the "[[" and "]]" markers, so the commands must not print "[[" at the
  // end of a line themselves.
  ShellRunRequest Request;
  Request.Release = DEBUG1_TEST_RELEASE;
  Request.Folder = Dir;
  Request.Image = Image;
  // With echo off the script's own lines stay out of the transcript; otherwise they would be mixed
  // into the outputs that are compared.
  Request.Script = "@echo -off\r\nfs0:\r\n";
  // The closing echo has to follow the command directly, because another command in between could
  // change what %lasterror% gives.
  for (const std::string &Line : Lines) Request.Script += "echo [[\r\n" + Line + "\r\necho ]] %lasterror%\r\n";
  ShellRunResult Run = RunShell(Request);
  std::vector<std::string> Outputs;
  // The 4 is the length of "[[\r\n". A piece runs from behind its marker to the next marker, or to
  // the end of the transcript for the last one: "[[\r\nA\r\n]] 0x0\r\n" gives "A\r\n]] 0x0\r\n".
  for (size_t At = Run.Out.find("[[\r\n"); At != std::string::npos; At = Run.Out.find("[[\r\n", At + 4)) {
    size_t End = Run.Out.find("[[\r\n", At + 4);
    Outputs.push_back(Run.Out.substr(At + 4, End == std::string::npos ? std::string::npos : End - At - 4));
  }
  // A shell that stops early gives fewer pieces than lines. ASSERT cannot be used in a function
  // that returns a value, so the short vector is still returned and callers must check its size
  // before they index it.
  EXPECT_EQ(Outputs.size(), Lines.size()) << Run.Out << Run.Err;
  return Outputs;
}

// Runs a whole table through RunLines and compares each piece with Expected, the "]] " marker and
// Status. A command that prints nothing therefore has an empty Expected, and the piece is just "]]
// 0x0\r\n".
void ExpectCases(const std::string &Dir, const std::vector<Case> &Cases) {
  std::vector<std::string> Lines;
  for (const Case &C : Cases) Lines.push_back(C.Line);
  std::vector<std::string> Outputs = RunLines(Dir, Lines);
  // Bounded by both sizes, since RunLines may return fewer outputs than there are cases; it has
  // already reported the mismatch then.
  for (size_t Index = 0; Index < Cases.size() && Index < Outputs.size(); Index++) {
    EXPECT_EQ(Outputs[Index], Cases[Index].Expected + "]] " + Cases[Index].Status + "\r\n") << Cases[Index].Line;
  }
}

// The length comes from the string, so contents with zero bytes must be built with an explicit
// size; a plain literal would end at its first zero.
void WriteBytes(const std::string &Path, const std::string &Bytes) { WriteTextFile(Path, Bytes); }

// The standard fixes the sequence of mt19937 for a given seed, so the same Size and Seed give the
// same bytes on every run and a failure can be repeated. Each byte is the low eight bits of one
// generated number.
std::string Random(size_t Size, unsigned Seed) {
  std::mt19937 Generator(Seed);
  std::string Out(Size, '\0');
  for (char &C : Out) C = static_cast<char>(Generator());
  return Out;
}

// Returns the exit code, or -1 when the command did not exit normally, so that a killed command is
// not taken for a success. Callers put paths in single quotes, so a path must not contain one.
int System(const std::string &Command) {
  int Raw = std::system(Command.c_str());
  return WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
}

// Asks the host's stat for the size, independently of the shell under test. A missing file makes
// stat print nothing on the pipe, the scan fails and the result is -1, which no expected size
// equals.
long long HostSize(const std::string &Path) {
  FILE *Pipe = popen(("stat -c %s '" + Path + "' 2>/dev/null").c_str(), "r");
  long long Size = -1;
  if (Pipe != nullptr) {
    if (std::fscanf(Pipe, "%lld", &Size) != 1) Size = -1;
    pclose(Pipe);
  }
  return Size;
}

// True for directories as well as files.
bool Exists(const std::string &Path) {
  struct stat Info;
  return stat(Path.c_str(), &Info) == 0;
}

// ---- eficompress and efidecompress ----

TEST(Debug1FileCommandsImageTest, CompressesAndDecompressesThroughThePlatform) {
  std::string Dir = Folder("roundtrip");
  System("rm -rf '" + Dir + "' && mkdir -p '" + Dir + "/sub'");
  // Only 333 different lines repeat here, which compresses well, while the random bytes added
  // below hardly compress, so one input exercises both kinds of data.
  std::string Text;
  for (int Index = 0; Index < 4000; Index++) Text += "line " + std::to_string(Index % 333) + " of the input\n";
  std::string Input = Text + Random(20000, 1);
  WriteBytes(Dir + "/input.bin", Input);
  WriteBytes(Dir + "/out.cmp", std::string(400000, 'L'));  // longer than any result: cut to size
  WriteBytes(Dir + "/back.bin", std::string(400000, 'L'));
  std::vector<std::string> Outputs =
      RunLines(Dir, {"eficompress input.bin out.cmp", "efidecompress out.cmp back.bin"});
  ASSERT_EQ(Outputs.size(), 2u);
  EXPECT_EQ(Outputs[0], "]] 0x0\r\n");
  EXPECT_EQ(Outputs[1], "]] 0x0\r\n");
  // cmp exits with 0 only if length and contents both match, so leftover 'L' bytes at the end of
  // back.bin would fail here too.
  EXPECT_EQ(System("cmp -s '" + Dir + "/input.bin' '" + Dir + "/back.bin'"), 0);
  std::string Compressed = ReadFile(Dir + "/out.cmp");
  // Guards the indexing of the first four bytes below.
  ASSERT_GE(Compressed.size(), 16u);
  uint32_t Announced = 0;
  // Reads the little-endian size in the first four bytes, highest byte first: 04 00 00 00 gives 4.
  for (int Index = 3; Index >= 0; Index--) Announced = Announced << 8 | static_cast<uint8_t>(Compressed[Index]);
  // The announced size leaves out the 8 bytes of header, the two 32-bit sizes before the stream.
  EXPECT_EQ(Announced + 8, Compressed.size());  // exactly the bytes written
  EXPECT_LT(Compressed.size(), Input.size());
}

TEST(Debug1FileCommandsImageTest, RefusesWhatItCannotUse) {
  std::string Dir = Folder("refusals");
  System("rm -rf '" + Dir + "' && mkdir -p '" + Dir + "/sub'");
  WriteBytes(Dir + "/plain.txt", "not compressed at all\n");
  // A header that fits the file, then a stream that cannot make the 100 bytes it announces.
  WriteBytes(Dir + "/broken.cmp", std::string("\x04\0\0\0\x64\0\0\0\xff\xff\xff\xff", 12));
  // Existing contents in the output file show whether a failed decompression touches it.
  WriteBytes(Dir + "/keep.bin", "old content");
  std::vector<Case> Cases;
  // Both commands refuse bad command lines in the same way, only with their own name in front.
  for (std::string Name : {"eficompress", "efidecompress"}) {
    Cases.push_back({Name + " plain.txt", Name + ": Too few arguments.\r\n", "0x2"});
    Cases.push_back({Name + " plain.txt a b", Name + ": Too many arguments.\r\n", "0x2"});
    Cases.push_back({Name + " missing.txt out", Name + ": File not found - 'missing.txt'\r\n", "0xE"});
    // The path search finds files only, so a directory as the input is not found.
    Cases.push_back({Name + " sub out", Name + ": File not found - 'sub'\r\n", "0xE"});
    Cases.push_back({Name + " plain.txt sub", Name + ": Directories are not permitted - 'sub'\r\n", "0x2"});
    Cases.push_back({Name + " -z plain.txt out", Name + ": Unknown flag - '-z'\r\n", "0x2"});
  }
  // The text's first four bytes, "not ", read as a little-endian size are 0x20746F6E, far more
  // than the 22 bytes of the file, so its header cannot be right. broken.cmp in the next case
  // announces 4 bytes after its 8-byte header, which fits its 12 bytes; only the second message is
  // expected there.
  Cases.push_back({"efidecompress plain.txt never.bin",
                   "The file does not appear to be a compressed file.  Cannot continue. \"plain.txt\"\r\n"
                   "Unable to decompress: Invalid Parameter.\r\n",
                   "0x7"});
  Cases.push_back({"efidecompress broken.cmp keep.bin", "Unable to decompress: Invalid Parameter.\r\n", "0x7"});
  ExpectCases(Dir, Cases);
  EXPECT_FALSE(Exists(Dir + "/never.bin"));
  // Several refused lines above name "out" as their output; none of them may leave it behind.
  EXPECT_FALSE(Exists(Dir + "/out"));
  EXPECT_EQ(ReadFile(Dir + "/keep.bin"), "old content");
}

// ---- setsize ----

TEST(Debug1FileCommandsImageTest, SetsizeSetsAndCreates) {
  std::string Dir = Folder("setsize");
  System("rm -rf '" + Dir + "' && mkdir -p '" + Dir + "'");
  WriteBytes(Dir + "/old.bin", std::string(100, 'x'));
  // The first row both shrinks old.bin from 100 bytes and creates new.bin; sizes may be
  // hexadecimal (0x10 is 16) or decimal (300). An unusable first file name and an unusable later
  // one give different messages, and in the second case the file before it keeps its new size.
  ExpectCases(Dir, {
                       {"setsize 0x10 old.bin new.bin", "Size changed on 'old.bin'.\r\nSize changed on 'new.bin'.\r\n",
                        "0x0"},
                       {"setsize 300 grown.bin", "Size changed on 'grown.bin'.\r\n", "0x0"},
                       {"setsize 0x10", "setsize: Too few arguments.\r\n", "0x2"},
                       {"setsize zz old.bin", "setsize: A valid size must be specified\r\n", "0x2"},
                       {"setsize 0x10 nomap:\\x.bin", "setsize: File not specified\r\n", "0x2"},
                       {"setsize 5 other.bin nomap:\\x.bin",
                        "Size changed on 'other.bin'.\r\nsetsize: Cannot open file - 'nomap:\\x.bin'\r\n", "0x2"},
                       {"setsize -z 5 other.bin", "setsize: Unknown flag - '-z'\r\n", "0x2"},
                   });
  EXPECT_EQ(HostSize(Dir + "/old.bin"), 16);
  EXPECT_EQ(HostSize(Dir + "/new.bin"), 16);
  EXPECT_EQ(HostSize(Dir + "/grown.bin"), 300);
  EXPECT_EQ(HostSize(Dir + "/other.bin"), 5);
  // Shrinking keeps the first bytes, and growing, checked next, fills with zeros.
  EXPECT_EQ(ReadFile(Dir + "/old.bin"), std::string(16, 'x'));
  EXPECT_EQ(ReadFile(Dir + "/grown.bin"), std::string(300, '\0'));
}

// ---- comp ----

class CompFiles : public ::testing::Test {
 protected:
  // Writes the set of small files afresh for each test, so that files added by one test do not
  // reach the next.
  void SetUp() override {
    Dir = Folder("comp");
    System("rm -rf '" + Dir + "' && mkdir -p '" + Dir + "'");
    WriteBytes(Dir + "/a.bin", "0123456789abcdefghij");
    WriteBytes(Dir + "/same.bin", "0123456789abcdefghij");
    WriteBytes(Dir + "/first.bin", "X123456789abcdefghij");
    WriteBytes(Dir + "/run.bin", "0123456789ABCDEFGHIJ");  // a run of 10 differing bytes at 11
    WriteBytes(Dir + "/prefix.bin", "0123456789");
    WriteBytes(Dir + "/ten1.bin", "abcdefghij");
    // Differs from ten1.bin at the fourth and seventh bytes, close enough for both to fall into
    // the bytes shown for one point.
    WriteBytes(Dir + "/ten2.bin", "abcXefYhij");
    std::string Many1(40, 'a');
    std::string Many2 = Many1;
    // The differences are at offsets 0, 3, ... 33, which are positions 1, 4, ... 34 when counted
    // from 1.
    for (int Index = 0; Index < 12; Index++) Many2[Index * 3] = 'b';  // twelve one-byte differences
    WriteBytes(Dir + "/many1.bin", Many1);
    WriteBytes(Dir + "/many2.bin", Many2);
  }
  std::string Dir;
};

// The blank before the CR LF belongs to the output, and the comparison fails without it.
const char kDifferent[] = "[difference(s) encountered] \r\n";
const char kSame[] = "[no differences encountered]\r\n";

#if !QOR_RELEASE_OLDER

// Builds the text of one difference point. Start counts from 1 and is printed in hexadecimal, so
// 21 becomes 00000015. The hex texts carry a blank before each byte and may end in " <EOF>", which
// has no counterpart in the character texts.
std::string Point(int Number, const std::string &Name1, const std::string &Name2, unsigned Start,
                  const std::string &Hex1, const std::string &Text1, const std::string &Hex2, const std::string &Text2) {
  char Header[32];
  // The space flag puts a blank before a positive number even when it fills the width: 1 gives "#
  // 1" and 12 gives "# 12".
  std::snprintf(Header, sizeof(Header), "Difference #% 2d:\r\n", Number);
  char At[16];
  std::snprintf(At, sizeof(At), "%08X", Start);
  return std::string(Header) + "File1: " + Name1 + "\r\n  " + At + ":" + Hex1 + "    *" + Text1 + "*\r\n" +
         "File2: " + Name2 + "\r\n  " + At + ":" + Hex2 + "    *" + Text2 + "*\r\n";
}

TEST_F(CompFiles, ShowsDifferencePoints) {
  // The explicit length 23 keeps the three zero bytes, which the command shows as dots.
  WriteBytes(Dir + "/zeros.bin", std::string("0123456789abcdefghij\0\0\0", 23));
  // In this release lasterror stays 0x0 when differences are found; only a command line or file
  // that cannot be used sets it.
  ExpectCases(Dir, {
      {"comp a.bin same.bin", kSame, "0x0"},
      {"comp a.bin first.bin", Point(1, "a.bin", "first.bin", 1, " 30 31 32 33", "0123", " 58 31 32 33", "X123") + kDifferent,
       "0x0"},
      // The rest of a 10-byte run is skipped until the files agree again.
      {"comp -s 4 a.bin run.bin",
       Point(1, "a.bin", "run.bin", 11, " 61 62 63 64", "abcd", " 41 42 43 44", "ABCD") + kDifferent, "0x0"},
      {"comp a.bin prefix.bin", Point(1, "a.bin", "prefix.bin", 11, " 61 62 63 64", "abcd", " <EOF>", "") + kDifferent,
       "0x0"},
      {"comp a.bin zeros.bin",
       Point(1, "a.bin", "zeros.bin", 21, " <EOF>", "", " 00 00 00 <EOF>", "...") + kDifferent, "0x0"},
      // -s above both sizes shows up to 10 bytes; the point then goes on where they differ again.
      {"comp -s 100 ten1.bin ten2.bin",
       Point(1, "ten1.bin", "ten2.bin", 4, " 64 65 66 67 68 69 6A <EOF>", "defghij", " 58 65 66 59 68 69 6A <EOF>",
             "XefYhij") +
           Point(2, "ten1.bin", "ten2.bin", 7, " 67 68 69 6A <EOF>", "ghij", " 59 68 69 6A <EOF>", "Yhij") + kDifferent,
       "0x0"},
      {"comp -n 1 many1.bin many2.bin",
       Point(1, "many1.bin", "many2.bin", 1, " 61 61 61 61", "aaaa", " 62 61 61 62", "baab") + kDifferent, "0x0"},
      {"comp -n 0 a.bin same.bin", "comp: Bad value - '0' for flag - '-n'\r\n", "0x2"},
      {"comp -n zz a.bin same.bin", "comp: Bad value - 'zz' for flag - '-n'\r\n", "0x2"},
      {"comp -s 0 a.bin same.bin", "comp: Bad value - '0' for flag - '-s'\r\n", "0x2"},
      {"comp a.bin same.bin -n", "comp: Missing argument for flag - '-n'\r\n", "0x2"},
      {"comp a.bin", "comp: Too few arguments.\r\n", "0x2"},
      {"comp a.bin same.bin first.bin", "comp: Too many arguments.\r\n", "0x2"},
      {"comp a.bin missing.bin", "comp: File not found - 'missing.bin'\r\n", "0xE"},
      {"comp -z a.bin same.bin", "comp: Unknown flag - '-z'\r\n", "0x2"},
  });
}

// The files differ in twelve places: without -n ten points are shown, and "all", in either case of
// letters, lifts the limit.
TEST_F(CompFiles, LimitsThePointsShown) {
  std::vector<std::string> Outputs =
      RunLines(Dir, {"comp many1.bin many2.bin", "comp -n all many1.bin many2.bin", "comp -n ALL many1.bin many2.bin"});
  ASSERT_EQ(Outputs.size(), 3u);
  EXPECT_EQ(testbed::test::CountOf(Outputs[0], "Difference #"), 10u) << Outputs[0];
  for (size_t Index : {size_t(1), size_t(2)}) {
    EXPECT_EQ(testbed::test::CountOf(Outputs[Index], "Difference #"), 12u) << Outputs[Index];
    // The twelfth difference is at offset 11 * 3 = 33, position 34 counted from 1, which is 0x22.
    EXPECT_NE(Outputs[Index].find("Difference # 12:\r\nFile1: many1.bin\r\n  00000022: 61 61 61 61    *aaaa*"),
              std::string::npos)
        << Outputs[Index];
  }
}

// Every difference point starts where cmp -l reports the first byte of a differing run.
TEST_F(CompFiles, PointsStartWhereCmpSeesARunStart) {
  std::string One = Random(3000, 21);
  std::string Two = One;
  std::mt19937 Generator(22);
  // Makes runs of 1 to 7 changed bytes with 1 to 9 equal bytes between them. The gap is never 0,
  // so neighbouring runs do not merge, and XOR with a nonzero value changes every byte it touches.
  for (size_t At = 5; At < Two.size();) {
    size_t Run = 1 + Generator() % 7;
    for (size_t Index = At; Index < At + Run && Index < Two.size(); Index++) Two[Index] = static_cast<char>(Two[Index] ^ 0x5A);
    At += Run + 1 + Generator() % 9;
  }
  WriteBytes(Dir + "/r1.bin", One);
  WriteBytes(Dir + "/r2.bin", Two);
  std::set<unsigned> RunStarts;
  FILE *Pipe = popen(("cmp -l '" + Dir + "/r1.bin' '" + Dir + "/r2.bin'").c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  unsigned Position, A, B, Last = 0;
  // cmp -l prints the position in decimal, counted from 1 as comp does, and the two bytes in
  // octal.
  while (std::fscanf(Pipe, "%u %o %o", &Position, &A, &B) == 3) {
    // A position that does not follow the previous one starts a run: 6, 7, 8, 12 gives the starts
    // 6 and 12. Last begins at 0, which relies on position 1 being equal in both files; the first
    // change above is at offset 5.
    if (Position != Last + 1) RunStarts.insert(Position);
    Last = Position;
  }
  pclose(Pipe);
  // Makes sure there are enough runs for the comparison below to mean something.
  ASSERT_GT(RunStarts.size(), 100u);
  std::vector<std::string> Outputs = RunLines(Dir, {"comp -n all r1.bin r2.bin"});
  ASSERT_EQ(Outputs.size(), 1u);
  std::istringstream Lines(Outputs[0]);
  std::string Line;
  size_t Points = 0;
  while (std::getline(Lines, Line)) {
    // Skips to a "File1: " line; the second getline then replaces it with the line below, which
    // holds two blanks and the eight hex digits of the position.
    if (Line.rfind("File1: ", 0) != 0 || !std::getline(Lines, Line)) continue;
    unsigned Start = std::stoul(Line.substr(2, 8), nullptr, 16);
    // This checks one direction: each point must be a run start, but a run without a point is not
    // reported. The count after the loop keeps an almost empty output from passing.
    EXPECT_TRUE(RunStarts.count(Start)) << Start;
    Points++;
  }
  EXPECT_GT(Points, 100u);
}

#else  // QOR_RELEASE_OLDER

// The older layout: Offset counts from 0, and the hex texts have blanks only between bytes. Both
// lines are padded by the length of Hex1, so Hex2 must be equally long, and Hex1 at most 33
// characters.
std::string OlderPoint(int Number, const std::string &Name1, const std::string &Name2, unsigned Offset,
                       const std::string &Hex1, const std::string &Text1, const std::string &Hex2,
                       const std::string &Text2) {
  char Head[32];
  std::snprintf(Head, sizeof(Head), "Difference #% 2d:\r\n", Number);
  char At[16];
  std::snprintf(At, sizeof(At), "%08X", Offset);
  // Pads the hex column to 33 characters: "30" is followed by 31 blanks.
  std::string Pad(33 - Hex1.size(), ' ');
  return std::string(Head) + "File1: " + Name1 + "\r\n  " + At + ": " + Hex1 + Pad + "*" + Text1 + "*\r\n" + "File2: " +
         Name2 + "\r\n  " + At + ": " + Hex2 + Pad + "*" + Text2 + "*\r\n";
}

TEST_F(CompFiles, OlderComparesFourBytesAtMost) {
  WriteBytes(Dir + "/two.bin", "XY23456789abcdefghij");
  // Differs at offsets 0 and 2 with an equal byte between them; the expected point shows all three
  // bytes.
  WriteBytes(Dir + "/three.bin", "X1Z3456789abcdefghij");
  std::string Spaced1(60, 'a');
  std::string Spaced2 = Spaced1;
  // At 5 bytes apart no two differences fit into one group of four bytes, so each needs a point of
  // its own.
  for (int Index = 0; Index < 12; Index++) Spaced2[Index * 5] = 'b';  // twelve differences, 5 bytes apart
  WriteBytes(Dir + "/spaced1.bin", Spaced1);
  WriteBytes(Dir + "/spaced2.bin", Spaced2);
  auto Header = [](const std::string &A, const std::string &B) { return "Compare " + A + " to " + B + ".\r\n"; };
  // The bytes shown stop at the last differing one within four: one for first.bin, two for
  // two.bin, four for ten2.bin. Files of different size get a mismatch message without bytes, and
  // here differences do set lasterror, to 0x1B.
  ExpectCases(Dir, {
      {"comp a.bin same.bin", Header("a.bin", "same.bin") + kSame, "0x0"},
      {"comp a.bin prefix.bin", Header("a.bin", "prefix.bin") + "Difference # 1: File size mismatch.\r\n" + kDifferent,
       "0x1B"},
      {"comp a.bin first.bin", Header("a.bin", "first.bin") + OlderPoint(1, "a.bin", "first.bin", 0, "30", "0", "58", "X") + kDifferent,
       "0x1B"},
      {"comp a.bin two.bin",
       Header("a.bin", "two.bin") + OlderPoint(1, "a.bin", "two.bin", 0, "30 31", "01", "58 59", "XY") + kDifferent, "0x1B"},
      {"comp a.bin three.bin",
       Header("a.bin", "three.bin") + OlderPoint(1, "a.bin", "three.bin", 0, "30 31 32", "012", "58 31 5A", "X1Z") +
           kDifferent,
       "0x1B"},
      {"comp ten1.bin ten2.bin",
       Header("ten1.bin", "ten2.bin") + OlderPoint(1, "ten1.bin", "ten2.bin", 3, "64 65 66 67", "defg", "58 65 66 59", "XefY") +
           kDifferent,
       "0x1B"},
      {"comp -n 1 a.bin same.bin", "comp: Unknown flag - '-n'\r\n", "0x2"},
      {"comp a.bin", "comp: Too few arguments.\r\n", "0x2"},
  });
  std::vector<std::string> Outputs = RunLines(Dir, {"comp spaced1.bin spaced2.bin"});
  ASSERT_EQ(Outputs.size(), 1u);
  // Eleven of the twelve differences are shown; the last of them is at offset 10 * 5 = 50.
  EXPECT_EQ(testbed::test::CountOf(Outputs[0], "Difference #"), 11u) << Outputs[0];
  EXPECT_NE(Outputs[0].find(OlderPoint(11, "spaced1.bin", "spaced2.bin", 50, "61", "a", "62", "b")), std::string::npos)
      << Outputs[0];
  // Reaching the limit still ends with the summary line and the status for differing files.
  EXPECT_NE(Outputs[0].find(std::string(kDifferent) + "]] 0x1B"), std::string::npos) << Outputs[0];
}

#endif  // QOR_RELEASE_OLDER

// ---- the library without its profile ----

TEST(Debug1FileCommandsImageTest, NoneExistsWithoutTheDebug1Profile) {
  std::string Dir = Folder("noprofile");
  System("rm -rf '" + Dir + "' && mkdir -p '" + Dir + "'");
  std::vector<std::string> Names = {"setsize", "comp", "eficompress", "efidecompress"};
  std::vector<std::string> Lines;
  // The files a and b do not exist, which does not matter: the shell has to reject the command
  // name itself.
  for (const std::string &Name : Names) Lines.push_back(Name + " a b");
  std::vector<std::string> Outputs = RunLines(Dir, Lines, "ShellWithoutDebug1.efi");
  ASSERT_EQ(Outputs.size(), Names.size());
  for (size_t Index = 0; Index < Names.size(); Index++) {
    // rfind with position 0 tests only whether the output starts with this text, so the rest of
    // the shell's message is left open.
    EXPECT_EQ(Outputs[Index].rfind("'" + Names[Index] + "' is not recognized", 0), 0u) << Outputs[Index];
  }
}

}  // namespace

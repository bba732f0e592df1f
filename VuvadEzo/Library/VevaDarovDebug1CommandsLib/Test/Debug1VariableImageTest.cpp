// setvar and dmpstore in the real shell image on the testbed, in the release the test is built
// for: tables of command lines, what efivar reads from the store's efivarfs dump, and dmpstore's
// dump files checked record by record (python3's zlib for the CRC).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <TestSupport/ShellRun.h>

namespace {

using testbed::test::RunShell;
using testbed::test::ShellRunRequest;
using testbed::test::ShellRunResult;

// The macro is a string literal, so it is wrapped in std::string: comparing two literals with ==
// would compare addresses. The choice is made at run time, so the tables of both releases must
// compile in either build.
const bool kOlder = std::string(DEBUG1_TEST_RELEASE) == "older";
// The GUID that setvar and dmpstore are expected to use when a line has no -guid. It is in upper
// case because the commands print it so and the expected output is compared byte for byte.
const std::string kGlobal = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
const std::string kVendor = "A0B1C2D3-E4F5-4607-8819-2A3B4C5D6E7F";  // the tests' own vendor GUID

// One command line and its exact outcome. Expected includes the CR LF of each output line; an
// empty Expected means that the line must print nothing. Cases of one table run in order in one
// shell, so a case may depend on a variable that an earlier one set.
struct LineCase {
  std::string Line;
  std::string Expected;  // the whole output of the line
  std::string Status;    // lasterror
};

// The folders that outlive a single shell run. Tests set variables in one Run and look at them in
// a later one, which works only because both are given the same State and Folder. Name must differ
// between tests, and the release is part of the path so that the two builds do not share state.
struct Machine {
  std::string Base;
  std::string Folder, State, Efivarfs;
  explicit Machine(const std::string &Name) {
    Base = testing::TempDir() + "debug1var-" + DEBUG1_TEST_RELEASE + "-" + Name;
    // Variables and files left by an earlier execution would change what the first command lines
    // print, so the whole tree goes before anything is created.
    std::filesystem::remove_all(Base);
    Folder = Base + "/fs";
    State = Base + "/state";
    Efivarfs = Base + "/efivarfs";
    std::filesystem::create_directories(Folder);
    std::filesystem::create_directories(Efivarfs);
  }
  // Runs Lines as one script with the machine's folders. Shell variables and lasterror do not
  // carry over to the next call; what has to be seen there must be a non-volatile variable or a
  // file in Folder.
  ShellRunResult Run(const std::vector<std::string> &Lines) const {
    ShellRunRequest Request;
    Request.Release = DEBUG1_TEST_RELEASE;
    Request.Folder = Folder;
    Request.State = State;
    Request.TestbedOptions = "--efivarfs '" + Efivarfs + "'";
    // Without this the shell would echo each script line into the output, and the exact matches in
    // Expect would fail. The @ keeps this first line itself from being echoed.
    Request.Script = "@echo -off\r\n";
    for (const std::string &Line : Lines) Request.Script += Line + "\r\n";
    return RunShell(Request);
  }
  // Runs every line in one shell and compares each line's output and status.
  void Expect(const std::vector<LineCase> &Cases) const {
    // Each case is framed by two echo lines carrying its index. Case 1 with output "x\r\n" and
    // status 0xF must appear as "[[1\r\nx\r\n]]1 0xF\r\n". The index ties the output to its case,
    // so equal text printed by another line cannot satisfy it, and extra output before or after
    // the wanted text breaks the match.
    std::vector<std::string> Lines;
    for (size_t Index = 0; Index < Cases.size(); Index++) {
      Lines.push_back("echo [[" + std::to_string(Index));
      Lines.push_back(Cases[Index].Line);
      // This echo must follow the case's line directly, since any command in between could replace
      // lasterror.
      Lines.push_back("echo ]]" + std::to_string(Index) + " %lasterror%");
    }
    ShellRunResult Result = Run(Lines);
    for (size_t Index = 0; Index < Cases.size(); Index++) {
      std::string Want = "[[" + std::to_string(Index) + "\r\n" + Cases[Index].Expected + "]]" +
                         std::to_string(Index) + " " + Cases[Index].Status + "\r\n";
      // An EXPECT rather than an ASSERT, so one wrong line does not hide the results of the cases
      // after it.
      EXPECT_NE(Result.Out.find(Want), std::string::npos)
          << Cases[Index].Line << "\nwanted:\n" << Want << "\ngot:\n" << Result.Out << Result.Err;
    }
  }
  // The efivarfs file of a variable: attributes (4 bytes) then data; "" when absent.
  std::string EfivarfsFile(const std::string &Name, const std::string &Guid) const {
    // File names in efivarfs carry the GUID in lower case, while the tests keep it in upper case.
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    std::string Lower = Guid;
    for (char &C : Lower) C = char(std::tolower(static_cast<unsigned char>(C)));
    std::ifstream In(Efivarfs + "/" + Name + "-" + Lower, std::ios::binary);
    std::stringstream Bytes;
    Bytes << In.rdbuf();
    return Bytes.str();
  }
};

// Returns only what Command writes to standard output. The exit status is dropped and a failed
// popen gives "", so callers have to judge by the text; a command whose errors matter adds 2>&1.
std::string Shell(const std::string &Command) {
  std::string Out;
  if (FILE *Pipe = popen(Command.c_str(), "r")) {
    char Buffer[4096];
    size_t Got;
    while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) Out.append(Buffer, Got);
    // Reached only after the pipe was read to its end, so the command is not cut off while it
    // still writes.
    pclose(Pipe);
  }
  return Out;
}

// A file that is missing and one that is empty both give "", so the callers check the number of
// records before they use any.
std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Bytes;
  Bytes << In.rdbuf();
  return Bytes.str();
}

// ---- setvar ----

TEST(Debug1VariableImageTest, SetvarBuildsDataFromItems) {
  // The first table holds for both releases. None of its lines sets Foo, which is why its second
  // case can expect that Foo cannot be read.
  Machine M("setvar");
  const std::string Foo = kGlobal + " - Foo - ";
  std::vector<LineCase> Cases = {
      {"setvar", "setvar: Too few arguments.\r\n", "0x2"},
      {"setvar Foo", "setvar: Unable to get - " + kGlobal + " - Foo\r\n", "0xF"},
      {"setvar Foo -bs -bs =01", "setvar: Duplicate flag - '-bs'\r\n", "0x2"},
      {"setvar Foo -guid 1234 =01", "setvar: Invalid argument - '1234'\r\n", "0x2"},
      {"setvar Foo -x", "setvar: Unknown flag - '-x'\r\n", "0x2"},
  };
  if (!kOlder) {
    // Here data is a list of items joined together. The first line gives 34 12 (0x1234, low byte
    // first), 01 02 (H, hex bytes), 41 42 (S, one byte a character) and 78 00 79 00 (L, two bytes
    // a character), 10 bytes or 000A in all. A 0x number is padded to a whole width: 0x123 takes 2
    // bytes, 0x12345 takes 4, 0x123456789 takes 8, and 17 digits are refused; a bare 0x adds
    // nothing. Without a prefix, 1234 is read as hex bytes but 123, with an odd digit count, as
    // the text 31 32 33.
    std::vector<LineCase> Current = {
        {"setvar Foo -nv -bs =0x1234 =H0102 =SAB =Lxy", "", "0x0"},
        {"setvar Foo", Foo + "000A Bytes\r\n34 12 01 02 41 42 78 00 79 00 \r\n", "0x0"},
        {"setvar Foo =0x123", "", "0x0"},
        {"setvar Foo", Foo + "0002 Bytes\r\n23 01 \r\n", "0x0"},
        {"setvar Foo =0x =0x12345 =01", "", "0x0"},
        {"setvar Foo", Foo + "0005 Bytes\r\n45 23 01 00 01 \r\n", "0x0"},
        {"setvar Foo =0x123456789", "", "0x0"},
        {"setvar Foo", Foo + "0008 Bytes\r\n89 67 45 23 01 00 00 00 \r\n", "0x0"},
        {"setvar Foo =0x12345678901234567",
         "setvar: Invalid argument - '0x12345678901234567'\r\nsetvar: Unable to set - " + kGlobal + " - Foo\r\n",
         "0xF"},
        {"setvar Foo =123", "", "0x0"},
        {"setvar Foo", Foo + "0003 Bytes\r\n31 32 33 \r\n", "0x0"},
        {"setvar Foo =1234", "", "0x0"},
        {"setvar Foo", Foo + "0002 Bytes\r\n12 34 \r\n", "0x0"},
        {"setvar Foo =Habc", "setvar: Invalid argument - 'Habc'\r\nsetvar: Unable to set - " + kGlobal + " - Foo\r\n",
         "0xF"},
        {"setvar Foo abc", "setvar: Invalid argument - 'abc'\r\nsetvar: Unable to set - " + kGlobal + " - Foo\r\n",
         "0xF"},
        {"setvar Foo =PPciRoot(0x0)", "", "0x0"},
        {"setvar Foo", Foo + "0010 Bytes\r\n02 01 0C 00 D0 41 03 0A 00 00 00 00 7F FF 04 00 \r\n", "0x0"},
        {"setvar Foo =", "", "0x0"},
        {"setvar Foo", "setvar: Unable to get - " + kGlobal + " - Foo\r\n", "0xF"},
        {"setvar Bar -guid " + kVendor + " -rt =SX", "", "0x0"},
        {"setvar Bar -guid " + kVendor, kVendor + " - Bar - 0001 Bytes\r\n58 \r\n", "0x0"},
    };
    // Appended after the common cases, because these lines set Foo and the common ones need it
    // absent.
    Cases.insert(Cases.end(), Current.begin(), Current.end());
  } else {
    // This release takes a single data item, so a second one is an argument error, and an odd
    // number of hex digits is refused instead of being read as text. The ^ before a quote makes
    // the shell pass the quote on to setvar. As in the other table, an empty "=" deletes Foo, so
    // the read after it fails.
    std::vector<LineCase> Older = {
        {"setvar Foo -nv -bs =0102", "", "0x0"},
        {"setvar Foo", Foo + "0002 Bytes\r\n01 02 \r\n", "0x0"},
        {"setvar Foo =0102 =03", "setvar: Too many arguments.\r\n", "0x2"},
        {"setvar Foo 0102", Foo + "0002 Bytes\r\n01 02 \r\n", "0x0"},  // no '=': shown
        {"setvar Foo =012", "setvar: Invalid argument - '=012'\r\n", "0x2"},
        {"setvar Foo =xyz", "setvar: Invalid argument - '=xyz'\r\n", "0x2"},
        {"setvar Foo =^\"AB^\"", "", "0x0"},
        {"setvar Foo", Foo + "0002 Bytes\r\n41 42 \r\n", "0x0"},
        {"setvar Foo =L^\"xy^\"", "", "0x0"},
        {"setvar Foo", Foo + "0004 Bytes\r\n78 00 79 00 \r\n", "0x0"},
        {"setvar Foo =--PciRoot(0x0)", "", "0x0"},
        {"setvar Foo", Foo + "0010 Bytes\r\n02 01 0C 00 D0 41 03 0A 00 00 00 00 7F FF 04 00 \r\n", "0x0"},
        {"setvar Foo =", "", "0x0"},
        {"setvar Foo", "setvar: Unable to get - " + kGlobal + " - Foo\r\n", "0xF"},
        {"setvar Bar -guid " + kVendor + " -rt =58", "", "0x0"},
        {"setvar Bar -guid " + kVendor, kVendor + " - Bar - 0001 Bytes\r\n58 \r\n", "0x0"},
    };
    Cases.insert(Cases.end(), Older.begin(), Older.end());
  }
  // Both tables end by setting Bar to the single byte 58 with -rt, so the checks below hold for
  // either release.
  M.Expect(Cases);
  // What the store holds, as efivar reads it from the efivarfs dump: Bar with runtime and
  // boot-service access and its one byte.
  std::string Bar = M.EfivarfsFile("Bar", kVendor);
  // The length 5 is given because the literal contains NUL bytes and would otherwise end at the
  // first one. The attribute value 6 is boot-service access (2) plus runtime access (4), stored
  // low byte first; X is the byte 58.
  EXPECT_EQ(Bar, std::string("\x06\x00\x00\x00X", 5));
  std::string Lower = kVendor;
  for (char &C : Lower) C = char(std::tolower(static_cast<unsigned char>(C)));
  // efivar puts the file name straight after EFIVARFS_PATH, hence the slash at its end. Standard
  // error is merged in so that a failure of the tool shows in the test's message.
  std::string Efivar = Shell("EFIVARFS_PATH='" + M.Efivarfs + "/' efivar -p -n " + Lower + "-Bar 2>&1");
  EXPECT_NE(Efivar.find("Boot Service Access"), std::string::npos) << Efivar;
  EXPECT_NE(Efivar.find("Runtime Service Access"), std::string::npos) << Efivar;
  // Bar was set without -nv, so this attribute must be missing.
  EXPECT_EQ(Efivar.find("Non-Volatile"), std::string::npos) << Efivar;
  EXPECT_NE(Efivar.find("58"), std::string::npos) << Efivar;
}

// ---- dmpstore ----

// One record of a dump file.
struct Record {
  // Without the terminating NUL, which the file does store and count in the name size.
  std::u16string Name;
  std::string Guid;  // 16 bytes
  uint32_t Attributes = 0;
  std::string Data;
  // The value stored in the file, not one computed here; the test compares it with PythonCrcs.
  uint32_t Crc = 0;
};

// Reads four bytes, low byte first. The caller must make sure that At + 4 lies within Bytes. Each
// char goes through uint8_t first, since a signed char such as 0xFF would otherwise extend into
// the higher bytes of the result.
uint32_t Le32(const std::string &Bytes, size_t At) {
  return uint32_t(uint8_t(Bytes[At])) | uint32_t(uint8_t(Bytes[At + 1])) << 8 | uint32_t(uint8_t(Bytes[At + 2])) << 16 |
         uint32_t(uint8_t(Bytes[At + 3])) << 24;
}

// Splits a dump file into records. A record is the name size and data size (4 bytes each), the
// name with its NUL, the GUID (16), the attributes (4), the data and the CRC (4), so 32 bytes
// beyond name and data. For Beta with 3 data bytes the name size is 10: name at 8, GUID at 18,
// attributes at 34, data at 38, CRC at 41, next record at 45.
std::vector<Record> Records(const std::string &File) {
  std::vector<Record> Out;
  for (size_t At = 0; At + 8 <= File.size();) {
    uint32_t NameSize = Le32(File, At), DataSize = Le32(File, At + 4);
    // A record that would reach past the end stops the walk and is left out, as are fewer than 8
    // trailing bytes. Damage therefore shows only as a smaller count, which the tests assert.
    if (At + NameSize + DataSize + 32 > File.size()) break;
    Record R;
    // Stops before the last two bytes, the terminator: size 10 gives C = 0, 2, 4 and 6, four
    // characters. Writing C + 2 on the left avoids the wrap-around that NameSize - 2 would have
    // for a size of 0.
    for (size_t C = 0; C + 2 < NameSize; C += 2) R.Name += char16_t(uint8_t(File[At + 8 + C]) | uint8_t(File[At + 9 + C]) << 8);
    R.Guid = File.substr(At + 8 + NameSize, 16);
    R.Attributes = Le32(File, At + 24 + NameSize);
    R.Data = File.substr(At + 28 + NameSize, DataSize);
    R.Crc = Le32(File, At + 28 + NameSize + DataSize);
    Out.push_back(R);
    At += NameSize + DataSize + 32;
  }
  return Out;
}

// Cuts each UTF-16 unit down to one char, which keeps the text only for ASCII names such as those
// used here.
std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

// The CRC-32 of each record as python3's zlib computes it, one per line.
std::vector<uint32_t> PythonCrcs(const std::string &Path) {
  // The CRC covers a record from its name size to the end of its data, n + d + 28 bytes, and
  // leaves out the stored CRC, while the step to the next record is n + d + 32. For Beta that is
  // 41 bytes of 45.
  std::string Script =
      "import sys, zlib\n"
      "b = open(sys.argv[1], 'rb').read(); at = 0\n"
      "while at + 8 <= len(b):\n"
      "  n = int.from_bytes(b[at:at+4], 'little'); d = int.from_bytes(b[at+4:at+8], 'little')\n"
      "  print(zlib.crc32(b[at:at+n+d+28])); at += n + d + 32\n";
  std::string ScriptPath = Path + ".py";
  // The unnamed stream is destroyed at the end of this statement, so the script is written out and
  // closed before python3 opens it.
  std::ofstream(ScriptPath) << Script;
  std::istringstream Lines(Shell("python3 '" + ScriptPath + "' '" + Path + "'"));
  std::vector<uint32_t> Crcs;
  // If python3 cannot run there are no lines and the list stays empty, which the caller's size
  // check catches.
  for (std::string Line; std::getline(Lines, Line);) Crcs.push_back(uint32_t(std::stoul(Line)));
  return Crcs;
}

// Gives the 16 bytes of a GUID as they lie in memory: the first three fields low byte first, the
// last eight bytes in text order. kVendor becomes D3 C2 B1 A0, F5 E4, 07 46, then 88 19 2A and so
// on. Text must be a complete GUID, because all eleven variables are filled from it.
std::string GuidBytes(const std::string &Text) {
  unsigned D1, D2, D3, B[8];
  std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &D1, &D2, &D3, &B[0], &B[1], &B[2], &B[3], &B[4],
              &B[5], &B[6], &B[7]);
  std::string Out;
  for (int I = 0; I < 4; I++) Out += char(D1 >> (8 * I));
  for (int I = 0; I < 2; I++) Out += char(D2 >> (8 * I));
  for (int I = 0; I < 2; I++) Out += char(D3 >> (8 * I));
  for (unsigned Byte : B) Out += char(Byte);
  return Out;
}

// Builds a line that sets the same bytes in either release; Data must be an even number of hex
// digits. -nv matters, as the tests read these variables back in a later Run.
std::string SetLine(const std::string &Name, const std::string &Data) {
  return "setvar " + Name + " -guid " + kVendor + " -nv -bs " + (kOlder ? "=" + Data : "=H" + Data);
}

TEST(Debug1VariableImageTest, DmpstoreSavesAndLoadsItsDumpFile) {
  Machine M("dmpstore");
  M.Run({SetLine("Alpha", "0102"), SetLine("Beta", "030405"), SetLine("Gamma", "06")});
  // Displayed in reverse order of enumeration, and saved in that order.
  ShellRunResult Shown = M.Run({"dmpstore -guid " + kVendor, "dmpstore -guid " + kVendor + " -s fs0:\\v.bin"});
  std::vector<std::string> Order;
  // Takes the names from the first three matches only. The save in the same run lists its
  // variables in the same form, and those lines must not be counted again.
  for (size_t At = Shown.Out.find("Variable NV+BS '"); At != std::string::npos && Order.size() < 3;
       At = Shown.Out.find("Variable NV+BS '", At + 1)) {
    // Neither the searched text nor a GUID contains a colon, so the first one after At is the one
    // before the name, which ends at the next quote.
    size_t Colon = Shown.Out.find(':', At);
    Order.push_back(Shown.Out.substr(Colon + 1, Shown.Out.find('\'', Colon) - Colon - 1));
  }
  // Order[0] to Order[2] are indexed below, so the test has to stop here when a name is missing.
  ASSERT_EQ(Order.size(), 3u) << Shown.Out;
  EXPECT_NE(Shown.Out.find("Variable NV+BS '" + kVendor + ":Beta' DataSize = 0x03\r\n  00000000: 03 04 05"),
            std::string::npos)
      << Shown.Out;
  EXPECT_NE(Shown.Out.find("Save variable to file: fs0:\\v.bin.\r\n"), std::string::npos) << Shown.Out;
  std::string File = ReadFile(M.Folder + "/v.bin");
  std::vector<Record> Saved = Records(File);
  ASSERT_EQ(Saved.size(), 3u);
  std::vector<uint32_t> Crcs = PythonCrcs(M.Folder + "/v.bin");
  ASSERT_EQ(Crcs.size(), 3u);
  for (size_t Index = 0; Index < Saved.size(); Index++) {
    const Record &R = Saved[Index];
    EXPECT_EQ(Narrow(R.Name), Order[Index]);
    EXPECT_EQ(R.Guid, GuidBytes(kVendor));
    EXPECT_EQ(R.Crc, Crcs[Index]) << Narrow(R.Name);
    // The record equals the variable's efivarfs file: attributes, then the data.
    std::string Efivarfs = M.EfivarfsFile(Narrow(R.Name), kVendor);
    ASSERT_GE(Efivarfs.size(), 4u) << Narrow(R.Name);
    EXPECT_EQ(R.Attributes, Le32(Efivarfs, 0));
    EXPECT_EQ(R.Data, Efivarfs.substr(4)) << Narrow(R.Name);
  }
  // Deleted, then loaded again in file order; saving again replaces the file.
  M.Expect({{"dmpstore -guid " + kVendor + " -d",
             "Delete variable '" + kVendor + ":" + Order[0] + "': Success\r\nDelete variable '" + kVendor + ":" +
                 Order[1] + "': Success\r\nDelete variable '" + kVendor + ":" + Order[2] + "': Success\r\n",
             "0x0"},
            {"dmpstore -guid " + kVendor, "dmpstore: No matching variables found. Guid " + kVendor + "\r\n", "0xE"},
            {"dmpstore -l fs0:\\v.bin -guid " + kVendor + " B*",
             "Load and set variables from file: fs0:\\v.bin.\r\nVariable NV+BS '" + kVendor +
                 ":Beta' DataSize = 0x03\r\n",
             "0x0"},
            {"setvar Beta -guid " + kVendor, kVendor + " - Beta - 0003 Bytes\r\n03 04 05 \r\n", "0x0"},
            {"dmpstore -l fs0:\\v.bin -all",
             "Load and set variables from file: fs0:\\v.bin.\r\nVariable NV+BS '" + kVendor + ":" + Order[0] +
                 "' DataSize = 0x" + (Order[0] == "Beta" ? "03" : Order[0] == "Alpha" ? "02" : "01") + "\r\n" +
                 "Variable NV+BS '" + kVendor + ":" + Order[1] + "' DataSize = 0x" +
                 (Order[1] == "Beta" ? "03" : Order[1] == "Alpha" ? "02" : "01") + "\r\nVariable NV+BS '" + kVendor +
                 ":" + Order[2] + "' DataSize = 0x" + (Order[2] == "Beta" ? "03" : Order[2] == "Alpha" ? "02" : "01") +
                 "\r\n",
             "0x0"},
            {"dmpstore Gam?a -guid " + kVendor + " -s fs0:\\v.bin",
             "Save variable to file: fs0:\\v.bin.\r\nVariable NV+BS '" + kVendor + ":Gamma' DataSize = 0x01\r\n",
             "0x0"}});
  // The last save matched Gamma alone. The earlier file had 46 + 45 + 45 = 136 bytes in three
  // records; the new one must hold a single record of 45.
  Saved = Records(ReadFile(M.Folder + "/v.bin"));
  ASSERT_EQ(Saved.size(), 1u);
  EXPECT_EQ(Narrow(Saved[0].Name), "Gamma");
  EXPECT_FALSE(std::filesystem::exists(M.Folder + "/v.bin.new"));
}

TEST(Debug1VariableImageTest, DmpstoreShowsFiltersAndRefuses) {
  Machine M("dmpstoreshow");
  // One variable under each GUID, so that a filter by -guid, the default GUID and -all give
  // different results.
  M.Run({SetLine("Alpha", "0102"), "setvar Other -guid " + kGlobal + " -nv -bs " + (kOlder ? "=07" : "=H07")});
  std::vector<LineCase> Cases = {
      {"dmpstore Alpha -guid " + kVendor,
       "Variable NV+BS '" + kVendor + ":Alpha' DataSize = 0x02\r\n  00000000: 01 02"
       "                                            *..*\r\n",
       "0x0"},
      {"dmpstore Oth*", "Variable NV+BS '" + kGlobal + ":Other' DataSize = 0x01\r\n  00000000: 07"
                        "                                               *.*\r\n", "0x0"},
      {"dmpstore a b", "dmpstore: Too many arguments.\r\n", "0x2"},
      {"dmpstore -all -guid " + kVendor, "dmpstore: Flags conflict with - '-all' and '-guid'\r\n", "0x2"},
      {"dmpstore -s a -l b", "dmpstore: Flags conflict with - '-l' and '-s'\r\n", "0x2"},
      {"dmpstore -s a -d", "dmpstore: Flags conflict with - '-l or -s' and '-d'\r\n", "0x2"},
      {"dmpstore -l a -d", "dmpstore: Flags conflict with - '-l or -s' and '-d'\r\n", "0x2"},
      {"dmpstore -guid zz", "dmpstore: Invalid argument - 'zz'\r\n", "0x2"},
      {"dmpstore -s", "dmpstore: Missing argument for flag - '-s'\r\n", "0x2"},
      {"dmpstore -l fs0:\\missing.bin", "dmpstore: Cannot open file - 'fs0:\\missing.bin'\r\n", "0x2"},
      {"dmpstore -l fs0:\\", "dmpstore: The file 'fs0:\\' is a directory.\r\n", "0x2"},
      {"dmpstore Nothing -all", "dmpstore: No matching variables found. Name Nothing\r\n", "0xE"},
      {"dmpstore Nothing -guid " + kVendor,
       "dmpstore: No matching variables found. Guid " + kVendor + ", Name Nothing\r\n", "0xE"},
      {"dmpstore -d Nothing -all", "dmpstore: No matching variables found. Name Nothing\r\n", "0xE"},
      {"dmpstore -x", "dmpstore: Unknown flag - '-x'\r\n", "0x2"},
  };
  // Attributes 0x3 are non-volatile (1) plus boot-service access (2). The exact name without a
  // match still yields a VariableInfo row with only the name filled in, yet the status is 0xE.
  if (!kOlder) {
    std::vector<LineCase> Sfo = {
        {"dmpstore -s f -sfo", "dmpstore: Flags conflict with - '-l or -s' and '-sfo'\r\n", "0x2"},
        {"dmpstore Alpha -guid " + kVendor + " -sfo",
         "ShellCommand,\"dmpstore\"\r\nVariableInfo,\"Alpha\",\"" + kVendor + "\",\"0x3\",\"0x2\",\"0102\"\r\n", "0x0"},
        {"dmpstore Nothing -all -sfo", "ShellCommand,\"dmpstore\"\r\nVariableInfo,\"Nothing\",\"\",\"\",\"\",\"\"\r\n",
         "0xE"},
        {"dmpstore Nothing* -guid " + kVendor + " -sfo",
         "ShellCommand,\"dmpstore\"\r\ndmpstore: No matching variables found. Guid " + kVendor + ", Name Nothing*\r\n",
         "0xE"},
    };
    Cases.insert(Cases.end(), Sfo.begin(), Sfo.end());
  } else {
    Cases.push_back({"dmpstore -sfo", "dmpstore: Unknown flag - '-sfo'\r\n", "0x2"});
  }
  M.Expect(Cases);
  // -all shows both vendors' variables; -sfo read back by parse.
  ShellRunResult All = M.Run({"dmpstore -all"});
  EXPECT_NE(All.Out.find(":Alpha' DataSize"), std::string::npos) << All.Out;
  EXPECT_NE(All.Out.find(":Other' DataSize"), std::string::npos) << All.Out;
  if (!kOlder) {
    // parse counts the row's name as column 1, so column 3 is the GUID and column 6 the data.
    ShellRunResult Parsed = M.Run({"dmpstore Alpha -guid " + kVendor + " -sfo > fs0:\\s.txt",
                                   "parse fs0:\\s.txt VariableInfo 3", "parse fs0:\\s.txt VariableInfo 6"});
    EXPECT_NE(Parsed.Out.find("\r\n" + kVendor + "\r\n0102\r\n"), std::string::npos) << Parsed.Out;
  }
}

TEST(Debug1VariableImageTest, DmpstoreSetsNothingFromADamagedFile) {
  Machine M("dmpstoredamaged");
  // The variables are deleted after the save, so the store starts without them and anything a
  // damaged file sets would show in the last case.
  M.Run({SetLine("Alpha", "0102"), SetLine("Beta", "03"), "dmpstore -guid " + kVendor + " -s fs0:\\good.bin",
         "dmpstore -guid " + kVendor + " -d"});
  std::string Good = ReadFile(M.Folder + "/good.bin");
  // Two records are needed: with damage in the last one, the first is still whole and must not be
  // set either.
  ASSERT_EQ(Records(Good).size(), 2u);
  auto Write = [&](const std::string &Name, const std::string &Bytes) {
    std::ofstream(M.Folder + "/" + Name, std::ios::binary) << Bytes;
  };
  std::string LastByte = Good;
  // The last byte belongs to the second record's CRC, so sizes and layout stay valid and only the
  // checksum can give the damage away.
  LastByte.back() ^= 1;
  Write("lastbyte.bin", LastByte);
  Write("trailing.bin", Good + "X");
  Write("short.bin", Good.substr(0, Good.size() - 1));
  std::string Huge = Good;
  // Bytes 1 and 2 of the small name size are zero, so it becomes 0x7F0000FF, about 2.1 billion.
  Huge[0] = '\xFF';
  Huge[3] = '\x7F';  // NameSize far past the file
  Write("huge.bin", Huge);
  std::string Odd = Good;
  Odd[0] = char(Odd[0] + 1);  // odd NameSize
  Write("odd.bin", Odd);
  std::string NoNul = Good;
  uint32_t NameSize = Le32(Good, 0);
  NoNul[8 + NameSize - 2] = 'x';  // the name's terminator replaced (the CRC made to fit)
  Write("nonul.bin", NoNul);
  // Python reads the file just written, with the changed name in it, and takes the CRC of the
  // first record up to its stored CRC. That is why nonul.bin is written twice.
  std::string Crc = Shell("python3 -c \"import sys,zlib;b=open(sys.argv[1],'rb').read();print(zlib.crc32(b[:" +
                          std::to_string(NameSize + Le32(Good, 4) + 28) + "]))\" '" + M.Folder + "/nonul.bin'");
  uint32_t Value = uint32_t(std::stoul(Crc));
  // Puts the new CRC in place, low byte first. For Alpha, with name size 12 and 2 data bytes,
  // these are bytes 42 to 45. With the checksum right again, the missing terminator is the only
  // thing left to refuse.
  for (int Byte = 0; Byte < 4; Byte++) NoNul[NameSize + Le32(Good, 4) + 28 + Byte] = char(Value >> (8 * Byte));
  Write("nonul.bin", NoNul);
  Write("empty.bin", "");
  std::vector<LineCase> Cases;
  for (const char *Name : {"lastbyte", "trailing", "short", "huge", "odd", "nonul"}) {
    Cases.push_back({std::string("dmpstore -all -l fs0:\\") + Name + ".bin",
                     std::string("Load and set variables from file: fs0:\\") + Name +
                         ".bin.\r\ndmpstore: Incorrect file format.\r\n",
                     "0xA"});
  }
  // An empty file is whole and simply holds no records, so it ends with 0xE (nothing found) and
  // not with 0xA (bad format).
  Cases.push_back({"dmpstore -all -l fs0:\\empty.bin",
                   "Load and set variables from file: fs0:\\empty.bin.\r\ndmpstore: No matching variables found.\r\n",
                   "0xE"});
  // Must stay last: it runs in the same shell after all the loads and shows that none of them set
  // a variable.
  Cases.push_back({"dmpstore -guid " + kVendor, "dmpstore: No matching variables found. Guid " + kVendor + "\r\n", "0xE"});
  M.Expect(Cases);
}

}  // namespace

// The UEFI compression encoder natively: the format's small examples byte for byte, measuring and
// short buffers, work-buffer shortages, oversized sources, and round trips of inputs that make the
// encoder take each of its choices, decoded by liblhasa's "-lh5-" decoder (which reads the same
// bit stream and has never seen our encoder) and by the `lha` program on a level-0 archive.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <lha_decoder.h>
}

#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/HostCapability.h>
#include <TestSupport/LibraryTest.h>
#include <TestSupport/ScratchFiles.h>

#include "../Compress.h"

namespace {

using Bytes = std::vector<UINT8>;

class CompressTest : public testbed::test::LibraryTest {
 protected:
  // A fatal failure here keeps the test body from running without boot services.
  void SetUp() override { ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor})); }
};

// Measures with no buffer, then compresses into exactly the measured size. Both passes must agree
// on the length, so each test that goes through here also checks the measuring path. The cast is
// needed because UefiCompress takes a pointer to non-const bytes.
Bytes Compress(const Bytes &Input) {
  UINT64 Size = 0;
  EXPECT_EQ(UefiCompress(const_cast<UINT8 *>(Input.data()), Input.size(), nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  Bytes Out(Size);
  UINT64 Given = Size;
  EXPECT_EQ(UefiCompress(const_cast<UINT8 *>(Input.data()), Input.size(), Out.data(), &Given), EFI_SUCCESS);
  EXPECT_EQ(Given, Size);
  return Out;
}

UINT32 Le32(const Bytes &Data, size_t At) {
  // The top byte is widened before its shift, because a value of 0x80 or more shifted by 24 would
  // not fit a signed int. The bytes 08 00 00 00 read as 8.
  return Data[At] | Data[At + 1] << 8 | Data[At + 2] << 16 | static_cast<UINT32>(Data[At + 3]) << 24;
}

struct Stream {
  const UINT8 *Data;
  size_t Size;
  size_t Used;
};

// Feeds the decoder from memory. Used never passes Size, so the subtraction cannot wrap, and a
// return of 0 tells the decoder that the input has ended.
size_t ReadStream(void *Buffer, size_t Length, void *Context) {
  Stream &S = *static_cast<Stream *>(Context);
  size_t Count = std::min(Length, S.Size - S.Used);
  std::memcpy(Buffer, S.Data + S.Used, Count);
  S.Used += Count;
  return Count;
}

// What liblhasa's -lh5- decoder makes of the bit stream after the header.
Bytes DecodeWithLhasa(const Bytes &Compressed) {
  if (Compressed.size() < 8) return {};
  UINT32 Original = Le32(Compressed, 4);
  Stream S = {Compressed.data() + 8, Compressed.size() - 8, 0};
  LHADecoder *Decoder = lha_decoder_new(lha_decoder_for_name(const_cast<char *>("-lh5-")), ReadStream, &S, Original);
  // The spare 64 bytes keep the buffer from filling at the expected length, so the loop ends when
  // the decoder returns 0, also for an empty original.
  Bytes Out(Original + 64);
  size_t Done = 0;
  while (Done < Out.size()) {
    size_t Count = lha_decoder_read(Decoder, Out.data() + Done, Out.size() - Done);
    if (Count == 0) break;
    Done += Count;
  }
  lha_decoder_free(Decoder);
  // Trimming to what was really decoded turns a short decode into a mismatch when the caller
  // compares it with the input.
  Out.resize(Done);
  return Out;
}

Bytes Text(const std::string &Value) { return Bytes(Value.begin(), Value.end()); }

Bytes Random(size_t Size, unsigned Seed) {
  std::mt19937 Generator(Seed);
  Bytes Out(Size);
  for (UINT8 &Byte : Out) Byte = static_cast<UINT8>(Generator());
  return Out;
}

// Pins the exact output. In the one-byte case the header gives 8 compressed bytes and 1 original
// byte, and the stream opens with a 16-bit token count, 00 01. Of the bits after it, 19 are zero
// and the next nine, 001000001, are the literal 0x41. Two equal bytes change only the original
// size and that count.
TEST_F(CompressTest, SmallExamplesByteForByte) {
  struct Case {
    Bytes Input;
    Bytes Expected;
  };
  const Case Cases[] = {
      {{}, {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{0x41}, {0x08, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00}},
      // Two literals of one symbol: a block of one literal code writes no bits for its tokens.
      {{0x41, 0x41}, {0x08, 0, 0, 0, 0x02, 0, 0, 0, 0x00, 0x02, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00}},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Compress(C.Input), C.Expected) << C.Input.size() << " bytes";
  }
}

TEST_F(CompressTest, MeasuresAndFillsShortBuffersAsFarAsTheyGo) {
  Bytes Input = Text("measured, then compressed: measured, then compressed into exactly that size");
  Bytes Full = Compress(Input);
  ASSERT_GT(Full.size(), 16u);
  // The rooms stand for no space at all, a cut inside the 8-byte header, the header alone, and one
  // byte too few.
  for (size_t Room : {size_t(0), size_t(5), size_t(8), Full.size() - 1}) {
    Bytes Out(Full.size(), 0xCC);
    UINT64 Size = Room;
    EXPECT_EQ(UefiCompress(Input.data(), Input.size(), Out.data(), &Size), EFI_BUFFER_TOO_SMALL) << Room;
    // A short buffer still reports the full length needed, so a caller can allocate and try again.
    EXPECT_EQ(Size, Full.size()) << Room;
    EXPECT_TRUE(std::equal(Full.begin(), Full.begin() + Room, Out.begin())) << Room;
    // The 0xCC filler must survive from Room onwards, which shows that nothing was written past
    // the given space.
    EXPECT_TRUE(std::all_of(Out.begin() + Room, Out.end(), [](UINT8 B) { return B == 0xCC; })) << Room;
  }
  // With 10 bytes to spare the call succeeds and lowers Size from the room to the bytes really
  // used.
  Bytes Roomy(Full.size() + 10, 0xCC);
  UINT64 Size = Roomy.size();
  EXPECT_EQ(UefiCompress(Input.data(), Input.size(), Roomy.data(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, Full.size());
  EXPECT_TRUE(std::equal(Full.begin(), Full.end(), Roomy.begin()));
}

TEST_F(CompressTest, RoundTripsEveryChoiceThroughLhasa) {
  std::string Repeat300(300, 'z');
  Bytes Far = Random(256, 7);
  Bytes AtDistance8191 = Far;
  // 256 bytes of Far and 7935 of filler put the second copy of Far 8191 bytes after the first,
  // just inside the 8192-byte window of -lh5-.
  Bytes Filler = Random(8191 - 256, 8);
  AtDistance8191.insert(AtDistance8191.end(), Filler.begin(), Filler.end());
  AtDistance8191.insert(AtDistance8191.end(), Far.begin(), Far.end());
  Bytes Slides;  // slides the window several times and cuts several blocks (over 16360 tokens)
  // The first term repeats every 251 bytes, while the second changes every 512 and breaks up long
  // matches. The largest product, 119999 * 7919, is about 950 million and still fits an int.
  for (int Index = 0; Index < 120000; Index++) Slides.push_back(static_cast<UINT8>((Index * 7919) % 251 ^ (Index >> 9)));
  Bytes Text60k;
  for (int Index = 0; Index < 3000; Index++) {
    std::string Line = "line " + std::to_string(Index * 37 % 1000) + ": the quick brown fox\n";
    Text60k.insert(Text60k.end(), Line.begin(), Line.end());
  }
  struct Case {
    const char *What;
    Bytes Input;
  };
  const Case Cases[] = {
      {"a repeat of 2 bytes (literals)", Text("abXab")},
      {"a repeat of 3 bytes (a match)", Text("abcXabc")},
      {"a repeat over 256 bytes", Text("x" + Repeat300 + "y" + Repeat300)},
      {"the last match cut at the end", Text("abcdefgh-abcdefgh-abcd")},
      {"one step of lazy matching", Text("abcd-bcdefg-abcdefg")},
      {"one literal symbol in a block", Bytes(1, 'q')},
      {"zeros", Bytes(70000, 0)},
      {"a repeat at distance 8191", AtDistance8191},
      {"window slides and block cuts", Slides},
      {"text", Text60k},
      {"random bytes", Random(40000, 3)},
  };
  for (const Case &C : Cases) {
    Bytes Compressed = Compress(C.Input);
    ASSERT_GE(Compressed.size(), 16u) << C.What;
    // The first header word counts everything after the 8-byte header, including the closing 0
    // byte; the second is the length of the original.
    EXPECT_EQ(Le32(Compressed, 0), Compressed.size() - 8) << C.What;
    EXPECT_EQ(Le32(Compressed, 4), C.Input.size()) << C.What;
    EXPECT_EQ(Compressed.back(), 0) << C.What;
    EXPECT_EQ(DecodeWithLhasa(Compressed), C.Input) << C.What;
  }
  // A 3-byte repeat is coded as a match, so it costs less than the same bytes without it.
  EXPECT_LT(Compress(Text("abcabcabcabcabcabcabcabc")).size(), Compress(Text("abcdefghijklmnopqrstuvwx")).size());
}

TEST_F(CompressTest, WorkBufferShortagesFreeWhatWasAllocated) {
  Bytes Input = Text("some input to compress, some input to compress");
  // The encoder's state, seven work buffers and the token buffer: nine allocations.
  for (int Succeed = 0; Succeed < 9; Succeed++) {
    // Lets that many allocations through and fails the next one, so the loop hits each of the nine
    // in turn: 0 fails the first, 8 the last.
    testbed::test::PoolGuard::SucceedBeforeFailing() = Succeed;
    UINT64 Size = 0;
    EFI_STATUS Status = UefiCompress(Input.data(), Input.size(), nullptr, &Size);
    testbed::test::PoolGuard::SucceedBeforeFailing() = -1;
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << Succeed;
    EXPECT_TRUE(testbed::test::PoolGuard::NothingLeaked()) << Succeed;
  }
  // Nine allocations are enough for the measuring pass to finish. Adding one to the encoder makes
  // this check fail, and the loop bound above has to grow with it.
  testbed::test::PoolGuard::SucceedBeforeFailing() = 9;
  UINT64 Size = 0;
  EXPECT_EQ(UefiCompress(Input.data(), Input.size(), nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  testbed::test::PoolGuard::SucceedBeforeFailing() = -1;
}

// A length of 1 << 32 needs 33 bits, one more than the header's size field holds. Only one byte
// stands behind the pointer, so the refusal has to come before the source is read, and Size must
// stay untouched.
TEST_F(CompressTest, RefusesSourcesTheHeaderCannotDescribe) {
  UINT8 Byte = 0;
  UINT64 Size = 0;
  EXPECT_EQ(UefiCompress(&Byte, 1ull << 32, nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 0u);
}

// ---- lha on a level-0 archive ----

UINT16 Crc16Arc(const Bytes &Data) {
  // Starts from 0 and works from the lowest bit up, with the reflected polynomial 0xA001; a single
  // byte 0x01 gives 0xC0C1.
  UINT16 Crc = 0;
  for (UINT8 Byte : Data) {
    Crc ^= Byte;
    for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc & 1) ? (Crc >> 1) ^ 0xA001 : Crc >> 1;
  }
  return Crc;
}

// Writes the low byte first: 0x1234 with a Count of 2 becomes 34 12.
void PutLe(Bytes &Out, UINT32 Value, int Count) {
  for (int Index = 0; Index < Count; Index++) Out.push_back(static_cast<UINT8>(Value >> (8 * Index)));
}

// A level-0 archive of one "-lh5-" member holding the bit stream of Compressed.
Bytes Level0Archive(const std::string &Name, const Bytes &Original, const Bytes &Compressed) {
  Bytes Header;
  for (char C : std::string("-lh5-")) Header.push_back(static_cast<UINT8>(C));
  // The 8 bytes of the UEFI header are left out here and in the copy below, since the archive
  // carries both sizes in its own header.
  PutLe(Header, static_cast<UINT32>(Compressed.size() - 8), 4);
  PutLe(Header, static_cast<UINT32>(Original.size()), 4);
  PutLe(Header, 0x5A210000, 4);  // a DOS time stamp
  Header.push_back(0x20);        // attribute
  Header.push_back(0);           // level
  Header.push_back(static_cast<UINT8>(Name.size()));
  for (char C : Name) Header.push_back(static_cast<UINT8>(C));
  // The checksum covers the original bytes, not the compressed ones, so lha can verify what it
  // decoded.
  PutLe(Header, Crc16Arc(Original), 2);
  UINT8 Sum = 0;
  for (UINT8 Byte : Header) Sum = static_cast<UINT8>(Sum + Byte);
  // The length and the sum describe the bytes after these two, so they can only be put in front
  // once Header is complete. For "a.txt" the length is 27: 22 fixed bytes and 5 of name. It has to
  // fit in one byte, which limits a name to 233 bytes.
  Bytes Archive = {static_cast<UINT8>(Header.size()), Sum};
  Archive.insert(Archive.end(), Header.begin(), Header.end());
  Archive.insert(Archive.end(), Compressed.begin() + 8, Compressed.end());
  Archive.push_back(0);  // end of the archive
  return Archive;
}

std::string RunCapture(const std::string &Command, int *Status) {
  std::string Out;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Out;
  char Buffer[4096];
  size_t Got;
  while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) Out.append(Buffer, Got);
  // A normal end gives the command's exit code; an end by a signal gives -1, which no exit code
  // can equal.
  int Raw = pclose(Pipe);
  *Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return Out;
}

TEST_F(CompressTest, LhaTestsAndPrintsWhatTheEncoderWrote) {
  ASSERT_TRUE(testbed::test::ToolsInstalled({"lha"}));
  Bytes Sample;
  for (int Index = 0; Index < 5000; Index++) {
    // The numbers come round after 713 lines, about 17000 bytes, which is beyond the 8192-byte
    // window. Matches therefore come from the wording shared by nearby lines, not from whole
    // repeated lines.
    std::string Line = "entry " + std::to_string(Index % 713) + " of the sample\n";
    Sample.insert(Sample.end(), Line.begin(), Line.end());
  }
  struct Case {
    const char *Name;
    Bytes Original;
    Bytes Compressed;
  };
  const Case Cases[] = {
      // The format's one-byte example, as given.
      {"a.txt", {0x41}, {0x08, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00}},
      {"sample.txt", Sample, Compress(Sample)},
      {"random.bin", Random(30000, 11), Compress(Random(30000, 11))},
  };
  for (const Case &C : Cases) {
    // The release in the name keeps the archives of builds for different releases apart.
    std::string Path = testing::TempDir() + "lha-" + QOR_TEST_RELEASE + "-" + C.Name + ".lzh";
    Bytes Archive = Level0Archive(C.Name, C.Original, C.Compressed);
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Archive.data()), Archive.size());
    int Status = -1;
    // Error output is merged here because the text only serves as the failure message. The
    // printing run below leaves it out, since its output is compared byte for byte.
    std::string Tested = RunCapture(std::string(testbed::test::kLha) + " t '" + Path + "' 2>&1", &Status);
    EXPECT_EQ(Status, 0) << C.Name << "\n" << Tested;
    std::string Printed = RunCapture(std::string(testbed::test::kLha) + " p '" + Path + "'", &Status);
    EXPECT_EQ(Status, 0) << C.Name;
    // lha prints each member behind a banner with its name.
    std::string Banner = std::string("::::::::\n") + C.Name + "\n::::::::\n";
    EXPECT_EQ(Printed, Banner + std::string(C.Original.begin(), C.Original.end())) << C.Name;
  }
}

}  // namespace

// The real check of the decompressor: a corpus (text, binary, zeros, skewed random bytes and a
// built image) archived by jlha as -lh5- members (header level 2), each member's data with the
// 8-byte size header of the UEFI format in front, and what lhasa extracts from the same archive.
// Host test code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <TestSupport/HostCapability.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/ScratchFiles.h>

#include "LhaArchive.h"

namespace lhacorpus {

struct Member {
  std::string Name;
  std::string Method;  // "-lh5-"
  Bytes Original;      // the corpus file
  Bytes Extracted;     // what lhasa extracted
  Bytes UefiStream;    // compressed size, original size, then the member's data
};

inline Bytes ReadBytes(const std::string &Path) {
  std::string Text = testbed::test::ReadFile(Path);
  return Bytes(Text.begin(), Text.end());
}

inline void WriteBytes(const std::string &Path, const Bytes &Data) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Data.data()), Data.size());
}

// The corpus files.
inline std::vector<std::pair<std::string, Bytes>> CorpusFiles() {
  std::vector<std::pair<std::string, Bytes>> Files;
  std::string Text;
  for (int Line = 0; Text.size() < 150000; Line++) {
    Text += "Line " + std::to_string(Line) + ": the early phase hands the HOB list to the DXE foundation, block " +
            std::to_string(Line * 7919 % 1000) + ".\n";
  }
  Files.push_back({"text.txt", Bytes(Text.begin(), Text.end())});
  Bytes Binary;
  // Records of a table: a counter, a small code, a tag and a flag byte.
  for (uint32_t Index = 0; Binary.size() < 90000; Index++) {
    for (int Shift = 0; Shift < 32; Shift += 8) Binary.push_back(uint8_t((Index * 40503u) >> Shift));
    Binary.push_back(uint8_t(Index % 17));
    for (char C : {'R', 'E', 'C', char('0' + Index % 10)}) Binary.push_back(uint8_t(C));
    Binary.push_back(uint8_t(Index & 0x81));
  }
  Files.push_back({"binary.bin", Binary});
  Files.push_back({"zeros.bin", Bytes(100000, 0)});
  // Random bytes, skewed so that the archiver compresses them (it stores incompressible data).
  std::mt19937 Random(1234);
  std::geometric_distribution<int> Skewed(0.05);
  Bytes Noise(120000);
  for (uint8_t &Byte : Noise) Byte = uint8_t(Skewed(Random));
  Files.push_back({"random.bin", Noise});
  Files.push_back({"Shell.efi", ReadBytes(testbed::test::ImagePath("older", "Shell.efi"))});
  return Files;
}

// Archives the corpus in Directory with jlha, extracts it again with lhasa, and returns the
// -lh5- members with both sides; a failing tool or a member of another method fails the test.
inline std::vector<Member> BuildCorpus(const std::string &Directory) {
  std::vector<Member> Members;
  EXPECT_TRUE(testbed::test::ToolsInstalled({"jlha", "lhasa"}));
  std::string Files;
  for (auto &[Name, Data] : CorpusFiles()) {
    WriteBytes(Directory + "/" + Name, Data);
    Files += " " + Name;
    Members.push_back({Name, "", Data, {}, {}});
  }
  std::string Archive = Directory + "/corpus.lzh";
  std::remove(Archive.c_str());
  std::string Command = "cd '" + Directory + "' && " + testbed::test::kJlha + " cq2o5 corpus.lzh" + Files + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
  std::string Out = Directory + "/lhasa";
  Command = "rm -rf '" + Out + "' && mkdir '" + Out + "' && cd '" + Out + "' && lhasa xq ../corpus.lzh";
  EXPECT_EQ(std::system(Command.c_str()), 0) << Command;

  std::vector<RawMember> Raw;
  std::string Error;
  EXPECT_TRUE(ReadMembers(ReadBytes(Archive), Raw, Error)) << Error;
  size_t Found = 0;
  for (const RawMember &R : Raw) {
    for (Member &M : Members) {
      if (M.Name != R.Name) continue;
      M.Method = R.Method;
      EXPECT_EQ(R.OriginalSize, M.Original.size()) << R.Name;
      M.UefiStream = R.UefiStream;
      M.Extracted = ReadBytes(Out + "/" + R.Name);
      Found++;
    }
  }
  EXPECT_EQ(Found, Members.size());
  for (const Member &M : Members) {
    EXPECT_EQ(M.Method, "-lh5-") << M.Name;
    EXPECT_TRUE(M.Extracted == M.Original) << "lhasa's " << M.Name;
  }
  return Members;
}

}  // namespace lhacorpus

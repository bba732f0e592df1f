// The real earlyloader image of one release in the testbed's image mode, dispatching a boot
// volume built by the FV builder: scripted test modules (EarlyloaderScriptPeim, as PE32 and TE)
// with an apriori file, a dependency met in a later pass, and a module that installs permanent
// memory and registers for shadowing. Each run of a module leaves a GUID HOB named after its
// file (8 bytes of data in place, 16 from memory), which the DXE IPL stand-in's dump shows in
// the order the modules ran.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include <PiPei.h>
#include <Testbed/HobDump.h>
#include <TestSupport/ImageRun.h>

#include "Volume.h"

namespace fv = qor::fvbuild;

namespace {

const std::string kRelease = EARLYLOADER_RELEASE;
constexpr uint64_t kBootVolumeBase = 0x820000;
constexpr uint64_t kPermanentBase = 0x2000000, kPermanentLength = 0x4000000;
const EFI_GUID kPpiX = {0x3C1B0A99, 0x8877, 0x4665, {0x85, 0x44, 0x33, 0x22, 0x11, 0x00, 0xAB, 0xCD}};

std::string Scratch(const std::string &Name) { return ::testing::TempDir() + Name; }

fv::Bytes Image(const char *Name) {
  std::string Bytes = testbed::test::ReadFile(testbed::test::ImagePath(kRelease, Name));
  return fv::Bytes(Bytes.begin(), Bytes.end());
}

EFI_GUID FileName(uint32_t N) { return {0x5C910000u + N, 0x4D2E, 0x4F1A, {0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x40, 0x51, uint8_t(N)}}; }

fv::File Module(uint32_t N, fv::SectionKind Kind, fv::Bytes Script, fv::Bytes Depex = {}) {
  fv::File File;
  File.Name = FileName(N);
  File.Type = EFI_FV_FILETYPE_PEIM;
  File.Label = "module" + std::to_string(N);
  if (!Depex.empty()) {
    fv::Section D;
    D.Kind = fv::SectionKind::Depex;
    D.Data = Depex;
    File.Sections.push_back(D);
  }
  fv::Section Code;
  Code.Kind = Kind;
  Code.Data = Image("EarlyloaderScriptPeim.efi");
  Code.Source = "EarlyloaderScriptPeim";
  File.Sections.push_back(Code);
  fv::Section Raw;
  Raw.Kind = fv::SectionKind::Raw;
  Raw.Data = {'S', 'C', 'R', 'P'};
  Raw.Data.insert(Raw.Data.end(), Script.begin(), Script.end());
  File.Sections.push_back(Raw);
  return File;
}

fv::Bytes Guid(const EFI_GUID &Value) {
  return fv::Bytes(reinterpret_cast<const uint8_t *>(&Value), reinterpret_cast<const uint8_t *>(&Value) + 16);
}

fv::Bytes Join(std::initializer_list<fv::Bytes> Parts) {
  fv::Bytes Out;
  for (const fv::Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

fv::Bytes Number64(uint64_t Value) {
  fv::Bytes Out(8);
  std::memcpy(Out.data(), &Value, 8);
  return Out;
}

std::string GuidText(const EFI_GUID &G) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

// SecMigrates: SEC's list offers the temporary-RAM support PPI; without it the foundation moves
// heap, stack and the services slot below the IDT itself (the IDT copy reads through the
// window behind sidt's answer).
void DispatchAndMove(bool SecMigrates) {
  fv::Section Foundation;
  Foundation.Kind = fv::SectionKind::Pe32;
  Foundation.Data = Image("earlyloader.efi");
  Foundation.Source = "earlyloader.efi";
  fv::File Core;
  Core.Name = {0x52c0a7f3, 0x8e14, 0x4b6d, {0xa1, 0x39, 0x7f, 0x2e, 0x05, 0xd9, 0xc4, 0xb8}};
  Core.Type = EFI_FV_FILETYPE_PEI_CORE;
  Core.Sections.push_back(Foundation);
  const fv::Bytes Record = {'H'};
  fv::Volume Boot;
  Boot.Label = "boot";
  Boot.Base = kBootVolumeBase;
  Boot.Size = 0x80000;
  Boot.Apriori = std::vector<EFI_GUID>{FileName(3), FileName(1)};
  Boot.Files = {Core,
                Module(1, fv::SectionKind::Te, Record),
                Module(2, fv::SectionKind::Pe32, Record, Join({{0x02}, Guid(kPpiX), {0x08}})),
                Module(3, fv::SectionKind::Pe32, Record),
                Module(4, fv::SectionKind::Pe32,
                       Join({{'P'}, Guid(kPpiX), {'M'}, Number64(kPermanentBase), Number64(kPermanentLength), {'S'},
                             Record})),
                Module(5, fv::SectionKind::Te, Record)};
  fv::BuildOutput Out;
  std::string Error;
  ASSERT_TRUE(fv::BuildVolume(Boot, Out, Error)) << Error;
  std::FILE *File = std::fopen(Scratch("boot.fv").c_str(), "wb");
  ASSERT_NE(File, nullptr);
  std::fwrite(Out.Image.data(), 1, Out.Image.size(), File);
  std::fclose(File);

  std::string Options = "--early-volume " + Scratch("boot.fv");
  if (!SecMigrates) {
    Options += " --no-temporary-ram-support";
  }
  if (kRelease == "older") {
    Options += " --early-release older --dxe-ipl-stand-in";
  }
  testbed::test::ProgramRun Run = testbed::test::RunImage(TESTBED_PROGRAM, "", Options, Scratch("boot"));
  ASSERT_TRUE(WIFEXITED(Run.Status)) << Run.Err;
  EXPECT_EQ(WEXITSTATUS(Run.Status), 0) << Run.Err << Run.Log;
  EXPECT_NE(Run.Err.find("early phase ended in DXE IPL"), std::string::npos) << Run.Err;
  testbed::HobDump Dump = testbed::ParseHobDump(Run.Log);
  ASSERT_TRUE(Dump.Complete) << Dump.Error << Run.Log;
  EXPECT_TRUE(Dump.Ok) << Run.Log;
  ASSERT_FALSE(Dump.Lines.empty());
  // The hand-off HOB describes permanent memory.
  EXPECT_EQ(Dump.Lines[0].Kind, "HANDOFF");
  EXPECT_EQ(Dump.Lines[0].Number("membottom"), kPermanentBase) << Run.Log;

  // The modules' runs, in order: the apriori files, the module that installs memory, its second
  // run from memory before anything else, the file after it, and the one whose dependency the
  // memory module met, in the next pass.
  std::vector<std::string> Runs;
  for (const testbed::HobDumpLine &Line : Dump.Lines) {
    if (Line.Kind != "GUID") {
      continue;
    }
    for (uint32_t N = 1; N <= 5; N++) {
      if (Line.Fields.count("guid") && Line.Fields.at("guid") == GuidText(FileName(N))) {
        Runs.push_back(std::to_string(N) + (Line.Number("len") == 24u + 8u ? "@place" : "@memory"));
      }
    }
  }
  EXPECT_EQ(Runs, (std::vector<std::string>{"3@place", "1@place", "4@place", "4@memory", "5@memory", "2@memory"}))
      << Run.Log;
  // The stack at the bottom of permanent memory; module images in pages.
  bool Stack = false;
  unsigned InPermanent = 0;
  for (const testbed::HobDumpLine &Line : Dump.Lines) {
    if (Line.Kind != "ALLOCATION") {
      continue;
    }
    if (Line.Fields.count("name") && Line.Fields.at("name") == "4ED4BF27-4092-42E9-807D-527B1D00C9BD") {
      Stack = Line.Number("base") == kPermanentBase && Line.Number("length") == 0x20000u;
    } else if (Line.Number("base").value_or(0) >= kPermanentBase) {
      InPermanent++;
    }
  }
  EXPECT_TRUE(Stack) << Run.Log;
  EXPECT_GE(InPermanent, 3u) << Run.Log;  // the foundation's copy, the reader's page, the modules
  if (kRelease != "older") {
    EXPECT_NE(Run.Log.find("Loading PEIM at 0x"), std::string::npos) << Run.Log;
    EXPECT_NE(Run.Log.find("DXE IPL Entry"), std::string::npos) << Run.Log;
  }
}

TEST(EarlyloaderDispatchImage, DispatchesTheBootVolumeAndMovesToPermanentMemory) { DispatchAndMove(true); }

TEST(EarlyloaderDispatchImage, MovesToPermanentMemoryWithoutSecsMigration) { DispatchAndMove(false); }

}  // namespace

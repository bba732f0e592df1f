// Firmware volumes for the early-phase host's tests, built with the FV builder's library
// (Tools/FvBuilder): early-phase images in a volume with a base run in place, rebased there.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Volume.h"

namespace testvolume {

// The volume's bytes; a refusal fails the test and gives no bytes.
inline std::vector<uint8_t> Build(const qor::fvbuild::Volume &Volume) {
  qor::fvbuild::BuildOutput Out;
  std::string Error;
  EXPECT_TRUE(qor::fvbuild::BuildVolume(Volume, Out, Error)) << Error;
  return Out.Image;
}

inline qor::fvbuild::Section Raw(std::vector<uint8_t> Bytes) {
  qor::fvbuild::Section S;
  S.Kind = qor::fvbuild::SectionKind::Raw;
  S.Data = std::move(Bytes);
  return S;
}

inline qor::fvbuild::Section Pe32(std::vector<uint8_t> Image, const std::string &Source) {
  qor::fvbuild::Section S;
  S.Kind = qor::fvbuild::SectionKind::Pe32;
  S.Data = std::move(Image);
  S.Source = Source;
  return S;
}

inline qor::fvbuild::File MakeFile(const EFI_GUID &Name, uint8_t Type, std::vector<qor::fvbuild::Section> Sections) {
  qor::fvbuild::File F;
  F.Name = Name;
  F.Type = Type;
  F.Sections = std::move(Sections);
  return F;
}

inline std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::vector<uint8_t> Bytes;
  if (std::FILE *In = std::fopen(Path.c_str(), "rb")) {
    uint8_t Buffer[65536];
    size_t Got;
    while ((Got = std::fread(Buffer, 1, sizeof(Buffer), In)) > 0) {
      Bytes.insert(Bytes.end(), Buffer, Buffer + Got);
    }
    std::fclose(In);
  }
  return Bytes;
}

}  // namespace testvolume

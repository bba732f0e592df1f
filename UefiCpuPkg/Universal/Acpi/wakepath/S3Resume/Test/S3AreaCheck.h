// What the S3 round trips through the ROM's platform module show of it (current release, which
// prints): the resume (CMOS 0x0F = 0xFE) installs as permanent memory the S3 area that the normal
// boot reserved as ACPI NVS. Host test code (header only).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <Testbed/HobDump.h>

namespace wakepathtest {

// Boot: the normal boot's HOB dump; Resume: the debug log from the suspend on.
inline void ExpectS3AreaAsPermanentMemory(const testbed::HobDump &Boot, const std::string &Resume) {
  const std::string Key = "PeiInstallPeiMemory MemoryBegin 0x";
  const size_t At = Resume.find(Key);
  ASSERT_NE(At, std::string::npos) << Resume;
  char *End = nullptr;
  const uint64_t Begin = std::strtoull(Resume.c_str() + At + Key.size(), &End, 16);
  const std::string LengthKey = ", MemoryLength 0x";
  ASSERT_EQ(std::string(End, LengthKey.size()), LengthKey) << Resume.substr(At, 80);
  const uint64_t Length = std::strtoull(End + LengthKey.size(), nullptr, 16);
  bool Reserved = false;
  for (const testbed::HobDumpLine &Line : Boot.Lines) {
    Reserved |= Line.Kind == "ALLOCATION" && Line.Number("base") == Begin && Line.Number("length") == Length &&
                Line.Number("type") == 10u;  // EfiACPIMemoryNVS
  }
  EXPECT_TRUE(Reserved) << "the resume's permanent memory [0x" << std::hex << Begin << ", +0x" << Length
                        << ") is no ACPI NVS allocation of the boot";
  EXPECT_NE(Resume.find("Platform PEIM Loaded"), std::string::npos) << Resume;
}

}  // namespace wakepathtest

// A machine with nothing but the runtime services: the tables are plain records here, so these
// tests need no other part of the testbed.
#pragma once

#include <Guid/GlobalVariable.h>
#include <Testbed/Machine.h>
#include <Testbed/MachineConfig.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestbedRuntime.h"

namespace testbed {

inline constexpr EFI_GUID kGlobalGuid = EFI_GLOBAL_VARIABLE;
inline constexpr EFI_GUID kTestGuid = {0x3E7F5A10, 0x1C2D, 0x4B8E, {0x9A, 0x61, 0x52, 0xD4, 0x07, 0xC3, 0xEE, 0x19}};
inline constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;

// A fresh directory under the test's temporary directory, removed afterwards.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string Pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/qor-runtime-XXXXXX";
    Path_ = mkdtemp(Pattern.data()) ? Pattern : std::string();
  }
  ~TemporaryDirectory() { std::system(("rm -rf '" + Path_ + "'").c_str()); }
  const std::string &Path() const { return Path_; }

 private:
  std::string Path_;
};

struct RuntimeMachineForTest {
  EFI_RUNTIME_SERVICES Rt{};
  EFI_BOOT_SERVICES Bs{};

  explicit RuntimeMachineForTest(const MachineConfig &Config = MachineConfig{}) {
    InstallRuntimeServices(&Rt, &Bs, Config);
  }

  EFI_STATUS Set(const char16_t *Name, const EFI_GUID &Guid, UINT32 Attributes, const std::string &Data) {
    return Rt.SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&Guid), Attributes, Data.size(),
                          const_cast<char *>(Data.data()));
  }
  // The variable's data, or "<absent>".
  std::string Get(const char16_t *Name, const EFI_GUID &Guid, UINT32 *Attributes = nullptr) {
    char Buffer[256];
    UINTN Size = sizeof(Buffer);
    EFI_STATUS Status =
        Rt.GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&Guid), Attributes, &Size, Buffer);
    return EFI_ERROR(Status) ? std::string("<absent>") : std::string(Buffer, Size);
  }
};

}  // namespace testbed

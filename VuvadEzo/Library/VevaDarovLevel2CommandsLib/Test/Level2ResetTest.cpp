// reset through its handler on a machine whose ResetSystem records the call and returns: the
// reset type and reason that reach the firmware, option conflicts, and the boot-to-setup request.
#include <Guid/GlobalVariable.h>

#include "Level2CommandTestSupport.h"
#include "TestbedRuntime.h"

namespace level2::test {
namespace {

class Level2ResetTest : public Level2CommandTest {
 protected:
  // Runs reset with Words after the command name, on a fresh binding.
  SHELL_STATUS Reset(std::vector<std::u16string> Words) {
    Words.insert(Words.begin(), u"reset");
    testbed::ClearLastReset();
    return Run(ResetCommandHandler, std::move(Words));
  }
  static void SetSupported(UINT64 Value, bool Present = true) {
    gRT->SetVariable(const_cast<CHAR16 *>(u"OsIndicationsSupported"), &gEfiGlobalVariableGuid,
                     EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Present ? sizeof(Value) : 0,
                     &Value);
  }
  static std::optional<UINT64> Indications() {
    UINT64 Value = 0;
    UINTN Size = sizeof(Value);
    if (gRT->GetVariable(const_cast<CHAR16 *>(u"OsIndications"), &gEfiGlobalVariableGuid, nullptr, &Size, &Value) !=
        EFI_SUCCESS) {
      return std::nullopt;
    }
    return Value;
  }
};

std::vector<uint8_t> ReasonBytes(const std::u16string &Text) {
  std::vector<uint8_t> Bytes;
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<uint8_t>(C));
    Bytes.push_back(static_cast<uint8_t>(C >> 8));
  }
  Bytes.push_back(0);
  Bytes.push_back(0);
  return Bytes;
}

TEST_F(Level2ResetTest, TypeAndReasonReachTheFirmware) {
  struct Case {
    std::vector<std::u16string> Words;
    EFI_RESET_TYPE Type;
    std::u16string Reason;  // empty: no reset data
  } const kCases[] = {
      {{}, EfiResetCold, u""},
      {{u"-c"}, EfiResetCold, u""},
      {{u"-c", u"again"}, EfiResetCold, u"again"},
      {{u"-w"}, EfiResetWarm, u""},
      {{u"-w", u"warm reason"}, EfiResetWarm, u"warm reason"},
      {{u"-s", u"Done"}, EfiResetShutdown, u"Done"},
  };
  for (const Case &C : kCases) {
    EXPECT_EQ(Reset(C.Words), SHELL_SUCCESS);
    const testbed::ResetRecord &Record = testbed::LastReset();
    ASSERT_TRUE(Record.Requested);
    EXPECT_EQ(Record.Type, C.Type);
    EXPECT_EQ(Record.Status, EFI_SUCCESS);
    EXPECT_EQ(Record.Data, C.Reason.empty() ? std::vector<uint8_t>{} : ReasonBytes(C.Reason));
  }
  // "Done" as 10 bytes of reset data, announced first in builds with debug code.
  Reset({u"-s", u"Done"});
  EXPECT_EQ(testbed::LastReset().Data.size(), 10u);
  EXPECT_EQ(TakeOutput(), "Reset with Done (10 bytes)");
}

TEST_F(Level2ResetTest, RefusedWithoutResetting) {
  struct Case {
    std::vector<std::u16string> Words;
    SHELL_STATUS Expected;
    std::string Output;
  } const kCases[] = {
    {{u"-w", u"-c"}, SHELL_INVALID_PARAMETER, "reset: Too many arguments.\r\n"},
    {{u"-w", u"-s"}, SHELL_INVALID_PARAMETER, "reset: Too many arguments.\r\n"},
    {{u"-s", u"-c"}, SHELL_INVALID_PARAMETER, "reset: Too many arguments.\r\n"},
    {{u"now"}, SHELL_INVALID_PARAMETER, "reset: Too many arguments.\r\n"},
    {{u"-x"}, SHELL_INVALID_PARAMETER, "reset: Unknown flag - '-x'\r\n"},
    {{u"-?"}, SHELL_SUCCESS, ""},
#if QOR_RELEASE_OLDER
    {{u"-fwui"}, SHELL_INVALID_PARAMETER, "reset: Unknown flag - '-fwui'\r\n"},
#endif
  };
  for (const Case &C : kCases) {
    EXPECT_EQ(Reset(C.Words), C.Expected)
        << testbed::Utf8FromUcs2(reinterpret_cast<const CHAR16 *>(C.Words[0].c_str()));
    EXPECT_EQ(TakeOutput(), C.Output);
    EXPECT_FALSE(testbed::LastReset().Requested);
  }
}

#if !QOR_RELEASE_OLDER
TEST_F(Level2ResetTest, BootToSetupRequest) {
  // No OsIndicationsSupported at all: nothing is asked and nothing reset.
  EXPECT_EQ(Reset({u"-fwui"}), SHELL_UNSUPPORTED);
  EXPECT_FALSE(testbed::LastReset().Requested);
  EXPECT_FALSE(Indications().has_value());

  // The firmware does not offer it: the option is ignored.
  SetSupported(0);
  EXPECT_EQ(Reset({u"-fwui", u"-w"}), SHELL_SUCCESS);
  EXPECT_EQ(testbed::LastReset().Type, EfiResetWarm);
  EXPECT_FALSE(Indications().has_value());

  // It does: bit 0 is added to what OsIndications held, then the reset follows.
  SetSupported(EFI_OS_INDICATIONS_BOOT_TO_FW_UI);
  UINT64 Before = 0x10;
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"OsIndications"), &gEfiGlobalVariableGuid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             sizeof(Before), &Before),
            EFI_SUCCESS);
  EXPECT_EQ(Reset({u"-fwui"}), SHELL_SUCCESS);
  EXPECT_EQ(testbed::LastReset().Type, EfiResetCold);
  EXPECT_EQ(Indications(), 0x11u);
}
#endif

}  // namespace
}  // namespace level2::test

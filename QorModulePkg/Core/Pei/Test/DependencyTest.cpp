// Dependency expressions on a table of cases: the results, the lazy look-ups of operands, and
// the trace line each ends with (this test's print level includes the dispatch level, which the
// build's own leaves out). Expressions stop at the end of their section.
#include <Testbed/Devices.h>

#include "FoundationFixture.h"

namespace {

EFI_GUID mGuidA = {0xA0000000, 0xAAAA, 0, {0}};
EFI_GUID mGuidB = {0xB0000000, 0xBBBB, 0, {0}};
int mInterface;
std::vector<uint32_t> mLookedUp;

EFI_STATUS EFIAPI CountingLocate(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, UINTN Instance,
                                 EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  mLookedUp.push_back(Guid->Data1);
  return PeiLocatePpi(PeiServices, Guid, Instance, Descriptor, Ppi);
}

using Bytes = std::vector<uint8_t>;

Bytes Push(const EFI_GUID &Guid) {
  Bytes Out = {0x02};
  Out.insert(Out.end(), reinterpret_cast<const uint8_t *>(&Guid), reinterpret_cast<const uint8_t *>(&Guid) + 16);
  return Out;
}

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

const Bytes kAnd = {0x03}, kOr = {0x04}, kNot = {0x05}, kTrue = {0x06}, kFalse = {0x07}, kEnd = {0x08};

class Depex : public Foundation {
 protected:
  void SetUp() override {
    Foundation::SetUp();
    Private->ServicesTable.LocatePpi = CountingLocate;
    static EFI_PEI_PPI_DESCRIPTOR A = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mGuidA,
                                       &mInterface};
    ASSERT_EQ(PeiInstallPpi(Services(), &A), EFI_SUCCESS);
  }
};

TEST_F(Depex, ExpressionTable) {
  Bytes SixtyFive;
  for (int Index = 0; Index < 65; Index++) {
    SixtyFive = Join({SixtyFive, Push(mGuidA)});
  }
  Bytes ShortPush = Push(mGuidA);
  ShortPush.resize(12);
  struct Case {
    const char *Name;
    Bytes Expression;
    bool Result;
    const char *LastLine;
    std::vector<uint32_t> LookedUp;  // operands looked up, in order (only when the value mattered)
  };
  const Case Cases[] = {
      {"A AND B with only A", Join({Push(mGuidA), Push(mGuidB), kAnd, kEnd}), false, "  RESULT = FALSE\n",
       {0xB0000000}},
      {"B AND A: B decides", Join({Push(mGuidB), Push(mGuidA), kAnd, kEnd}), false, "  RESULT = FALSE\n",
       {0xA0000000, 0xB0000000}},
      {"A OR B: B not needed", Join({Push(mGuidB), Push(mGuidA), kOr, kEnd}), true, "  RESULT = TRUE\n", {0xA0000000}},
      {"NOT A with A absent", Join({Push(mGuidB), kNot, kEnd}), true, "  RESULT = TRUE\n", {0xB0000000}},
      {"TRUE AND NOT FALSE", Join({kTrue, kFalse, kNot, kAnd, kEnd}), true, "  RESULT = TRUE\n", {}},
      {"END alone", kEnd, false, "  RESULT = FALSE (Underflow Error)\n", {}},
      {"two values left at END", Join({kTrue, kTrue, kEnd}), false, "  RESULT = FALSE (Underflow Error)\n", {}},
      {"AND of one", Join({kTrue, kAnd, kEnd}), false, "  RESULT = FALSE (Underflow Error)\n", {}},
      {"65 pushes", SixtyFive, false, "  RESULT = FALSE (Underflow Error)\n", {}},
      {"BEFORE", Join({{0x00}, Bytes(16, 0), kEnd}), false,
       "  RESULT = FALSE (Invalid opcode)\n", {}},
      {"AFTER", Join({{0x01}, Bytes(16, 0), kEnd}), false, "  RESULT = FALSE (Invalid opcode)\n", {}},
      {"SOR", Join({{0x09}, Push(mGuidA), kEnd}), false, "  RESULT = FALSE (Invalid opcode)\n", {}},
      {"runs out before END", Join({Push(mGuidA)}), false, "  RESULT = FALSE (Invalid opcode)\n", {}},
      {"empty section", Bytes{}, false, "  RESULT = FALSE (Invalid opcode)\n", {}},
      {"PUSH with 11 bytes left", ShortPush, false, "  RESULT = FALSE (Invalid opcode)\n", {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The expression ends the buffer, so a walk past its end is caught by the sanitizers.
    std::vector<uint8_t> *Buffer = new std::vector<uint8_t>(C.Expression);
    mLookedUp.clear();
    testbed::devices::ClearDebugPortText();
    EXPECT_EQ(EvaluateDepex(Services(), Buffer->data(), Buffer->size()), C.Result);
    // The trace prints each PUSH's value too: only what the evaluation itself asked is compared.
#if QOR_RELEASE_OLDER
    EXPECT_EQ(mLookedUp, C.LookedUp);
    EXPECT_EQ(testbed::devices::DebugPortText(), "");
#else
    const std::string Text = testbed::devices::DebugPortText();
    const std::string Last = std::string(C.LastLine).replace(std::string(C.LastLine).size() - 1, 1, "\r\n");
    EXPECT_GE(Text.size(), Last.size());
    EXPECT_EQ(Text.substr(Text.size() - std::min(Text.size(), Last.size())), Last) << Text;
#endif
    delete Buffer;
  }
}

}  // namespace

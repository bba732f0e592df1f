// EvaluateDepex over fuzzed expressions and fuzzed sets of installed PPIs. The expression lies at
// the very end of its buffer (a read past it is caught), and the lazy evaluation must agree with
// an eager model of the same opcodes.
#include <Testbed/Devices.h>

#include "FuzzRecord.h"

namespace {

constexpr int kGuids = 8;

EFI_GUID GuidOf(int Index) { return {0xD0000000u + Index, 0x1111, 0x2222, {3, 4, 5, 6, 7, 8, 9, uint8_t(Index)}}; }

// The same opcodes evaluated eagerly: -1 for an expression that is FALSE by error.
bool Model(const std::vector<uint8_t> &Expression, unsigned Installed) {
  std::vector<bool> Stack;
  for (size_t At = 0; At < Expression.size();) {
    uint8_t Op = Expression[At];
    switch (Op) {
      case 0x02: {
        if (Stack.size() == 64 || Expression.size() - At < 17) return false;
        uint32_t Data1;
        std::memcpy(&Data1, &Expression[At + 1], 4);
        int Index = int(Data1 - 0xD0000000u);
        EFI_GUID Want = GuidOf(Index);
        bool Known = Index >= 0 && Index < kGuids && std::memcmp(&Want, &Expression[At + 1], 16) == 0;
        Stack.push_back(Known && (Installed & (1u << Index)) != 0);
        At += 17;
        continue;
      }
      case 0x03:
      case 0x04: {
        if (Stack.size() < 2) return false;
        bool Upper = Stack.back();
        Stack.pop_back();
        Stack.back() = Op == 0x03 ? (Stack.back() && Upper) : (Stack.back() || Upper);
        break;
      }
      case 0x05:
        if (Stack.empty()) return false;
        Stack.back() = !Stack.back();
        break;
      case 0x06:
      case 0x07:
        if (Stack.size() == 64) return false;
        Stack.push_back(Op == 0x06);
        break;
      case 0x08:
        return Stack.size() == 1 && Stack[0];
      default:
        return false;
    }
    At++;
  }
  return false;
}

int mInterface;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  FuzzRecord Record(0x2000);
  const unsigned Installed = Data[0];
  std::vector<EFI_GUID> Guids(kGuids);
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Descriptors(kGuids);
  for (int Index = 0; Index < kGuids; Index++) {
    Guids[Index] = GuidOf(Index);
    Descriptors[Index] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guids[Index], &mInterface};
    if ((Installed & (1u << Index)) != 0) {
      if (PeiInstallPpi(Record.Services(), &Descriptors[Index]) != EFI_SUCCESS) std::abort();
    }
  }
  // Opcode bytes; a PUSH takes the next byte as the index of one of the GUIDs (or, above 8, the
  // next 16 bytes as they come).
  std::vector<uint8_t> Expression;
  for (size_t At = 1; At < Size; At++) {
    Expression.push_back(Data[At] & 0x0F);
    if ((Data[At] & 0x0F) == 0x02 && At + 1 < Size) {
      uint8_t Pick = Data[++At];
      if (Pick < 0xF0) {
        EFI_GUID Guid = GuidOf(Pick % kGuids);
        Expression.insert(Expression.end(), reinterpret_cast<uint8_t *>(&Guid), reinterpret_cast<uint8_t *>(&Guid) + 16);
      }
    }
  }
  uint8_t *Exact = static_cast<uint8_t *>(std::malloc(Expression.empty() ? 1 : Expression.size()));
  if (!Expression.empty()) {
    std::memcpy(Exact, Expression.data(), Expression.size());
  }
  BOOLEAN Result = EvaluateDepex(Record.Services(), Exact, Expression.size());
  std::free(Exact);
  if (bool(Result) != Model(Expression, Installed)) {
    std::abort();
  }
  testbed::devices::ClearDebugPortText();
  return 0;
}

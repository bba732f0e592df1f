// Console calls and time per key on a form of 500 statements: a Down key inside the page (the
// highlight moves: two entries redrawn) against a Page down (the whole page repainted).
#include <benchmark/benchmark.h>

#include "FuzzEngine.h"

#include <deque>
#include <string>
#include <vector>

namespace {

// Null until PerKey installs the counter, so it also tells whether the console is already hooked.
EFI_TEXT_STRING gRealOutputString = nullptr;
uint64_t gOutputCalls = 0;

EFI_STATUS EFIAPI CountedOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  gOutputCalls++;
  return gRealOutputString(This, String);
}

struct BigForm {
  FORM_PAINTER_FORM Form = {};
  // Statements point into these bytes and the form's list links point into Statements; a deque
  // growing at its end moves neither.
  std::deque<std::vector<UINT8>> Bytes;
  std::deque<FORM_PAINTER_STATEMENT> Statements;
  explicit BigForm(EFI_HII_HANDLE Hii) {
    InitListHead(&Form.StatementListHead);
    InitListHead(&Form.FormSetStatementListHead);
    InitListHead(&Form.HotKeyListHead);
    Form.HiiHandle = Hii;
    Form.FormTitle = STR_TITLE;
    for (unsigned N = 0; N < 500; N++) {
      // The question id N + 1 goes in low byte first: N = 499 gives 500 = 0x01F4, stored as F4 01.
      // Counting from 1 keeps id 0 out of the form, and the prompts repeat after 30.
      std::vector<UINT8> &Op = Bytes.emplace_back(std::vector<UINT8>{EFI_IFR_CHECKBOX_OP, 14, UINT8(STR_OPTION_1 + N % 30),
                                                                    0, UINT8(STR_HELP), 0, UINT8(N + 1), UINT8((N + 1) >> 8),
                                                                    0, 0, 0, 0, 0, 0});
      FORM_PAINTER_STATEMENT &S = Statements.emplace_back();
      S.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(Op.data());
      S.CurrentValue.Type = EFI_IFR_TYPE_BOOLEAN;
      InitListHead(&S.NestStatementList);
      InitListHead(&S.OptionListHead);
      InsertAtListTail(&Form.StatementListHead, &S.DisplayLink);
    }
  }
};

// One FormDisplay of Count keys and Esc; the console calls counted.
uint64_t Show(BigForm &F, const std::string &Key, int Count) {
  std::string Keys;
  for (int I = 0; I < Count; I++) Keys += Key;
  Keys += "{ESC}";
  std::string Error;
  testbed::LoadKeyScript(Keys, &Error);
  USER_INPUT Input = {};
  // Cleared right before the display, so the count covers one FormDisplay from its first paint to
  // the Esc.
  gOutputCalls = 0;
  FormDisplay(&F.Form, &Input);
  return gOutputCalls;
}

void PerKey(benchmark::State &State, const std::string &Key) {
  EFI_HII_HANDLE Hii = formpainter::fuzz::StartEngineOnce();
  // Hooked once for both benchmarks: a second pass would save CountedOutput as the real function,
  // and it would then call itself without end.
  if (gRealOutputString == nullptr) {
    gRealOutputString = gST->ConOut->OutputString;
    gST->ConOut->OutputString = CountedOutput;
  }
  BigForm F(Hii);
  constexpr int kKeys = 10;
  // A run with Esc alone costs the first paint and the exit. Taking it off below leaves what the
  // ten keys added: 50 calls more would give 5 per key.
  uint64_t Base = Show(F, "", 0);
  uint64_t Calls = 0;
  for (auto _ : State) {
    Calls = Show(F, Key, kKeys);
  }
  State.counters["console calls per key"] = double(Calls - Base) / kKeys;
  State.SetItemsProcessed(State.iterations() * kKeys);
}

void DownKey(benchmark::State &State) { PerKey(State, "{DOWN}"); }
void PageDown(benchmark::State &State) { PerKey(State, "{PGDN}"); }

}  // namespace

BENCHMARK(DownKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(PageDown)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

// Fuzz target: BrowserCallback bodies come from drivers. The first input byte sizes a buffer
// store; the rest is the UCS-2 text written to it, and the store is read back whole.
#include <cstdlib>
#include <cstring>

#include "FormStorage.h"
#include "FuzzMachine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace testbed::browser;
  if (size < 1) return 0;
  OpenFormSet set;
  VarStore store;
  store.Id = 1;
  store.Size = data[0];
  store.Name = u"Fuzz";
  set.Set.VarStores.push_back(store);
  set.Edit.emplace_back(store.Size, 0);
  set.Saved = set.Edit;
  Session session;
  session.Stack.push_back({&set, 1});

  std::vector<CHAR16> text((size - 1) / 2 + 1, 0);
  std::memcpy(text.data(), data + 1, (size - 1) / 2 * 2);
  UINTN textSize = text.size() * sizeof(CHAR16);
  BrowserData(session, &textSize, text.data(), FALSE, nullptr, nullptr);
  if (set.Edit[0].size() != store.Size) abort();

  UINTN need = 0;
  CHAR16 probe = 0;
  if (BrowserData(session, &need, &probe, TRUE, nullptr, nullptr) == EFI_BUFFER_TOO_SMALL) {
    std::vector<CHAR16> out(need / sizeof(CHAR16));
    if (BrowserData(session, &need, out.data(), TRUE, nullptr, nullptr) != EFI_SUCCESS) abort();
    if (out.back() != 0) abort();
  }
  return 0;
}

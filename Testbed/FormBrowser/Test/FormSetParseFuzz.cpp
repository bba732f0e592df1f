// Fuzz target: form sets come from package lists that drivers register. The input is a package
// list (when its header's length is the input's) or the body of a forms package; what parses is turned into the records of every form (which evaluates every
// condition over the values the stores hold) and each of its conditions is evaluated again.
#include <cstdlib>
#include <cstring>

#include <Uefi/UefiHiiPackage.h>

#include "FuzzMachine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace testbed::browser;
  if (size > 0xFFFF) return 0;
  UINT32 given = 0;
  if (size >= sizeof(EFI_HII_PACKAGE_LIST_HEADER)) std::memcpy(&given, data + 16, 4);
  // Otherwise a package list around it: header, the forms package, the end package.
  Bytes list(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  UINT32 header = static_cast<UINT32>(4 + size) | (UINT32{EFI_HII_PACKAGE_FORMS} << 24);
  list.insert(list.end(), reinterpret_cast<UINT8 *>(&header), reinterpret_cast<UINT8 *>(&header) + 4);
  list.insert(list.end(), data, data + size);
  UINT32 end = 4u | (UINT32{EFI_HII_PACKAGE_END} << 24);
  list.insert(list.end(), reinterpret_cast<UINT8 *>(&end), reinterpret_cast<UINT8 *>(&end) + 4);
  UINT32 length = static_cast<UINT32>(list.size());
  std::memcpy(list.data() + 16, &length, 4);
  if (given == size) list.assign(data, data + size);

  OpenFormSet set;
  if (ParseFormSet(list.data(), list.size(), nullptr, set.Set) != EFI_SUCCESS) return 0;
  for (const VarStore &v : set.Set.VarStores) set.Edit.emplace_back(v.Size, 0x5A);
  set.Saved = set.Edit;
  for (const Form &f : set.Set.Forms) {
    DisplayRound round;
    BuildRound(set, f, round, 0);
    for (const Statement &s : f.Statements) {
      if (s.OpOffset >= set.Set.Ops.size()) abort();
      for (const auto *list : {&s.Suppress, &s.GrayOut, &s.Disable}) {
        for (const Expression &e : *list) {
          if (e.Offset + e.Length > set.Set.Ops.size()) abort();
          EvaluateCondition(set.Set.Ops.data() + e.Offset, e.Length, set);
        }
      }
      Value v;
      set.Read(s, v);
      set.Write(s, v);
    }
  }
  return 0;
}

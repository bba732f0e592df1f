// Fuzzes the check dump and -opt apply to Boot#### and Driver#### contents, beside the boot
// manager's own check that mod reads through: the parts it accepts lie inside the variable, and
// every option the boot manager's check accepts passes it with the same parts.
#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../Bcfg.h"

#include <InternalBm.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 0x10000) {
    return 0;
  }
  // An exact copy, so that the sanitizers see a read past its end.
  uint8_t *Option = static_cast<uint8_t *>(std::malloc(Size != 0 ? Size : 1));
  std::memcpy(Option, Data, Size);
  BCFG_OPTION_LAYOUT Dump;
  BCFG_OPTION_LAYOUT Opt;
  BOOLEAN DumpOk = BcfgCheckOptionLayout(Option, Size, TRUE, &Dump);
  BOOLEAN OptOk = BcfgCheckOptionLayout(Option, Size, FALSE, &Opt);
  if (DumpOk && (Dump.FixedSize > Size || Dump.FixedSize != 6 + Dump.DescriptionSize + Dump.PathListLength)) {
    __builtin_trap();
  }
  if (OptOk && (!DumpOk || Opt.FixedSize != Dump.FixedSize || Opt.PathListLength == 0)) {
    __builtin_trap();
  }
  if (DumpOk && !OptOk && Dump.PathListLength != 0) {
    __builtin_trap();
  }
  if (BmIsValidLoadOptionData(Option, Size) != OptOk) {
    __builtin_trap();
  }
  std::free(Option);
  return 0;
}

// The encoder on arbitrary input: measured with no room, compressed into exactly the measured
// size, and decoded by liblhasa's "-lh5-" decoder back to the input.
#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <TestSupport/FuzzMachine.h>

#include <cstring>
#include <vector>

extern "C" {
#include <lha_decoder.h>
}

#include "Compress.h"

namespace {

struct Stream {
  const UINT8 *Data;
  size_t Size;
  size_t Used;
};

size_t ReadStream(void *Buffer, size_t Length, void *Context) {
  Stream &S = *static_cast<Stream *>(Context);
  size_t Count = S.Size - S.Used < Length ? S.Size - S.Used : Length;
  if (Count != 0) std::memcpy(Buffer, S.Data + S.Used, Count);
  S.Used += Count;
  return Count;
}

// The encoder needs nothing but pool: boot services with pool over malloc, no machine.
EFI_BOOT_SERVICES mPoolOnly;

void StartMachine() {
  testbed::test::UseMallocPool(&mPoolOnly);
  gBS = &mPoolOnly;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  using testbed::test::FuzzCheck;
  StartMachine();
  std::vector<UINT8> Input(Data, Data + Size);
  UINT64 Needed = 0;
  FuzzCheck(UefiCompress(Input.data(), Input.size(), nullptr, &Needed) == EFI_BUFFER_TOO_SMALL);
  FuzzCheck(Needed >= 9);  // the header and the closing 0 byte at least
  std::vector<UINT8> Out(Needed);  // exactly the measured size: any write past it is an overrun
  UINT64 Given = Needed;
  FuzzCheck(UefiCompress(Input.data(), Input.size(), Out.data(), &Given) == EFI_SUCCESS && Given == Needed);
  Stream S = {Out.data() + 8, Out.size() - 8, 0};
  LHADecoder *Decoder = lha_decoder_new(lha_decoder_for_name(const_cast<char *>("-lh5-")), ReadStream, &S, Size);
  std::vector<UINT8> Back(Size + 1);
  size_t Done = 0;
  for (size_t Count; Done < Back.size() && (Count = lha_decoder_read(Decoder, Back.data() + Done, Back.size() - Done)) > 0;) {
    Done += Count;
  }
  lha_decoder_free(Decoder);
  FuzzCheck(Done == Size && std::memcmp(Back.data(), Data, Size) == 0);
  return 0;
}

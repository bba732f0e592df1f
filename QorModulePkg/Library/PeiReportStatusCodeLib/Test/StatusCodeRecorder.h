// What a status-code sink received, for the reporting libraries' tests: the five values and a
// copy of the data record. Host code.
#pragma once

#include <Uefi.h>
#include <Pi/PiStatusCode.h>

#include <cstring>
#include <vector>

namespace statustest {

struct Report {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  const EFI_GUID *CallerId;
  bool HasData;
  EFI_STATUS_CODE_DATA Header;
  std::vector<UINT8> Data;
};

inline std::vector<Report> &Reports() {
  static std::vector<Report> Received;
  return Received;
}

inline void Record(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                   const EFI_STATUS_CODE_DATA *Data) {
  Report R = {Type, Value, Instance, CallerId, Data != nullptr, {}, {}};
  if (Data != nullptr) {
    std::memcpy(&R.Header, Data, sizeof(R.Header));
    const UINT8 *Bytes = (const UINT8 *) Data + Data->HeaderSize;
    R.Data.assign(Bytes, Bytes + Data->Size);
  }
  Reports().push_back(R);
}

inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// Kinds in the low byte; the high bits (severity) never change the decision.
struct KindCase {
  EFI_STATUS_CODE_TYPE Type;
  bool ForwardedWithFullMask;
};
inline const KindCase kKindCases[] = {
    {0x00000000, false}, {EFI_PROGRESS_CODE, true}, {EFI_ERROR_CODE | EFI_ERROR_MAJOR, true},
    {EFI_DEBUG_CODE, true}, {0x00000004, false}, {0x80000100, false}, {0xFF000002, true},
};

}  // namespace statustest

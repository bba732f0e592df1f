// The recording platform hook of oldsink's tests.
#pragma once

#include <PiPei.h>

#include <functional>
#include <vector>

struct HookReport {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  const EFI_GUID *CallerId;
  const EFI_STATUS_CODE_DATA *Data;
};

struct HookRecord {
  int Initialised = 0;
  std::vector<HookReport> Reports;
  std::function<void()> OnReport;  // runs inside the hook's report
};
extern HookRecord gHook;

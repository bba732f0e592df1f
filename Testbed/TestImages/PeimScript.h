// What TestbedPeimImage reads and leaves: the script in a raw section of its own file (the first
// that starts with the script's signature),
// and the GUID HOBs with which it records each run and each notification it receives. Shared by
// the image (freestanding) and the host tests that write scripts and read the records.
#pragma once

#include <PiPei.h>

// The script: this header, then Count steps.
#define TESTBED_PEIM_SCRIPT_SIGNATURE SIGNATURE_32 ('T', 'P', 'S', 'c')
#define TESTBED_PEIM_MAX_STEPS 8

typedef struct {
  UINT32 Signature;
  UINT32 Count;  // at most TESTBED_PEIM_MAX_STEPS
} TESTBED_PEIM_SCRIPT_HEADER;

typedef enum : UINT32 {
  TestbedPeimInstallPpi = 1,      // Guid; the interface is a UINT64 holding Value
  TestbedPeimNotifyPpi = 2,       // Guid; Value: the descriptor's kind (callback 0x20 or dispatch 0x40)
  TestbedPeimRegisterForShadow = 3,
  TestbedPeimInstallMemory = 4,   // Value: base, Length: length
  TestbedPeimAnnounceVolume = 5,  // a volume-information PPI: Guid the format, Value the base, Length the size
  TestbedPeimReportStatusCode = 6,  // Value: type, Length: value
  TestbedPeimBuildCpuHob = 7,     // Value: memory-space bits, Length: I/O-space bits (as a platform module does)
} TESTBED_PEIM_OPERATION;

typedef struct {
  TESTBED_PEIM_OPERATION Operation;
  UINT32 Pass;  // 0: every run; n: only the module's n-th run (2: the run from memory after shadowing)
  EFI_GUID Guid;
  UINT64 Value;
  UINT64 Length;
} TESTBED_PEIM_STEP;
static_assert(sizeof(TESTBED_PEIM_STEP) == 40, "script step layout");

// One record per run: GUID HOB TESTBED_PEIM_RUN_GUID with this data.
#define TESTBED_PEIM_RUN_GUID \
  { 0x3f6e2b91, 0x0c4d, 0x4a7e, { 0x9b, 0x58, 0x21, 0xd7, 0x6a, 0x0e, 0xc3, 0x4f } }
typedef struct {
  UINT64 EntryAddress;  // of the entry that ran
  UINT64 FileHandle;
  UINT32 Pass;          // 1 for the first run of this file, 2 for the next
  UINT8 FromMemory;     // the entry lay outside the module's file: a copy in memory ran
  UINT8 Reserved[3];
  UINT32 StepsRun;
  UINT32 Reserved2;
  UINT64 Status[TESTBED_PEIM_MAX_STEPS];  // of each step run, in order
} TESTBED_PEIM_RUN_RECORD;
static_assert(sizeof(TESTBED_PEIM_RUN_RECORD) == 96, "run record layout");

// One record per notification the module's notify function receives.
#define TESTBED_PEIM_NOTIFY_GUID \
  { 0x8a1c5e07, 0x46f2, 0x4b39, { 0xa0, 0x6d, 0x7e, 0x12, 0x95, 0xcb, 0x38, 0xf4 } }
typedef struct {
  EFI_GUID Guid;          // the PPI's
  UINT64 Flags;           // the notify descriptor's
  UINT64 NotifyAddress;   // of the notify function that ran
  UINT64 Value;           // what the PPI's interface held
} TESTBED_PEIM_NOTIFY_RECORD;
static_assert(sizeof(TESTBED_PEIM_NOTIFY_RECORD) == 40, "notify record layout");

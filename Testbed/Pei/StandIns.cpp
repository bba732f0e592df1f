// Small stand-ins for the foundation's and the modules' tests: a security PPI that accepts,
// refuses or defers each file by name, a decompress PPI for sections that are not compressed
// (type 0), and the platform's S3 resume and recovery-module PPIs, which count their calls and
// answer as told.
#include <Ppi/Decompress.h>
#include <Ppi/RecoveryModule.h>
#include <Ppi/S3Resume2.h>
#include <Ppi/Security2.h>

#include <cstring>
#include <deque>

#include "PeiInternal.h"

namespace testbed::pei {
namespace {

// std::map needs a strict order and EFI_GUID has none of its own. Comparing the raw bytes gives
// one in which two GUIDs are equivalent exactly when all 16 bytes match; the order itself carries
// no meaning.
struct GuidLess {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const { return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0; }
};

// Keyed by the FFS file name GUID. The map is built on first use and outlives a run, so verdicts
// hold until ClearSecurityVerdicts.
std::map<EFI_GUID, SecurityVerdict, GuidLess> &Verdicts() {
  static std::map<EFI_GUID, SecurityVerdict, GuidLess> Instance;
  return Instance;
}

// Decides by the name in the file's FFS header alone; the authentication status and the volume
// handle play no part.
EFI_STATUS EFIAPI AuthenticationState(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_SECURITY2_PPI *This,
                                      UINT32 AuthenticationStatus, EFI_PEI_FV_HANDLE FvHandle,
                                      EFI_PEI_FILE_HANDLE FileHandle, BOOLEAN *DeferExecution) {
  if (FileHandle == nullptr || DeferExecution == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *DeferExecution = FALSE;
  auto It = Verdicts().find(static_cast<const EFI_FFS_FILE_HEADER *>(FileHandle)->Name);
  // A file without a verdict is accepted, so a test names just the files it wants refused or
  // deferred.
  if (It == Verdicts().end() || It->second == SecurityVerdict::Accept) {
    return EFI_SUCCESS;
  }
  // Deferral is a success with the flag set, while refusal is an error status with the flag left
  // FALSE.
  if (It->second == SecurityVerdict::Defer) {
    *DeferExecution = TRUE;
    return EFI_SUCCESS;
  }
  return EFI_SECURITY_VIOLATION;
}

// Decoded sections stay until the process ends, as pages given out in the early phase do.
std::deque<std::vector<uint8_t>> &Outputs() {
  // A deque does not relocate its elements when it grows at the end, so buffers already handed out
  // stay valid as more sections are decoded.
  static std::deque<std::vector<uint8_t>> Instance;
  return Instance;
}

EFI_STATUS EFIAPI Decompress(CONST EFI_PEI_DECOMPRESS_PPI *This, CONST EFI_COMPRESSION_SECTION *Section,
                             VOID **OutputBuffer, UINTN *OutputSize) {
  if (Section == nullptr || OutputBuffer == nullptr || OutputSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Section->CompressionType != EFI_NOT_COMPRESSED) {
    return EFI_UNSUPPORTED;
  }
  const uint64_t Size = SECTION_SIZE(&Section->CommonHeader);
  // The extended header form is refused because the payload offset below assumes the short header.
  // The minimum-size test must precede the subtraction, which is unsigned and would wrap. With the
  // packed 9-byte header, a section of size 25 must state an UncompressedLength of 16.
  if (IS_SECTION2(&Section->CommonHeader) || Size < sizeof(EFI_COMPRESSION_SECTION) ||
      Size - sizeof(EFI_COMPRESSION_SECTION) != Section->UncompressedLength) {
    return EFI_VOLUME_CORRUPTED;
  }
  // An empty payload passes too: the caller then gets success, size 0 and a pointer that may be
  // null.
  const auto *Data = reinterpret_cast<const uint8_t *>(Section) + sizeof(EFI_COMPRESSION_SECTION);
  // Heap storage, aligned as the allocator aligns, for the sections inside.
  Outputs().emplace_back(Data, Data + Section->UncompressedLength);
  *OutputBuffer = Outputs().back().data();
  *OutputSize = Section->UncompressedLength;
  return EFI_SUCCESS;
}

const EFI_PEI_SECURITY2_PPI mSecurity = {AuthenticationState};
const EFI_PEI_DECOMPRESS_PPI mDecompress = {Decompress};
// This descriptor and the next carry no terminate flag, so they cannot stand alone as a list.
// BuildSecPpiList copies such extras and flags the last entry itself.
const EFI_PEI_PPI_DESCRIPTOR mSecurityDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiSecurity2PpiGuid,
                                                    const_cast<EFI_PEI_SECURITY2_PPI *>(&mSecurity)};
const EFI_PEI_PPI_DESCRIPTOR mDecompressDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiDecompressPpiGuid,
                                                      const_cast<EFI_PEI_DECOMPRESS_PPI *>(&mDecompress)};

// ---- The platform's S3 resume and recovery-module PPIs ----
struct PlatformStandIns {
  EFI_STATUS S3Answer = EFI_SUCCESS, RecoveryAnswer = EFI_SUCCESS;
  unsigned S3Calls = 0, RecoveryCalls = 0;
};
// Shared by the two PPIs below and the setters and counters at the end of the file.
PlatformStandIns &Platform() {
  static PlatformStandIns Instance;
  return Instance;
}

// DxeIplEntry puts this answer into the run's end text: EFI_ABORTED reads "S3 resume returned
// 0x8000000000000015".
EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *This) {
  Platform().S3Calls++;
  return Platform().S3Answer;
}
EFI_STATUS EFIAPI LoadRecoveryCapsule(EFI_PEI_SERVICES **PeiServices, EFI_PEI_RECOVERY_MODULE_PPI *This) {
  Platform().RecoveryCalls++;
  return Platform().RecoveryAnswer;
}
EFI_PEI_S3_RESUME2_PPI mS3Resume = {S3RestoreConfig2};
EFI_PEI_RECOVERY_MODULE_PPI mRecovery = {LoadRecoveryCapsule};
// Flagged as terminated, so each of these two is a complete one-entry list. BuildSecPpiList clears
// the flag in its copy unless the entry comes last.
const EFI_PEI_PPI_DESCRIPTOR mS3ResumeDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                    &gEfiPeiS3Resume2PpiGuid, &mS3Resume};
const EFI_PEI_PPI_DESCRIPTOR mRecoveryDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                    &gEfiPeiRecoveryModulePpiGuid, &mRecovery};

}  // namespace

// A second verdict for the same file replaces the first.
void SetSecurityVerdict(const EFI_GUID &FileName, SecurityVerdict Verdict) { Verdicts()[FileName] = Verdict; }
void ClearSecurityVerdicts() { Verdicts().clear(); }
const EFI_PEI_PPI_DESCRIPTOR *SecurityDescriptor() { return &mSecurityDescriptor; }
const EFI_PEI_PPI_DESCRIPTOR *DecompressDescriptor() { return &mDecompressDescriptor; }

// Changes the answer for later calls and leaves the call count as it is.
void SetS3ResumeAnswer(EFI_STATUS Status) { Platform().S3Answer = Status; }
void SetRecoveryAnswer(EFI_STATUS Status) { Platform().RecoveryAnswer = Status; }
unsigned S3ResumeCalls() { return Platform().S3Calls; }
unsigned RecoveryCalls() { return Platform().RecoveryCalls; }
// Assigning a fresh value restores both EFI_SUCCESS answers and zeroes both counts, which
// otherwise carry over from run to run.
void ClearPlatformStandIns() { Platform() = PlatformStandIns{}; }
const EFI_PEI_PPI_DESCRIPTOR *S3ResumeDescriptor() { return &mS3ResumeDescriptor; }
const EFI_PEI_PPI_DESCRIPTOR *RecoveryModuleDescriptor() { return &mRecoveryDescriptor; }

}  // namespace testbed::pei

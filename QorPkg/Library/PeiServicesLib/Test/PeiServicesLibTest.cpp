// The PEI service wrappers, the firmware-volume information PPI installers and the publication
// of permanent memory, over the fake services table.
#include <gtest/gtest.h>

#include <cstring>

#include <PiPei.h>
#include <Guid/FirmwareFileSystem2.h>
#include <Pi/PiFirmwareVolume.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Ppi/FirmwareVolumeInfo2.h>
#include <Library/PeiResourcePublicationLib.h>
#include <Library/PeiServicesLib.h>
#include <Testbed/Devices.h>

#include "FakePeiServices.h"

namespace {

namespace dev = testbed::devices;

// EFI_GUID is 16 bytes without padding, so comparing the raw bytes is the same as comparing the
// fields.
bool SameGuid(const EFI_GUID *A, const EFI_GUID *B) { return std::memcmp(A, B, sizeof(EFI_GUID)) == 0; }

// What the recording slots saw last.
struct Seen {
  // Null after a service whose signature has no table parameter, as with RecordGetFileInfo and
  // RecordShadow.
  CONST EFI_PEI_SERVICES **Services;
  // An instance, a type, or both folded into one number, depending on the recorder.
  UINTN Number;
  // RecordFindVolume saves the address of the caller's output variable here; the other recorders
  // save the handle passed in.
  VOID *Pointer;
};
// Each recorded call overwrites this, so a check has to come before the next call that records.
Seen gSeen;

// The six recorders return six different statuses, so a wrapper that goes through the wrong slot
// or replaces the status shows up in the return value alone.
EFI_STATUS EFIAPI RecordFindVolume(CONST EFI_PEI_SERVICES **Services, UINTN Instance, EFI_PEI_FV_HANDLE *Handle) {
  gSeen = {Services, Instance, Handle};
  return EFI_NOT_FOUND;
}
// Keeps the volume handle that was passed in; the output pointer File is neither written nor
// recorded.
EFI_STATUS EFIAPI RecordFindFile(CONST EFI_PEI_SERVICES **Services, EFI_FV_FILETYPE Type, CONST EFI_PEI_FV_HANDLE Fv,
                                 EFI_PEI_FILE_HANDLE *File) {
  gSeen = {Services, Type, Fv};
  return EFI_VOLUME_CORRUPTED;
}
EFI_STATUS EFIAPI RecordFindSection(CONST EFI_PEI_SERVICES **Services, EFI_SECTION_TYPE Type, EFI_PEI_FILE_HANDLE File,
                                    VOID **Data) {
  gSeen = {Services, Type, File};
  return EFI_ABORTED;
}
// Folds type and instance into one number so that a single comparison covers both. The two stay
// apart as long as Instance is below 100.
EFI_STATUS EFIAPI RecordFindSection3(CONST EFI_PEI_SERVICES **Services, EFI_SECTION_TYPE Type, UINTN Instance,
                                     EFI_PEI_FILE_HANDLE File, VOID **Data, UINT32 *Authentication) {
  gSeen = {Services, Type * 100 + Instance, File};
  return EFI_NO_MEDIA;
}
// The status is a warning, not an error: the high bit is clear, so a wrapper that forwards only
// errors would lose it.
EFI_STATUS EFIAPI RecordGetFileInfo(EFI_PEI_FILE_HANDLE File, EFI_FV_FILE_INFO *Info) {
  gSeen = {nullptr, 0, File};
  return EFI_WARN_BUFFER_TOO_SMALL;
}
// The 1 tells this record from RecordGetFileInfo's 0, since both keep a file handle and no table.
EFI_STATUS EFIAPI RecordShadow(EFI_PEI_FILE_HANDLE File) {
  gSeen = {nullptr, 1, File};
  return EFI_ALREADY_STARTED;
}

// Overwrites slots of the fake's own writable table, so the wrappers reach the recorders through
// the table pointer they look up themselves. The services left alone are then exercised with the
// fake's behaviour.
TEST(PeiServicesWrappers, PassTheTableAndTheArgumentsAndReturnTheServiceStatus) {
  peitest::FakePeiServices Fake;
  EFI_PEI_SERVICES &Table = Fake.Table();
  Table.FfsFindNextVolume = RecordFindVolume;
  Table.FfsFindNextFile = RecordFindFile;
  Table.FfsFindSectionData = RecordFindSection;
  Table.FindSectionData3 = RecordFindSection3;
  Table.FfsGetFileInfo = RecordGetFileInfo;
  Table.RegisterForShadow = RecordShadow;
  // Any recognisable non-null address will do, because the recorders store handles without
  // dereferencing them.
  VOID *Handle = &Fake;

  EFI_PEI_FV_HANDLE Volume = nullptr;
  EXPECT_EQ(PeiServicesFfsFindNextVolume(3, &Volume), EFI_NOT_FOUND);
  // The service must receive the address of the table pointer, not the table's own address.
  EXPECT_EQ(gSeen.Services, Fake.TablePointer());
  EXPECT_EQ(gSeen.Number, 3u);
  EXPECT_EQ(gSeen.Pointer, &Volume);
  EFI_PEI_FILE_HANDLE File = nullptr;
  EXPECT_EQ(PeiServicesFfsFindNextFile(EFI_FV_FILETYPE_PEIM, Handle, &File), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(gSeen.Number, (UINTN) EFI_FV_FILETYPE_PEIM);
  EXPECT_EQ(gSeen.Pointer, Handle);
  VOID *Data = nullptr;
  EXPECT_EQ(PeiServicesFfsFindSectionData(EFI_SECTION_RAW, Handle, &Data), EFI_ABORTED);
  EXPECT_EQ(gSeen.Number, (UINTN) EFI_SECTION_RAW);
  UINT32 Authentication = 0;
  EXPECT_EQ(PeiServicesFfsFindSectionData3(EFI_SECTION_RAW, 2, Handle, &Data, &Authentication), EFI_NO_MEDIA);
  // EFI_SECTION_RAW is 0x19, that is 25, so type and instance 2 together give 25 * 100 + 2 = 2502.
  EXPECT_EQ(gSeen.Number, EFI_SECTION_RAW * 100u + 2);
  EFI_FV_FILE_INFO Info;
  EXPECT_EQ(PeiServicesFfsGetFileInfo(Handle, &Info), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(gSeen.Pointer, Handle);
  EXPECT_EQ(PeiServicesRegisterForShadow(Handle), EFI_ALREADY_STARTED);

  // The fake's own services behind the other wrappers.
  EXPECT_EQ(PeiServicesSetBootMode(BOOT_ON_S3_RESUME), EFI_SUCCESS);
  // The mode is read from the handoff HOB at the start of the arena, which checks the stored
  // effect without relying on the matching getter.
  EXPECT_EQ(Fake.Handoff()->BootMode, (EFI_BOOT_MODE) BOOT_ON_S3_RESUME);
  VOID *HobList = nullptr;
  EXPECT_EQ(PeiServicesGetHobList(&HobList), EFI_SUCCESS);
  EXPECT_EQ(HobList, Fake.ArenaBase());
  EXPECT_EQ(PeiServicesGetHobList(nullptr), EFI_INVALID_PARAMETER);
  VOID *Hob = nullptr;
  // HOB lengths are multiples of 8 held in 16 bits. 0xFFF9 rounds up to 0x10000, which no longer
  // fits.
  EXPECT_EQ(PeiServicesCreateHob(EFI_HOB_TYPE_CPU, 0xFFF9, &Hob), EFI_INVALID_PARAMETER);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  // Conventional memory means free memory, so it is refused as the type of an allocation.
  EXPECT_EQ(PeiServicesAllocatePages(EfiConventionalMemory, 1, &Pages), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiServicesAllocatePages(EfiBootServicesData, 2, &Pages), EFI_SUCCESS);
#if !QOR_RELEASE_OLDER
  EXPECT_EQ(PeiServicesFreePages(Pages, 2), EFI_SUCCESS);
  // The first call already released the range, so the same address and count no longer match an
  // allocation.
  EXPECT_EQ(PeiServicesFreePages(Pages, 2), EFI_NOT_FOUND);
#endif
  VOID *Pool = nullptr;
  // Pool lives in a HOB behind an 8-byte header: 0xFFF1 + 8 = 0xFFF9, which rounds up past the
  // 16-bit length just as above. The 24 bytes below need only 32.
  EXPECT_EQ(PeiServicesAllocatePool(0xFFF1, &Pool), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PeiServicesAllocatePool(24, &Pool), EFI_SUCCESS);

  static EFI_GUID Guid = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The fake's database holds descriptor pointers, not copies, so descriptors and GUID must
  // outlive their use there. The interface pointer is the descriptor's own address, which lets a
  // lookup show which descriptor it found.
  static EFI_PEI_PPI_DESCRIPTOR First = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guid,
                                         &First};
  static EFI_PEI_PPI_DESCRIPTOR Second = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guid,
                                          &Second};
  EXPECT_EQ(PeiServicesInstallPpi(&First), EFI_SUCCESS);
  VOID *Found = nullptr;
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  EXPECT_EQ(PeiServicesLocatePpi(&Guid, 0, &Descriptor, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &First);
  // Instances count from 0, so with one PPI installed under this GUID, instance 1 does not exist.
  EXPECT_EQ(PeiServicesLocatePpi(&Guid, 1, nullptr, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(PeiServicesReInstallPpi(&First, &Second), EFI_SUCCESS);
  // First left the database when Second replaced it, so there is nothing left to replace.
  EXPECT_EQ(PeiServicesReInstallPpi(&First, &Second), EFI_NOT_FOUND);
  EXPECT_EQ(PeiServicesLocatePpi(&Guid, 0, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Second);
  // The callback is null, so the test checks only that the descriptor is recorded; nothing may
  // call through it.
  static EFI_PEI_NOTIFY_DESCRIPTOR Notify = {
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guid, nullptr};
  EXPECT_EQ(PeiServicesNotifyPpi(&Notify), EFI_SUCCESS);
  EXPECT_EQ(Fake.Notifies.size(), 1u);
}

// A volume header that names its file system.
struct Volume {
  // Everything but the file-system GUID stays zero. The alignment matches the 8 bytes that
  // firmware volume headers call for.
  alignas(8) EFI_FIRMWARE_VOLUME_HEADER Header = {};
  explicit Volume(const EFI_GUID &FileSystem) { Header.FileSystemGuid = FileSystem; }
};

// Installs one record of each version, then reads both back from the fake's database in the order
// of installation.
TEST(PeiServicesFvInfo, RecordsOfBothVersionsCarryTheVolumeAndCopiesOfTheNames) {
  peitest::FakePeiServices Fake;
  Volume Fv(gEfiFirmwareFileSystem2Guid);
  EFI_GUID ParentFv = {0xAAAA, 1, 2, {3}};
  EFI_GUID ParentFile = {0xBBBB, 1, 2, {3}};
  // With a null format the record is expected to name file system 2, and the header has to carry
  // that same GUID. The second call names the format explicitly and leaves out the parents.
  PeiServicesInstallFvInfoPpi(nullptr, &Fv.Header, 0x1000, &ParentFv, &ParentFile);
  PeiServicesInstallFvInfo2Ppi(&gEfiFirmwareFileSystem2Guid, &Fv.Header, 0x2000, nullptr, nullptr, 0x55);
  ASSERT_EQ(Fake.Ppis.size(), 2u);

  const EFI_PEI_PPI_DESCRIPTOR *First = Fake.Ppis[0];
  // 0x80000000 ends the descriptor list and 0x10 marks a PPI, so each record is a list of one.
  EXPECT_EQ(First->Flags, 0x80000010u);
  EXPECT_TRUE(SameGuid(First->Guid, &gEfiPeiFirmwareVolumeInfoPpiGuid));
  auto *V1 = (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *) First->Ppi;
  EXPECT_TRUE(SameGuid(&V1->FvFormat, &gEfiFirmwareFileSystem2Guid));
  // The volume itself is not copied: the record points at the caller's header, which must stay in
  // place.
  EXPECT_EQ(V1->FvInfo, &Fv.Header);
  EXPECT_EQ(V1->FvInfoSize, 0x1000u);
  ASSERT_NE(V1->ParentFvName, nullptr);
  // A different address with equal contents proves a copy, so the caller's GUIDs may go out of
  // scope after the call.
  EXPECT_NE(V1->ParentFvName, &ParentFv);
  EXPECT_TRUE(SameGuid(V1->ParentFvName, &ParentFv));
  EXPECT_TRUE(SameGuid(V1->ParentFileName, &ParentFile));

  const EFI_PEI_PPI_DESCRIPTOR *Second = Fake.Ppis[1];
  EXPECT_EQ(Second->Flags, 0x80000010u);
  EXPECT_TRUE(SameGuid(Second->Guid, &gEfiPeiFirmwareVolumeInfo2PpiGuid));
  auto *V2 = (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI *) Second->Ppi;
  EXPECT_EQ(V2->FvInfoSize, 0x2000u);
  // Null parent names stay null, which is how a volume without a parent is told apart.
  EXPECT_EQ(V2->ParentFvName, nullptr);
  EXPECT_EQ(V2->ParentFileName, nullptr);
  EXPECT_EQ(V2->AuthenticationStatus, 0x55u);
}

// The range runs from 0x1000000 up to 0x8000000, and must arrive as one entry with base and length
// unchanged.
TEST(PeiResourcePublication, InstallsTheRangeAsPermanentMemory) {
  peitest::FakePeiServices Fake;
  EXPECT_EQ(PublishPeiMemoryRange(0x1000000, 0x7000000), EFI_SUCCESS);
  ASSERT_EQ(Fake.InstalledMemoryRanges.size(), 1u);
  EXPECT_EQ(Fake.InstalledMemoryRanges[0].Base, 0x1000000u);
  EXPECT_EQ(Fake.InstalledMemoryRanges[0].Length, 0x7000000u);
}

#if !QOR_RELEASE_OLDER
// Without a format GUID only file system 2 is accepted. The catcher has to exist before the call
// so that the assertion is counted and its text kept.
TEST(PeiServicesFvInfo, AVolumeOfAnotherFormatWithoutAFormatGuidIsAnAssertionFailure) {
  peitest::FakePeiServices Fake;
  EFI_GUID Other = {0x12345678, 0, 0, {0}};
  Volume Fv(Other);
  dev::AssertionCatcher Catcher;
  PeiServicesInstallFvInfoPpi(nullptr, &Fv.Header, 0x1000, nullptr, nullptr);
  ASSERT_EQ(Catcher.Count(), 1u);
  EXPECT_NE(Catcher.Texts()[0].find("gEfiFirmwareFileSystem2Guid"), std::string::npos);
}

TEST(PeiResourcePublication, AnEmptyOrWrappingRangeIsAnAssertionFailure) {
  peitest::FakePeiServices Fake;
  dev::AssertionCatcher Catcher;
  PublishPeiMemoryRange(0x1000000, 0);
  // 0xFFFFFFFFFFFFF000 + 0x2000 wraps round to 0x1000, so the end would lie below the start.
  PublishPeiMemoryRange(0xFFFFFFFFFFFFF000ull, 0x2000);
  // One assertion for each call: the empty range first, the wrapping one second.
  ASSERT_EQ(Catcher.Count(), 2u);
  EXPECT_NE(Catcher.Texts()[0].find("MemoryLength > 0"), std::string::npos);
}
#endif

}  // namespace

// The real status-code modules of each release on the testbed, run in place read-only and
// entered with the foundation's services: signalhub and reportsink (current release), oldsink
// (older release). Codes reported through the services table land in the memory log; the serial
// switch is off in both builds.
#include <gtest/gtest.h>

#include <string>

#include <Guid/MemoryStatusCodeRecord.h>
#include <Testbed/Devices.h>
#include <Testbed/Machine.h>

#include "ModuleImage.h"
#include "FoundationServices.h"

namespace {

namespace dev = testbed::devices;

class StatusCodeImages : public FoundationModule {
 protected:
  static std::string Release() { return STATUS_CODE_RELEASE; }
  static std::string Image(const std::string &Name) {
    return (Release() == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR) + std::string("/") + Name;
  }
};

TEST_F(StatusCodeImages, TheModulesOfTheReleaseLogEveryCode) {
  std::vector<ModuleImage> Modules;
  for (const char *Name : Release() == "older" ? std::vector<const char *>{"oldsink.efi"}
                                               : std::vector<const char *>{"signalhub.efi", "reportsink.efi"}) {
    Modules.push_back(LoadModuleImage(Image(Name)));
    ASSERT_NE(Modules.back().Entry, nullptr) << Name;
  }
  dev::ClearDebugPortText();
  dev::ClearSerialText();
  for (const ModuleImage &M : Modules) {
    ASSERT_EQ(M.Entry(nullptr, Services()), EFI_SUCCESS) << dev::DebugPortText();
  }
  EXPECT_EQ(dev::DebugPortText().find("ASSERT"), std::string::npos) << dev::DebugPortText();

  // The status-code PPI is the image's own.
  EFI_PEI_STATUS_CODE_PPI *Ppi = nullptr;
  ASSERT_EQ(PeiServicesLocatePpi(&gEfiPeiStatusCodePpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Ppi)), EFI_SUCCESS);
  uint64_t Handler = reinterpret_cast<uint64_t>(Ppi->ReportStatusCode);
  const ModuleImage &Owner = Modules.front();
  EXPECT_TRUE(Handler >= Owner.Base && Handler < Owner.Base + Owner.Size);

  const UINT32 Codes[] = {0x03020000, 0x03020002, 0x03020003};
  for (UINT32 Code : Codes) {
    ASSERT_EQ((*Services())->ReportStatusCode(Services(), EFI_PROGRESS_CODE, Code, 0, nullptr, nullptr), EFI_SUCCESS);
  }
  ASSERT_EQ(GuidHobs(gMemoryStatusCodeRecordGuid).size(), 1u);
  auto *Header = static_cast<MEMORY_STATUSCODE_PACKET_HEADER *>(GET_GUID_HOB_DATA(GuidHobs(gMemoryStatusCodeRecordGuid)[0]));
  EXPECT_EQ(Header->MaxRecordsNumber, 85u);
  ASSERT_EQ(Header->RecordIndex, 3u);
  auto *Records = reinterpret_cast<MEMORY_STATUSCODE_RECORD *>(Header + 1);
  for (int Index = 0; Index < 3; Index++) {
    EXPECT_EQ(Records[Index].CodeType, EFI_PROGRESS_CODE);
    EXPECT_EQ(Records[Index].Value, Codes[Index]);
  }
  EXPECT_EQ(dev::SerialText(), "");
}

}  // namespace

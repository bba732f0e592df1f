// GUID values against their registry form, and the bit-field records whose layout the compiler
// decides (IFR opcode header, HII package header): a typo in a GUID or a swapped bit field
// compiles and passes every size assertion, so they are checked here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <Guid/Apriori.h>
#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FirmwareFileSystem2.h>
#include <Guid/FirmwareFileSystem3.h>
#include <Guid/GlobalVariable.h>
#include <Guid/HiiPlatformSetupFormset.h>
#include <Guid/HobList.h>
#include <Guid/MemoryTypeInformation.h>
#include <Guid/QorModuleHii.h>
#include <Pi/PiHob.h>
#include <Pi/PiStatusCode.h>
#include <Ppi/Decompress.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Ppi/FirmwareVolumeInfo2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadFile2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/RamDisk.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellDynamicCommand.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/VariableLock.h>
#include <Protocol/StatusCode.h>
#include <Uefi/UefiInternalFormRepresentation.h>

namespace {

// Checks facts about the type headers that a successful compile does not prove. GuidText renders a
// GUID in registry form, and the first test compares that text with a table of expected strings.
// The remaining tests overlay or copy raw bytes onto IFR and HII records and read them back
// through the fields; one also writes fields and inspects the bytes. Together they tie the
// bit-field and packed layouts to the byte streams that other code builds and parses.
std::string GuidText(const EFI_GUID &Guid) {
  // The text takes 36 characters and a terminator, 37 bytes in all, so it is not truncated.
  char Text[40];
  // Data1 to Data3 are printed as integers, not in memory order, which is little-endian. Data4 is
  // printed byte by byte, with the hyphen after its second byte.
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// Name only labels a failure. Text must use uppercase hex digits, because GuidText prints
// uppercase and the comparison is exact.
struct GuidCase {
  const char *Name;
  const EFI_GUID *Guid;
  const char *Text;
};

// The identifiers other firmware and the operating system know these interfaces by.
const GuidCase kGuids[] = {
    {"loaded image", &gEfiLoadedImageProtocolGuid, "5B1B31A1-9562-11D2-8E3F-00A0C969723B"},
    {"firmware volume 2", &gEfiFirmwareVolume2ProtocolGuid, "220E73B6-6BDB-4413-8405-B974B108619A"},
    {"simple file system", &gEfiSimpleFileSystemProtocolGuid, "964E5B22-6459-11D2-8E39-00A0C969723B"},
    {"load file 2", &gEfiLoadFile2ProtocolGuid, "4006C0C1-FCB3-403E-996D-4A6C8724E06D"},
    {"load file", &gEfiLoadFileProtocolGuid, "56EC3091-954C-11D2-8E3F-00A0C969723B"},
    {"file information", &gEfiFileInfoGuid, "09576E92-6D3F-11D2-8E39-00A0C969723B"},
    {"file system information", &gEfiFileSystemInfoGuid, "09576E93-6D3F-11D2-8E39-00A0C969723B"},
    {"device path", &gEfiDevicePathProtocolGuid, "09576E91-6D3F-11D2-8E39-00A0C969723B"},
    {"global variable", &gEfiGlobalVariableGuid, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
    {"HOB list", &gEfiHobListGuid, "7739F24C-93D7-11D4-9A3A-0090273FC14D"},
    {"memory type information", &gEfiMemoryTypeInformationGuid, "4C19049F-4137-4DD3-9C10-8B97A83FFDFA"},
    {"stack allocation", &gEfiHobMemoryAllocStackGuid, "4ED4BF27-4092-42E9-807D-527B1D00C9BD"},
    {"module allocation", &gEfiHobMemoryAllocModuleGuid, "F8E21975-0899-4F58-A4BE-5525A9C6D77A"},
    {"status code specific data", &gEfiStatusCodeSpecificDataGuid, "335984BD-E805-409A-B8F8-D27ECE5FF7A6"},
    {"firmware file system 2", &gEfiFirmwareFileSystem2Guid, "8C8CE578-8A3D-4F1C-9935-896185C32DD3"},
    {"firmware file system 3", &gEfiFirmwareFileSystem3Guid, "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"},
    {"early apriori file", &gPeiAprioriFileNameGuid, "1B45CC0A-156A-428A-AF62-49864DA0E6E6"},
    {"volume information", &gEfiPeiFirmwareVolumeInfoPpiGuid, "49EDB1C1-BF21-4761-BB12-EB0031AABB39"},
    {"volume information 2", &gEfiPeiFirmwareVolumeInfo2PpiGuid, "EA7CA24B-DED5-4DAD-A389-BF827E8F9B38"},
    {"DXE IPL", &gEfiDxeIplPpiGuid, "0AE8CE5D-E448-4437-A8D7-EBF5F194F731"},
    {"decompress PPI", &gEfiPeiDecompressPpiGuid, "1A36E4E7-FAB6-476A-8E75-695A0576FDD7"},
    {"platform setup form set", &gEfiHiiPlatformSetupFormsetGuid, "93039971-8545-4B04-B45E-32EB8326040E"},
    {"shell", &gEfiShellProtocolGuid, "6302D008-7F9B-4F30-87AC-60C9FEF5DA4E"},
    {"shell parameters", &gEfiShellParametersProtocolGuid, "752F3136-4E16-4FDC-A22A-E5F46812F4CA"},
    {"shell dynamic command", &gEfiShellDynamicCommandProtocolGuid, "3C7200E9-005F-4EA4-87DE-A3DFAC8A27C3"},
    {"IFR extension", &gIfrExtensionGuid, "0F0B1735-87A0-4193-B266-538C38AF48CE"},
    {"variable lock", &gVariableLockProtocolGuid, "CD3D0A05-9E24-437C-A891-1EE053DB7638"},
    {"RAM disk", &gEfiRamDiskProtocolGuid, "AB38A0DF-6873-44A9-87E6-D4EB56148449"},
    {"status code protocol", &gEfiStatusCodeRuntimeProtocolGuid, "D2B2B828-0826-48A7-B3DF-983C006024F0"},
};

TEST(TypeHeaders, GuidsMatchTheirRegisteredText) {
  for (const GuidCase &Case : kGuids) {
    // A non-fatal check, so one run reports every wrong GUID instead of stopping at the first.
    EXPECT_EQ(GuidText(*Case.Guid), Case.Text) << Case.Name;
  }
}

TEST(TypeHeaders, IfrOpcodeHeaderPacksLengthAndScopeIntoOneByte) {
  // END with scope clear, then a 21-byte GUID opcode with scope set.
  const UINT8 Stream[] = {EFI_IFR_END_OP, 0x02, EFI_IFR_GUID_OP, 0x80 | 21};
  // The second byte of the header keeps Length in its low seven bits and Scope in bit 7. Here it
  // is 0x02: length 2, scope 0.
  const auto *End = reinterpret_cast<const EFI_IFR_OP_HEADER *>(&Stream[0]);
  // The END opcode takes two bytes, so the next header starts at index 2. Its second byte is 0x80
  // | 21 = 0x95, which must split into length 21 and scope 1.
  const auto *Guid = reinterpret_cast<const EFI_IFR_OP_HEADER *>(&Stream[2]);
  EXPECT_EQ(End->Length, 2u);
  EXPECT_EQ(End->Scope, 0u);
  EXPECT_EQ(Guid->Length, 21u);
  EXPECT_EQ(Guid->Scope, 1u);

  // Now the other direction: the fields are written and the raw bytes inspected, as happens when
  // an opcode is built rather than parsed.
  EFI_IFR_OP_HEADER Built = {};
  Built.OpCode = EFI_IFR_SUBTITLE_OP;
  Built.Length = sizeof(EFI_IFR_SUBTITLE);
  Built.Scope = 1;
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Built);
  EXPECT_EQ(Bytes[0], 0x02);
  // Scope contributes 0x80 and the length 7, so this line also pins sizeof(EFI_IFR_SUBTITLE) to 7.
  EXPECT_EQ(Bytes[1], 0x87);
}

TEST(TypeHeaders, HiiPackageHeaderHasLengthLowAndTypeHigh) {
  // The type goes into the top 8 bits and the length into the low 24. Since 0x123 needs more than
  // one byte, a length field that is too narrow or misplaced would show.
  const UINT32 Word = (UINT32(EFI_HII_PACKAGE_FORMS) << 24) | 0x000123;
  EFI_HII_PACKAGE_HEADER Header;
  // Copying avoids reading a UINT32 through an unrelated type. It relies on the header being no
  // larger than the four bytes of Word.
  std::memcpy(&Header, &Word, sizeof(Header));
  EXPECT_EQ(Header.Length, 0x123u);
  EXPECT_EQ(Header.Type, UINT32(EFI_HII_PACKAGE_FORMS));
}

// The extended opcode follows a 2-byte opcode header and a 16-byte GUID, hence offset 18. Number
// then starts at the odd offset 19, which works only if the structure is packed; its bytes 0x34,
// 0x12 read little-endian as 0x1234.
TEST(TypeHeaders, LabelOpcodeFieldsSitWhereBuildersWriteThem) {
  UINT8 Raw[sizeof(EFI_IFR_GUID_LABEL)] = {};
  Raw[18] = EFI_IFR_EXTEND_OP_LABEL;
  Raw[19] = 0x34;
  Raw[20] = 0x12;
  EFI_IFR_GUID_LABEL Label;
  std::memcpy(&Label, Raw, sizeof(Label));
  EXPECT_EQ(Label.ExtendOpCode, EFI_IFR_EXTEND_OP_LABEL);
  EXPECT_EQ(Label.Number, 0x1234);
}

}  // namespace

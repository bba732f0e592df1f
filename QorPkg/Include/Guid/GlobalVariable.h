// Vendor GUID of the UEFI-defined variables and their names (UEFI specification, "Globally
// Defined Variables").
#pragma once

#include <Uefi/UefiBaseType.h>

// Supplies the vendor GUID and the name literals that address the globally defined variables. A
// variable is identified by name and GUID together, so a lookup needs both, and names compare
// case-sensitively. The names are macros for CHAR16 literals, so sizeof counts the terminator:
// u"PK" is 6 bytes.
#define EFI_GLOBAL_VARIABLE \
  { 0x8be4df61, 0x93ca, 0x11d2, { 0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c } }

inline EFI_GUID gEfiGlobalVariableGuid = EFI_GLOBAL_VARIABLE;

// LangCodes and Lang use the older three-letter language codes; PlatformLangCodes and PlatformLang
// use tags such as en-US, so values can't be copied between the pairs.
#define EFI_LANG_CODES_VARIABLE_NAME u"LangCodes"
#define EFI_LANG_VARIABLE_NAME u"Lang"
#define EFI_TIME_OUT_VARIABLE_NAME u"Timeout"
#define EFI_PLATFORM_LANG_CODES_VARIABLE_NAME u"PlatformLangCodes"
#define EFI_PLATFORM_LANG_VARIABLE_NAME u"PlatformLang"
#define EFI_CON_IN_VARIABLE_NAME u"ConIn"
#define EFI_CON_OUT_VARIABLE_NAME u"ConOut"
#define EFI_ERR_OUT_VARIABLE_NAME u"ErrOut"
#define EFI_CON_IN_DEV_VARIABLE_NAME u"ConInDev"
#define EFI_CON_OUT_DEV_VARIABLE_NAME u"ConOutDev"
#define EFI_ERR_OUT_DEV_VARIABLE_NAME u"ErrOutDev"
// Holds an array of UINT16 option numbers, each naming a Boot#### variable with four uppercase hex
// digits: 0x001A selects Boot001A.
#define EFI_BOOT_ORDER_VARIABLE_NAME u"BootOrder"
#define EFI_BOOT_NEXT_VARIABLE_NAME u"BootNext"
#define EFI_BOOT_CURRENT_VARIABLE_NAME u"BootCurrent"
#define EFI_BOOT_OPTION_SUPPORT_VARIABLE_NAME u"BootOptionSupport"
#define EFI_DRIVER_ORDER_VARIABLE_NAME u"DriverOrder"
#define EFI_SYS_PREP_ORDER_VARIABLE_NAME u"SysPrepOrder"
#define EFI_HW_ERR_REC_SUPPORT_VARIABLE_NAME u"HwErrRecSupport"
#define EFI_SETUP_MODE_NAME u"SetupMode"
#define EFI_KEY_EXCHANGE_KEY_NAME u"KEK"
#define EFI_PLATFORM_KEY_NAME u"PK"
#define EFI_SIGNATURE_SUPPORT_NAME u"SignatureSupport"
#define EFI_SECURE_BOOT_MODE_NAME u"SecureBoot"
#define EFI_KEK_DEFAULT_VARIABLE_NAME u"KEKDefault"
#define EFI_PK_DEFAULT_VARIABLE_NAME u"PKDefault"
#define EFI_DB_DEFAULT_VARIABLE_NAME u"dbDefault"
#define EFI_DBX_DEFAULT_VARIABLE_NAME u"dbxDefault"
#define EFI_DBT_DEFAULT_VARIABLE_NAME u"dbtDefault"
#define EFI_OS_INDICATIONS_SUPPORT_VARIABLE_NAME u"OsIndicationsSupported"
#define EFI_OS_INDICATIONS_VARIABLE_NAME u"OsIndications"
#define EFI_VENDOR_KEYS_VARIABLE_NAME u"VendorKeys"
#define EFI_AUDIT_MODE_NAME u"AuditMode"
#define EFI_DEPLOYED_MODE_NAME u"DeployedMode"
#define EFI_OS_RECOVERY_ORDER_VARIABLE_NAME u"OsRecoveryOrder"

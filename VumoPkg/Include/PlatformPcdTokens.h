// Token numbers of the platform's dynamic configuration values: the values the platform module
// sets in the configuration database and DXE images read through the configuration-value client
// (Library/PcdLib.h), e.g. LibPcdGet16 (PcdToken (PcdHostBridgeDevId)). The numbers are the
// database's order of these tokens; every client and the testbed's stand-in for the database
// take them from here, so they cannot drift apart.
#pragma once

#define PcdToken(Name) _PCD_TOKEN_##Name

#define _PCD_TOKEN_PcdEncryptionCBitMask 1U         // 64-bit
#define _PCD_TOKEN_PcdSetNxForStack 2U              // BOOLEAN
#define _PCD_TOKEN_PcdHostBridgeDevId 3U            // 16-bit: 0x1237 or 0x29C0
#define _PCD_TOKEN_PcdPciIoBase 4U                  // 64-bit
#define _PCD_TOKEN_PcdPciIoSize 5U                  // 64-bit
#define _PCD_TOKEN_PcdPciMmio32Base 6U              // 64-bit
#define _PCD_TOKEN_PcdPciMmio32Size 7U              // 64-bit
#define _PCD_TOKEN_PcdPciMmio64Base 8U              // 64-bit
#define _PCD_TOKEN_PcdPciMmio64Size 9U              // 64-bit
#define _PCD_TOKEN_PcdTsegMbytes 10U                // 16-bit
#define _PCD_TOKEN_PcdEmuVariableStoreBase 11U      // 64-bit
#define _PCD_TOKEN_PcdPciBusEnumerationDisabled 12U // BOOLEAN
#define _PCD_TOKEN_PcdPropertiesTableEnable 13U     // BOOLEAN
#define _PCD_TOKEN_PcdAcpiS3Enable 14U              // BOOLEAN
#define _PCD_TOKEN_PcdMaxLogicalProcessors 15U      // 32-bit
#define _PCD_TOKEN_PcdApInitTimeoutMicroseconds 16U // 32-bit

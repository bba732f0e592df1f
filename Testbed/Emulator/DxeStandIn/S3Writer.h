// The DXE stand-in's part before a suspend (S3Writer.cpp).
#pragma once

#include <Base.h>

// TRUE when the configuration file "opt/qor/s3-writer" asks for a suspend; Form: its first
// character ('1': a FACS with the 16-bit vector only, '3': with an extended 32-bit vector).
BOOLEAN S3WriterRequested(UINT8 *Form);
// Writes the lock box, the S3 context and the executor stand-in, prints "S3 SUSPEND" and writes
// SLP_TYP 1 with SLP_EN to PM1a control.
VOID S3WriteLockBoxAndSuspend(UINT8 Form);

// The DXE stand-in's part before a suspend (S3Writer.cpp).
#pragma once

#include <Base.h>

// TRUE when the configuration file "opt/qor/s3-writer" asks for a suspend; Form: its first
// character ('1': a FACS with the 16-bit vector only, '3': with an extended 32-bit vector, '4':
// version 2 with flags 3, whose 64-bit vector the resume path refuses).
BOOLEAN S3WriterRequested(UINT8 *Form);
// Writes the lock box, the S3 context and the executor stand-in, prints "S3 SUSPEND" and writes
// SLP_TYP 1 with SLP_EN to PM1a control. In the emulator (Emulator TRUE) the executor's transfer
// routine and the 16-bit waking vector are real code in a low page, and a pattern at 0x900000
// tells whether the resume left the DXE volume's RAM alone.
VOID S3WriteLockBoxAndSuspend(UINT8 Form, BOOLEAN Emulator);

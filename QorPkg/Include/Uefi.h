// Everything a UEFI image needs to talk to the firmware.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiSpec.h>

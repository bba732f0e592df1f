// Everything an early-phase module needs.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Pi/PiPeiCis.h>
#include <Pi/PiMultiPhase.h>

// Everything most modules need: the basic types, NEW and NARROW, ERRORs,
// SIGNALs and catch phrases.
#pragma once

#include "MorvaTypes.h"
#include "RuntimeError.h"
#include "SafeStorage.h"

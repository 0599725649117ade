// B builds on A as well: the cycle the check must find.
#pragma once
#include "A.h"

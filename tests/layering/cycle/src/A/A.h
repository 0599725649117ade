// A builds on B.
#pragma once
#include "B.h"

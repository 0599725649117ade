// B.
#include "B.h"

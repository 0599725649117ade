// A builds on B.
#include "A.h"

#include <gtest/gtest.h>
#include "GQTestSupport.h"

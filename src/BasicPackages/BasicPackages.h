// Install and run steps of the BasicPackages configuration's modules built
// here: property lists, system switches, priority queues, rope lists,
// red-black trees and environment variables, in the configuration's order.
#pragma once

#include "EnvironmentVariables.h"
#include "PriorityQueue.h"
#include "Prop.h"
#include "RedBlackTree.h"
#include "RopeList.h"
#include "SystemSwitch.h"

extern "C" void ZM_install_BasicPackages();
extern "C" void ZM_run_BasicPackages();

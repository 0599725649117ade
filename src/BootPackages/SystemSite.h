// The triple of names of the installation's site.
#pragma once

#include "Rope.h"

namespace SystemSite {

struct Names {
  ROPE site;        // a short site code
  ROPE laboratory;
  ROPE company;
};

Names Get();
void Set(Names names);

}  // namespace SystemSite

extern "C" void ZM_install_SystemSiteImpl();
extern "C" void ZM_run_SystemSiteImpl();

// Kernel switches and argument templates.
#pragma once

#include "KRT_StdDefs.h"

// A template row: name (with its leading "-"), argument doc, help.  A row
// whose doc is null is an alias; its help names the row it stands for.  A list
// ends with a row whose name is null.
struct KRT_BaseArgs_Template {
  const char *name;
  const char *argDoc;
  const char *help;
};

extern KRT_BaseArgs_Template KRT_Base_defaultArgsTemplates[];
extern KRT_BaseArgs_Template *KRT_Base_krtArgsTemplates;
extern KRT_BaseArgs_Template KRT_Base_nullTemplates[];
extern KRT_BaseArgs_Template KRT_CmdsMain_initialCommandsTemplates[];

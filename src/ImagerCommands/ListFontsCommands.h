// The shell command "ListFonts" (module ListFontsCommands): the font files
// under the font root whose names match a pattern.
#pragma once

extern "C" void ZM_install_ListFontsCommands();
extern "C" void ZM_run_ListFontsCommands();

// The shell's character-code commands (module CharCodeConvertCommands):
// NameFromZChar, NamesFromZChar, ZCharFromName and ZCharMapping over the
// CharCodeConvert table, Type1FontEncoding and Type1FontSlice over Type 1
// font files.
#pragma once

extern "C" void ZM_install_CharCodeConvertCommands();
extern "C" void ZM_run_CharCodeConvertCommands();

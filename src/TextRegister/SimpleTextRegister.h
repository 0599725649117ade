// The plain-text decomposer "ASCII" and the backstop "Null" (module
// SimpleTextRegister), registered with the decomposer registry when the
// module starts.  ASCII prints a text file page by page in a monospaced font
// with half-inch margins, tab stops every eight columns, form feeds and word
// wrap; Null claims any document with a low score and refuses to print it.
#pragma once

#include "DecomposerRegistry.h"

namespace SimpleTextRegister {

// The default font (found below the font root) and size in points.
inline constexpr const char *kDefaultFontName = "Zenth/ps/Courier";

// The score of ASCII for a document's first bytes: 0.4 when at least nine
// tenths of them are not invalid in text, else 0.0 (also for no bytes).
REAL ScoreText(const unsigned char *bytes, INT n);

}  // namespace SimpleTextRegister

extern "C" void ZM_install_SimpleTextRegister();
extern "C" void ZM_run_SimpleTextRegister();

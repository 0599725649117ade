// Installing Type 1 font programs (interface PSFontInstall, module
// PSFontInstallCommands): the segment headers of fonts delivered in the
// segmented PC format stripped, and a font file written into a font
// directory under a name taken from the font's own FontName.  The module
// also registers the shell commands PSFontDeSegment, PSFontInstall and
// PSFontISDInstall.
//
//     ROPE plain = PSFontInstall::DeSegmentRope(fileText, false, nullptr);
//
// A FontName that is not one plain file-name component (empty, holding "/"
// or NUL, beginning with ".") is refused: nothing is written outside the
// destination directory.
#pragma once

#include "IO.h"
#include "PFS.h"
#include "Rope.h"

namespace PSFontInstall {

// Resumable: a segment does not start with 0x80, has an unknown type, or is
// longer than the data after it.  Resumed, the segment is taken as far as
// the data goes.
inline ZM::Signal BadFormat{"PSFontInstall.BadFormat"};
// Resumable: the end-of-file segment is not the text's last two bytes.
inline ZM::Signal ExtraBytes{"PSFontInstall.ExtraBytes"};

// The payloads of a segmented text, concatenated, binary ones as upper-case
// hexadecimal when hexBinary; a text that is not segmented (fewer than two
// bytes, or a first byte other than 0x80) as it is.  trace (NIL: none) gets
// each segment's position, marker, type and length.
ROPE DeSegmentRope(ROPE text, BOOL hexBinary, IO::STREAM trace);

struct InstallResult {
  BOOL installed;
  BOOL flag;     // the last parse ran to the font's end
  INT fontType;  // -1 when none was read
  ROPE name;     // the installed file's full name, or the font's Notice
};
// Installs one font file into destination: a Type 1 (or, read again with
// hexadecimal binary segments, Type 3) font as FontName.ps with header and
// a newline before it, a font that did not parse to its end as the lower-
// cased FontName.psf.  Complaints go to log (NIL: none).
InstallResult InstallOnePSFont(PFSNames::PATH source, PFSNames::PATH destination, ROPE header, IO::STREAM log);

}  // namespace PSFontInstall

extern "C" void ZM_install_PSFontInstallCommands();
extern "C" void ZM_run_PSFontInstallCommands();

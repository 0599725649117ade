// Halftone bricks from a text (interface CustomBrick).  A brick is written
//
//     "[" rows "]" phase maximum toner [word] "brick"
//
// with each row "[" values "]", for example a 2 x 2 brick for black:
//
//     [ [0 128] [192 64] ] 0 255 black brick
//
// Tabs, line ends, blanks, "," and ";" separate tokens; "[", "]" and "_" are
// tokens by themselves.  A word before "brick" names the dot shape (the
// element's name becomes the atom of the word followed by "Dot").  Problems
// in the text never stop the parse: each draws a complaint and the values as
// read are used.
#pragma once

#include "Atom.h"
#include "ImagerBrickUtils.h"
#include "Morva.h"
#include "Rope.h"

namespace CustomBrick {

using ImagerBrickUtils::HalftoneProperties;

// The bricks of description whose toner is in toners (a 16-bit set, toner 0
// in the most significant bit), in the reverse of their order in the text;
// NIL when none is accepted.  More than 1000 values in one brick raise the
// bounds fault; a negative phase, maximum or threshold the arithmetic fault.
HalftoneProperties HalftonePropertiesFromRope(ROPE description, CARD toners);

using ComplaintSink = void (*)(ROPE complaint);

// The same language with the keyword "brick" required right after the toner
// name: any other word there draws the complaint "Missing \"brick\" Keyword"
// and is consumed, and no element gets a name.  Every complaint is also
// handed to report (when not NIL).
HalftoneProperties HalftonePropertiesFromRopeKeyword(ROPE description, CARD toners, ComplaintSink report);

// Every complaint of the next parses goes to sink too (NIL: none); for tests
// and diagnostics.
void SetComplaintSink(ComplaintSink sink);

}  // namespace CustomBrick

extern "C" void ZM_install_CustomBrickImpl();
extern "C" void ZM_run_CustomBrickImpl();

// The colour operators of the level 2 interpreter as the graphics state
// needs them: the DeviceGray colour operator and the device colour of a gray
// level.  These two are stand-ins over the Imager's gray until the colour
// package supplies them.
#pragma once

#include "ImagerColor.h"
#include "PS2Graphics.h"

namespace PS2ColorOps {

// A gray colour operator; samples run from 0 (black) to 1 (white).
ImagerColor::ColorOperator NewColorOperatorPSGray(PS2Types::PS2Root root);
// The device colour of a PostScript gray level (0 black, 1 white).
ImagerColor::Color ColorFromPSGray(PS2Graphics::GraphicsHandle h, REAL gray);

}  // namespace PS2ColorOps

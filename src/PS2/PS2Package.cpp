// The package of the level 2 PostScript interpreter: one table gives the
// install and start order of its modules.

#include "PS2Package.h"

#include "VaskLoadState.h"

namespace {

// Names the interfaces the interpreter package takes in and gives out, then hands both lists and
// the module table to one macro that ties them together under the package's name. The lists are
// plain strings, so the compiler does not catch a misspelt interface.
const char *const kImports[] = {
    "Atom", "Basics", "Commander", "ImagerTransformation", "IO", "Process", "Real", "RefText",
    "Rope", "RuntimeError", "SafeStorage", "StatFS", "Random", "ProcessProps", "PFS", "SymTab",
    "SystemSwitch", "Type1Font", "ImagerFont", "ImagerTypeface", "ImagerType1Typeface", "CharCodeConvert", "FloatingPointCommon", "RealFns", "BasicTime",
    "VM", "ImagerSys", "ImagerSysExtras", "PixelArrayCCITTG4Private", "PixelArrayCCITTG4Extras",
    "CompiledView",
};
// These are interface names, not module names: PS2ParamsImpl, for one, declares itself under
// PS2Interpreter, so a new module that adds to a listed interface needs a row in the table below
// but no entry here.
const char *const kExports[] = {
    "PS2Debug", "PS2Plus", "PS2Interpreter", "PS2Types", "PS2InternalErrors", "PS2VM",
    "PS2Restore", "PS2Graphics", "PS2GraphicsState", "PS2ColorOps", "PS2ColorOpsPrivate", "PS2GraphicsColorPrivate", "PS2GraphicsRaster", "PS2ImagingContextConvert", "PS2GraphicsMask", "PS2Private", "PS2Operators", "PS2UserTime",
    "PS2Scanner", "PS2Filter", "PS2", "PS2Slick", "PS2GraphicsSupport", "PS2GraphicsPageDevice", "PS2GraphicsPageDeviceOps", "PS2GraphicsPrivate", "PS2FontPrivate", "PS2Type1Font", "PS2GraphicsTypeface",
};

}  // namespace

// The list takes a macro M and applies it to each module name in turn, so moving a row moves that
// module's turn. Each row but the last needs its closing backslash, and a line comment inside the
// list would swallow the rows after it.
#define PS2_MODULES(M) \
  M(PS2DefaultDataFiles) \
  M(PS2DebugImpl)      \
  M(PS2PlusImpl)       \
  M(PS2LanguageAImpl)  \
  M(PS2VMImpl)         \
  M(PS2RestoreImpl)    \
  M(PS2GraphicsStateImpl) \
  M(PS2GraphicsPageDeviceOpsImpl) \
  M(PS2GraphicsPrivateImpl) \
  M(PS2GraphicsNullImpl) \
  M(PS2GraphicsRasterImpl) \
  M(PS2ColorOpsImpl) \
  M(PS2GraphicsColorPrimitivesImpl) \
  M(PS2ImagingContextConvertImpl) \
  M(PS2GraphicsMaskImpl) \
  M(PS2LanguageBImpl)  \
  M(PS2NameImpl)       \
  M(PS2DictImpl)       \
  M(PS2FileImpl)       \
  M(PS2UserTimeImpl)   \
  M(DSC2ScannerImpl)   \
  M(PS2ExecImpl)       \
  M(PS2ControlImpl)    \
  M(PS2LanguagePrimitivesAImpl) \
  M(PS2EncryptedFileImpl) \
  M(PS2MatchImpl) \
  M(PS2BinaryTokenImpl) \
  M(PS2BinaryWriterImpl) \
  M(PS2FileOpsImpl) \
  M(PS2FilterImpl) \
  M(PS2G4FilterImpl) \
  M(PS2SlickImpl) \
  M(PS2GraphicsPrimitivesImpl) \
  M(PS2GraphicsPageDeviceImpl) \
  M(PS2UserPathImpl) \
  M(NewImagerDeviceMemoryImpl) \
  M(ExpContextImpl) \
  M(PS2ExecFormImpl) \
  M(PixelCompressorImpl) \
  M(PS2ParamsImpl) \
  M(PS2ResourceImpl) \
  M(PS2GenericResourceImpl) \
  M(PS2Type1FontImpl) \
  M(PS2FontPrimitivesImpl) \
  M(PS2GraphicsTypefaceImpl) \
  M(PS2FontOpsImpl) \
  M(PS2LanguagePrimitivesBImpl) \
  M(PS2CreateImpl) \
  M(PS2JobImpl) \
  M(PS2DebugCommands)

// The first argument must stay PS2Package, because the header declares ZM_install_PS2Package and
// ZM_run_PS2Package under that name.
VASK_PACKAGE(PS2Package, kImports, kExports, PS2_MODULES)

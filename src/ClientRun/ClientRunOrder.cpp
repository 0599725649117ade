// The package order: rows 3 to 107, each unit installed, committed and run in
// turn, and the shell on the standard streams (row 108).
//
// A unit whose subsystem is not part of the program yet has an empty install
// and run pair (one PENDING_UNIT line); when the subsystem lands, its line
// goes and the unit's header declares the real entries.

#include "Arpa.h"
#include "CCITTFaxCompress.h"
#include "CCITTFaxTables.h"
#include "ClientRun.h"
#include "ColorRegistryProcs.h"
#include "CompiledView.h"
#include "CommanderOnStandardStreams.h"
#include "CommanderPackage.h"
#include "DecomposerPageOrientation.h"
#include "DecomposerRegistry.h"
#include "Feedback.h"
#include "ImagerColorTrilinearTranslate.h"
#include "ImagerDeviceColor.h"
#include "ImagerFastBits1.h"
#include "ImagerFontEnvironment.h"
#include "ImagerHighlightContext.h"
#include "ImagerPackage.h"
#include "MiscRegistry.h"
#include "PCLNub.h"
#include "PFSCommands.h"
#include "PFSPackage.h"
#include "PS2Package.h"
#include "PS2Slick.h"
#include "PS2jpegPackage.h"
#include "PixelArrayCCITTG4Private.h"
#include "PrintColorPackage.h"
#include "ImagerContone.h"
#include "PseudoTerminal.h"
#include "KRTXSpawn.h"
#include "UnixCommands.h"
#include "Process.h"
#include "ColorTableSupport.h"
#include "RastelleMain.h"
#include "SimpleTextRegister.h"
#include "TMBNub.h"
#include "ImagerSwitchesCommands.h"
#include "CGlypharPackage.h"
#include "RastelleUtils.h"
#include "StreamFromPosixFD.h"
#include "SubStream.h"
#include "SystemNames.h"
#include "TestRasterContext.h"
#include "TransposeBytes.h"


namespace {

#define PENDING_UNIT(N) void ZM_install_##N() {} void ZM_run_##N() {}

PENDING_UNIT(DatagramSocketImpl)
PENDING_UNIT(SunRPCRuntime)
PENDING_UNIT(SunPMapClientStub)
PENDING_UNIT(LocalRegistryClientStubs)
PENDING_UNIT(LocalRegistryAgentImpl)
PENDING_UNIT(RosaryImpl)
PENDING_UNIT(SymbolAccessImpl)
PENDING_UNIT(SymbolAccessLocalImpl)
PENDING_UNIT(StackTraceImpl)
PENDING_UNIT(UncaughtErrorLoggerCommands)
PENDING_UNIT(SunPMapLocalImpl)
PENDING_UNIT(NetworkNameImpl)
PENDING_UNIT(NetworkNameOnSysCallsImpl)
PENDING_UNIT(CommTimerImpl)
PENDING_UNIT(NetworkStreamPackage)
PENDING_UNIT(SunRPCOnNetworkStreamImpl)
PENDING_UNIT(SunRPCBindingImpl)
PENDING_UNIT(FileMapperImpl)
PENDING_UNIT(SimplePSParserImpl)
PENDING_UNIT(CIDSupportImpl)
PENDING_UNIT(CMapSupportImpl)
PENDING_UNIT(CIDParserImpl)
PENDING_UNIT(InterpressPackage)
PENDING_UNIT(IPCCITTG4Stub)
PENDING_UNIT(IPAttributesImpl)
PENDING_UNIT(IPRegisterImpl)
PENDING_UNIT(DeltaResourceImpl)
PENDING_UNIT(PSPackage)
PENDING_UNIT(PSSlickUnpackImpl)
PENDING_UNIT(PSPrinterDependentImpl)
PENDING_UNIT(G4FilterImpl)
PENDING_UNIT(JCharConvertPackage)
PENDING_UNIT(PSICFFontImpl)
PENDING_UNIT(PSHeaderImpl)
PENDING_UNIT(PSRegister)
PENDING_UNIT(ImagerPatternColorImpl)
PENDING_UNIT(PS2PrinterDependentImpl)
PENDING_UNIT(PS2LyreCRD)
PENDING_UNIT(PS2CIDParserImpl)
PENDING_UNIT(PS2ICFFontImpl)
PENDING_UNIT(ByteCompressImpl)
PENDING_UNIT(FormPageImpl)
PENDING_UNIT(PSFormAdjunct)
PENDING_UNIT(SimpleTiffWriterImpl)
PENDING_UNIT(SaveFormRegister)
PENDING_UNIT(PS2FormAdjunct)
PENDING_UNIT(PS2HeaderImpl)
PENDING_UNIT(PS2Register)
PENDING_UNIT(LeafySampleCommand)
PENDING_UNIT(RepeatCommand)
PENDING_UNIT(PSFontInstallCommands)
PENDING_UNIT(MaskCacheCommands)
PENDING_UNIT(CharCodeConvertCommands)
PENDING_UNIT(ListFontsCommands)
PENDING_UNIT(RefPrintImpl)
PENDING_UNIT(WebRegistryImpl)
PENDING_UNIT(NetCommanderImpl)
PENDING_UNIT(SpyPackage)
PENDING_UNIT(DisassembleSPARCImpl)

#undef PENDING_UNIT

// The working directories of the level 2 PostScript units and of the main
// program's own units.
constexpr const char *kReleaseBuildDir = "/Quillmark/Release/";
constexpr const char *kDeveloperBuildDir = "/Quillmark/Develop/";

}  // namespace

#define UNIT(N, dir) ClientRun::Unit { #N, &ZM_install_##N, &ZM_run_##N, dir }

const ClientRun::Unit ClientRun::kOrder[] = {
    UNIT(DatagramSocketImpl, nullptr),  // 3
    UNIT(MiscRegistryImpl, nullptr),  // 4
    UNIT(SystemNamesImpl, nullptr),  // 5
    UNIT(ArpaImpl, nullptr),  // 6
    UNIT(PFSPackage, nullptr),  // 7
    UNIT(PFSPrefixMapInit, nullptr),  // 8
    UNIT(CommanderSysPImpl, nullptr),  // 9
    UNIT(SunRPCRuntime, nullptr),  // 10
    UNIT(SunPMapClientStub, nullptr),  // 11
    UNIT(LocalRegistryClientStubs, nullptr),  // 12
    UNIT(FeedbackPackage, nullptr),  // 13
    UNIT(FeedbackInitialMorvaImpl, nullptr),  // 14
    UNIT(LocalRegistryAgentImpl, nullptr),  // 15
    UNIT(CommanderPackage, nullptr),  // 16
    UNIT(PFSCommandsImpl, "/Morva/PFSCommands/"),  // 17
    UNIT(RosaryImpl, "/Morva/Rosary/"),  // 18
    UNIT(SymbolAccessImpl, "/Morva/SymbolAccess/"),  // 19
    UNIT(SymbolAccessLocalImpl, "/Morva/SymbolAccess/"),  // 20
    UNIT(StackTraceImpl, "/Morva/StackTrace/"),  // 21
    UNIT(UncaughtErrorLoggerCommands, "/Morva/StackTrace/"),  // 22
    UNIT(SunPMapLocalImpl, "/Quillmark/SunPMap/"),  // 23
    UNIT(NetworkNameImpl, "/Morva/NetworkName/"),  // 24
    UNIT(NetworkNameOnSysCallsImpl, "/Morva/NetworkName/"),  // 25
    UNIT(CommTimerImpl, "/Morva/CommTimer/"),  // 26
    UNIT(NetworkStreamPackage, "/Morva/NetworkStream/"),  // 27
    UNIT(SunRPCOnNetworkStreamImpl, "/Morva/SunRPCRuntime/"),  // 28
    UNIT(SunRPCBindingImpl, "/Quillmark/SunRPCBinding/"),  // 29
    UNIT(ImagerPackage, "/Quillmark/Imager/"),  // 30
    UNIT(ImagerFastBits1Impl, "/Quillmark/Imager/"),  // 31
    UNIT(CMYKCompatibilityImpl, "/Quillmark/Imager/"),  // 32
    UNIT(ImagerColorTrilinearTranslateImpl, "/Quillmark/Imager/"),  // 33
    UNIT(DecomposerPageOrientationImpl, "/Quillmark/DecomposerRegistry/"),  // 34
    UNIT(DecomposerRegistryImpl, "/Quillmark/DecomposerRegistry/"),  // 35
    UNIT(ColorRegistryImpl, "/Quillmark/ColorRegistry/"),  // 36
    UNIT(ProcessStackCheckImpl, "/Morva/RuntimeSupport/"),  // 37
    UNIT(CGlypharPackage, "/Quillmark/CGlyphar/"),  // 38
    UNIT(CCITTFaxTablesImpl, "/Quillmark/CommonG4/"),  // 39
    UNIT(CCITTFaxCompressImpl, "/Quillmark/CommonG4/"),  // 40
    UNIT(PixelArrayCCITTG4Impl, "/Quillmark/CommonG4/"),  // 41
    UNIT(PrintColorPackage, "/Quillmark/PrintColor/"),  // 42
    UNIT(ImagerHighlightContextImpl, "/Quillmark/HighlightPrinting/"),  // 43
    UNIT(TransposeBytesVIS, "/Quillmark/TransposeBytes/"),  // 44
    UNIT(ImagerContoneImpl, "/Quillmark/ImagerContone/"),  // 45
    UNIT(FileMapperImpl, "/Quillmark/CIDSupport/"),  // 46
    UNIT(SimplePSParserImpl, "/Quillmark/CIDSupport/"),  // 47
    UNIT(CIDSupportImpl, "/Quillmark/CIDSupport/"),  // 48
    UNIT(CMapSupportImpl, "/Quillmark/CIDSupport/"),  // 49
    UNIT(CIDParserImpl, "/Quillmark/CIDSupport/"),  // 50
    UNIT(InterpressPackage, "/Quillmark/Interpress/"),  // 51
    UNIT(IPCCITTG4Stub, "/Quillmark/Interpress/"),  // 52
    UNIT(IPAttributesImpl, "/Quillmark/IPRegister/"),  // 53
    UNIT(IPRegisterImpl, "/Quillmark/IPRegister/"),  // 54
    UNIT(CompiledViewImpl, "/Quillmark/DataCompile/"),  // 55
    UNIT(SubStreamImpl, "/Quillmark/IO/"),  // 56
    UNIT(DeltaResourceImpl, "/Quillmark/DeltaResource/"),  // 57
    UNIT(PSPackage, "/Quillmark/PS/"),  // 58
    UNIT(PSSlickUnpackImpl, "/Quillmark/PS/"),  // 59
    UNIT(PSPrinterDependentImpl, "/Quillmark/PS/"),  // 60
    UNIT(G4FilterImpl, "/Quillmark/PS/"),  // 61
    UNIT(JCharConvertPackage, "/Quillmark/PS/"),  // 62
    UNIT(PSICFFontImpl, "/Quillmark/PS/"),  // 63
    UNIT(PSHeaderImpl, "/Quillmark/PSRegister/"),  // 64
    UNIT(PSRegister, "/Quillmark/PSRegister/"),  // 65
    UNIT(ImagerPatternColorImpl, "/Quillmark/ImagerPatternColor/"),  // 66
    UNIT(PS2Package, kReleaseBuildDir),  // 67
    UNIT(PS2SlickUnpackImpl, kReleaseBuildDir),  // 68
    UNIT(PS2PrinterDependentImpl, kReleaseBuildDir),  // 69
    UNIT(PS2LyreCRD, kReleaseBuildDir),  // 70
    UNIT(PS2CIDParserImpl, kReleaseBuildDir),  // 71
    UNIT(PS2ICFFontImpl, kReleaseBuildDir),  // 72
    UNIT(PS2jpegPackage, kReleaseBuildDir),  // 73
    UNIT(PS2DCTFilterImpl, kReleaseBuildDir),  // 74
    UNIT(ByteCompressImpl, "/Morva/ByteCompress/"),  // 75
    UNIT(FormPageImpl, "/Quillmark/PSFormAdjunct/"),  // 76
    UNIT(PSFormAdjunct, "/Quillmark/PSFormAdjunct/"),  // 77
    UNIT(SimpleTiffWriterImpl, "/Quillmark/PSFormAdjunct/"),  // 78
    UNIT(SaveFormRegister, "/Quillmark/PSFormAdjunct/"),  // 79
    UNIT(PS2FormAdjunct, kReleaseBuildDir),  // 80
    UNIT(PS2HeaderImpl, kReleaseBuildDir),  // 81
    UNIT(PS2Register, kReleaseBuildDir),  // 82
    UNIT(SimpleTextRegister, "/Quillmark/TextRegister/"),  // 83
    UNIT(PseudoTerminalImpl, "/Morva/PseudoTerminal/"),  // 84
    UNIT(KRTXSpawnImpl, "/Quillmark/UnixCommands/"),  // 85
    UNIT(UnixCommandsImpl, "/Quillmark/UnixCommands/"),  // 86
    UNIT(TMBNub, "/Quillmark/TMBNub/"),  // 87
    UNIT(StreamFromPosixFDImpl, "/Quillmark/PCLNub/"),  // 88
    UNIT(PCLNub, "/Quillmark/PCLNub/"),  // 89
    UNIT(TestRasterContextImpl, kDeveloperBuildDir),  // 90
    UNIT(TestRasterContextDefaultImpl, kDeveloperBuildDir),  // 91
    UNIT(LeafySampleCommand, kDeveloperBuildDir),  // 92
    UNIT(RepeatCommand, kDeveloperBuildDir),  // 93
    UNIT(ColorTableSupportImpl, kDeveloperBuildDir),  // 94
    UNIT(RastelleUtilsImpl, kDeveloperBuildDir),  // 95
    UNIT(RastelleMain, kDeveloperBuildDir),  // 96
    UNIT(PSFontInstallCommands, "/Morva/ImagerCommands/"),  // 97
    UNIT(MaskCacheCommands, "/Morva/ImagerCommands/"),  // 98
    UNIT(CharCodeConvertCommands, "/Morva/ImagerCommands/"),  // 99
    UNIT(ImagerFontEnvironmentImpl, "/Morva/Imager/"),  // 100
    UNIT(ListFontsCommands, "/Morva/ImagerCommands/"),  // 101
    UNIT(ImagerSwitchesCommands, "/Morva/ImagerCommands/"),  // 102
    UNIT(RefPrintImpl, "/Morva/RefPrint/"),  // 103
    UNIT(WebRegistryImpl, "/Morva/WebRegistry/"),  // 104
    UNIT(NetCommanderImpl, "/Morva/NetCommander/"),  // 105
    UNIT(SpyPackage, "/Morva/Spy/"),  // 106
    UNIT(DisassembleSPARCImpl, "/Morva/SparcAids/"),  // 107
};
const size_t ClientRun::kOrderCount = sizeof kOrder / sizeof kOrder[0];
const ClientRun::Unit ClientRun::kStandardStreamsShell = UNIT(CommanderOnStandardStreamsImpl, nullptr);

#undef UNIT

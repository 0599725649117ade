// The shell's mask cache commands (module MaskCacheCommands): "MaskCacheShow",
// "MaskCacheSetSize", "MaskCacheSet", "MaskCacheFlush", "MaskCacheClean",
// "MaskCachePrint" and "MaskCacheDetails" over the Imager's named caches.
#pragma once

extern "C" void ZM_install_MaskCacheCommands();
extern "C" void ZM_run_MaskCacheCommands();

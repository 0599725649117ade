// The JIS code conversion package: the interface JCharConvert and its module.
#pragma once

extern "C" void ZM_install_JCharConvertPackage();
extern "C" void ZM_run_JCharConvertPackage();

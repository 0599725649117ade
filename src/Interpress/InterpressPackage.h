// The Interpress package: the encoding of masters (tokens, operators, the
// reader and writer), numbers and values, and the executor.
#pragma once

extern "C" void ZM_install_InterpressPackage();
extern "C" void ZM_run_InterpressPackage();

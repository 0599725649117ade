// What an install step tells the installation's load state: the program it
// installs and the interfaces that program exports.  Every package's install
// step declares each of its modules this way, so that the load-state listing,
// the shell's load commands and the loader know every package of the run.
//
//     extern "C" void ZM_install_RopeImpl() {
//       ZM::DeclareProgram("RopeImpl", {"Rope", "RopeHash", "RefText"});
//     }
//
// A module with an interface record (ZM_INTERFACE) declares its program with
// ZM::Install instead; its record exports are listed with their slot names,
// and further plain interfaces are added with ZM::Install::Exports.
//
// Interfaces are plain C++ namespaces called directly; the declaration only
// describes them.  Without an installation (a unit test that runs install
// steps without beginning one) a declaration does nothing.
#pragma once

#include <cstddef>
#include <initializer_list>

// Filled by the installation support when an installation begins: declares a
// program (NIL name: adds to the program declared last) exporting the named
// interfaces.
extern void (*ZM_InstallGlue_declareProgram)(const char *program, const char *const *exports,
                                            size_t n);

namespace ZM {

inline void DeclareProgram(const char *program, std::initializer_list<const char *> exports) {
  if (ZM_InstallGlue_declareProgram != nullptr)
    ZM_InstallGlue_declareProgram(program, exports.begin(), exports.size());
}

}  // namespace ZM

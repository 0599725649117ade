// The VM, job and user-object operators of the operator table (interface
// PS2Operators, private to the language core): their procedures and rows,
// which the table of the general operators takes in its registration order.
#pragma once

#include "PS2Types.h"

namespace PS2Operators {

// currentshared, setshared and scheck share the procedures of currentglobal,
// setglobal and gcheck.
#define PS2_VM_OPERATORS(R)                                                                                  \
  R("vmstatus", VMStatusOp) R("currentglobal", CurrentGlobalOp) R("currentshared", CurrentGlobalOp)         \
  R("setglobal", SetGlobalOp) R("setshared", SetGlobalOp) R("gcheck", GCheckOp) R("startjob", StartJobOp)   \
  R("scheck", GCheckOp) R("defineuserobject", DefineUserObjectOp)                                           \
  R("undefineuserobject", UndefineUserObjectOp) R("execuserobject", ExecUserObjectOp)

void VMStatusOp(PS2Types::PS2Root root);
void CurrentGlobalOp(PS2Types::PS2Root root);
void SetGlobalOp(PS2Types::PS2Root root);
void GCheckOp(PS2Types::PS2Root root);
void StartJobOp(PS2Types::PS2Root root);
void DefineUserObjectOp(PS2Types::PS2Root root);
void UndefineUserObjectOp(PS2Types::PS2Root root);
void ExecUserObjectOp(PS2Types::PS2Root root);

}  // namespace PS2Operators

// The file operators of the operator table (interface PS2Operators, private
// to the language core): the procedures and their rows, which the table of
// the general operators takes in its registration order.
#pragma once

#include "PS2Types.h"

namespace PS2Operators {

#define PS2_FILE_OPERATORS(R)                                                                                   \
  R("file", FileOp) R("closefile", CloseFileOp) R("read", ReadOp) R("write", WriteOp)                        \
  R("readhexstring", ReadHexStringOp) R("writehexstring", WriteHexStringOp) R("readstring", ReadStringOp)    \
  R("writestring", WriteStringOp) R("readline", ReadLineOp) R("bytesavailable", BytesAvailableOp)            \
  R("flush", FlushOp) R("flushfile", FlushFileOp) R("resetfile", ResetFileOp) R("status", StatusOp)          \
  R("run", RunOp) R("currentfile", CurrentFileOp) R("print", PrintOp) R("echo", EchoOp)                     \
  R("currentobjectformat", CurrentObjectFormatOp) R("setobjectformat", SetObjectFormatOp)                   \
  R("printobject", PrintObjectOp) R("writeobject", WriteObjectOp) R("deletefile", DeleteFileOp)             \
  R("renamefile", RenameFileOp) R("filter", FilterOp) R("fileposition", FilePositionOp)                     \
  R("setfileposition", SetFilePositionOp) R("filenameforall", FileNameForAllOp)

#define PS2_DECLARE_FILE_OPERATOR(name, proc) void proc(PS2Types::PS2Root root);
PS2_FILE_OPERATORS(PS2_DECLARE_FILE_OPERATOR)
#undef PS2_DECLARE_FILE_OPERATOR

// Sets the object format of the current save level (0..4).
void SetObjectFormat(PS2Types::PS2Root root, CARD format);

}  // namespace PS2Operators

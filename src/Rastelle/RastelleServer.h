// The Server command (module RastelleServerImpl): a batch server driven
// through a command file.  It watches the file, and every time the file has
// been written anew (its unique identifier changed and then held still over
// a 250 ms pause) it runs the file's lines as shell command lines, until a
// line's first word is "exitserver", "exitworld", "exitworld!" or "quit";
// then it deletes the file and ends.  An optional second argument names a
// log file that takes the output for the server's whole life.
//
// Every line is run by the shell, Unix programs included, so a file is run
// only when it is a regular file (not a symbolic link) that this process's
// user owns and neither group nor others may write, checked on the opened
// descriptor; another file is refused once per version and polling goes on.
#pragma once

#include "Commander.h"
#include "PFSNames.h"

namespace RastelleServer {

Commander::CommandResult ServerCommand(Commander::CommanderHandle cmd);
// Runs the file's lines once; TRUE when a line asked the server to stop.
BOOL MyCommands(Commander::CommanderHandle cmd, PATH path);

}  // namespace RastelleServer

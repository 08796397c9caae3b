#pragma once

#include <QString>

// The command line of `tomely`: the library without a window (list, add,
// ask, export, import, restore), on the services the app builds, the same
// data folders and environment. Results go to standard output, errors to
// standard error; the exit code is 0 when done, 1 when the command failed
// and 2 when it was not understood.
namespace CommandLine {

enum ExitCode { Done = 0, Failed = 1, Misused = 2 };

// The commands as --help describes them.
QString commandsHelp();

// True when the first argument names a command ("help" included).
bool isCommand(int argc, char *argv[]);

// Runs the command on a QCoreApplication, so no display is needed; returns
// the exit code.
int run(int argc, char *argv[]);

} // namespace CommandLine

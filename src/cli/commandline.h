#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class TomelyApp;

// The command line of `tomely`: the library without a window (list, add,
// ask, export, import, restore), on the services the app builds, the same
// data folders and environment. Results go to standard output, errors to
// standard error; the exit code is 0 when done, 1 when the command failed
// and 2 when it was not understood.
namespace CommandLine {

enum ExitCode { Done = 0, Failed = 1, Misused = 2 };

// The commands as --help describes them.
QString commandsHelp();

// True when the arguments name a command ("help" included) rather than
// asking for the window: a first word that is no option, or one after
// --data-dir DIR.
bool isCommand(int argc, char *argv[]);

// Sends the log to standard error, silent unless QT_LOGGING_RULES asks for
// it; before anything logs.
void installLog();

// A command as read from the arguments, before the library is opened.
struct Command
{
    // Set when the command is over already (help, a usage error).
    std::optional<int> exitCode;
    // Runs it on the app's services, built for the command line; returns
    // the exit code.
    std::function<int(TomelyApp &)> run;
};

// Reads the QCoreApplication's arguments; help and usage errors are written
// at once. A --data-dir sets TOMELY_DATA_DIR for the services.
Command read(QStringList arguments);

} // namespace CommandLine

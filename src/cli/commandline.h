#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class QCoreApplication;
class TomelyApp;
namespace CommandLine {
class CommandRunner;
}

// The command line of `tomely`: the library without a window (list, add,
// ask, export, import, restore), on the services the app builds, the same
// data folders and environment. Results go to standard output, errors to
// standard error; the exit code is 0 when done, 1 when the command failed
// (a failed write to standard output included) and 2 when it was not
// understood. This part reads the arguments and writes the help; the
// commands themselves are CommandRunner's (commands.h).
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

// Arguments as text and back without losing a byte: a path that is not
// UTF-8 keeps its bytes (each stray byte stands for itself), so the file it
// names is found.
QString argumentText(const QByteArray &bytes);
QByteArray argumentBytes(const QString &text);

// Writes why the arguments were not understood, with the usage of the
// command (of all of them for an unknown one); returns Misused.
int misuse(const QString &why, const QString &command = QString());

// A command as read from the arguments, before the library is opened.
struct Command
{
    // Set when the command is over already (help, a usage error).
    std::optional<int> exitCode;
    // Starts it on a runner; the runner calls `done` once with the exit code.
    std::function<void(CommandRunner &)> start;
};

// Reads the arguments; help and usage errors are written at once. A
// --data-dir sets TOMELY_DATA_DIR for the services.
Command read(int argc, char *argv[]);

// Runs the command on the app's services, built for the command line, in
// the application's one event loop; returns the exit code.
int run(QCoreApplication &app, TomelyApp &tomely, const Command &command);

} // namespace CommandLine

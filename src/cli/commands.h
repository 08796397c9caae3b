#pragma once

#include "assistant/booktool.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class ChatProvider;
class ObjectContext;
class TMBook;
class TomelyApp;

namespace CommandLine {

// Runs the commands on the app's services. A command ends by calling the
// runner's `done` once with its exit code; the ones that wait for the
// network or a worker do so in the application's event loop, never in one
// of their own. Paths are the arguments' bytes (see argumentBytes).
class CommandRunner : public QObject
{
    Q_OBJECT

public:
    CommandRunner(TomelyApp &app, std::function<void(int)> done);
    ~CommandRunner() override;

    void list(bool json);
    void add(const QString &term, int pick);
    void ask(const QString &name, std::optional<BookToolType> tool, const QString &question);
    // A follow-up to the tool's stored answer, kept in the tool's thread.
    void followUp(const QString &name, BookToolType tool, const QString &question);
    // Prints a thread: plain text, or a JSON array of {role, text, time}.
    void conversation(const QString &name, BookToolType tool, bool json);
    // "-" writes the backup to standard output.
    void exportBackup(const QByteArray &file);
    void exportMarkdown(const QByteArray &folder);
    void import(const QByteArray &file);
    // The reader's own copy of a book: attached from a file (copied into the
    // data folder's copies area), detached, and the quotations of a stored
    // answer checked against it.
    void attach(const QString &name, const QString &file);
    void detach(const QString &name);
    void check(const QString &name, BookToolType tool, bool json);
    void restore(const QByteArray &file);

private:
    // Nothing but a message when the library can't be opened.
    std::optional<int> unusableStore();
    ObjectContext *context();
    QString unsaved(const QString &what);
    std::variant<TMBook *, int> bookNamed(const QString &name);
    // Writes a stream's text as it grows.
    void streamTo(ChatProvider *provider, std::function<void(bool completed)> ended);
    void end(int code);

    TomelyApp &m_app;
    std::function<void(int)> m_done;
    // What a command that waits keeps while it runs.
    std::vector<std::shared_ptr<QObject>> m_running;
};

} // namespace CommandLine

#include "cli/commandline.h"

#include "app/analytics.h"
#include "app/log.h"
#include "assistant/answerservice.h"
#include "assistant/booktool.h"
#include "assistant/chatprovider.h"
#include "root/tomelyapp.h"
#include "search/itunessearchmanager.h"
#include "store/bookactions.h"
#include "store/bookfetchmodel.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "transfer/importplanner.h"
#include "transfer/libraryexport.h"
#include "transfer/libraryrestore.h"
#include "transfer/transfersupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <cstdio>
#include <functional>
#include <variant>

// The texts of the command line are English only, as its log lines are.

namespace CommandLine {

namespace {

const QString Usage = QStringLiteral("Usage: tomely list [--json]\n"
                                     "       tomely add TERM [--pick N]\n"
                                     "       tomely ask BOOK TOOL\n"
                                     "       tomely ask BOOK --question TEXT\n"
                                     "       tomely export --markdown DIR | --json FILE\n"
                                     "       tomely import FILE\n"
                                     "       tomely restore FILE\n");

void write(FILE *to, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), to);
    std::fflush(to);
}

void say(const QString &line)
{
    write(stdout, line + QLatin1Char('\n'));
}

// "1 book", "2 books": the counts in the commands' reports.
QString counted(qsizetype count, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

int fail(const QString &why)
{
    write(stderr, QStringLiteral("tomely: ") + why + QLatin1Char('\n'));
    return Failed;
}

// The reason, the usage of the command (of all of them for an unknown one)
// and where to read more.
int misuse(const QString &why, const QString &command = QString())
{
    QStringList lines = Usage.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList own = lines.filter(QStringLiteral(" tomely ") + command + QLatin1Char(' '));
    if (!command.isEmpty() && !own.isEmpty())
        lines = own;
    for (QString &line : lines)
        line = QStringLiteral("Usage: ") + line.mid(line.indexOf(QLatin1String("tomely ")));
    write(stderr, QStringLiteral("tomely: ") + why + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) +
                      QStringLiteral("\nSee “tomely help”.\n"));
    return Misused;
}

// The tools whose answers are stored, by the keys the app names them with.
QList<BookToolType> studyTools()
{
    QList<BookToolType> tools;
    for (BookToolType type : allBookToolTypes()) {
        if (storedAttribute(type))
            tools.append(type);
    }
    return tools;
}

QString toolKeys()
{
    QStringList keys;
    for (BookToolType type : studyTools())
        keys.append(rawValue(type));
    return keys.join(QStringLiteral(", "));
}

QString yearOf(const TMBook *book)
{
    const QString date = book->releaseDate().value_or(QString());
    return date.size() >= 4 && date.left(4).toInt() > 0 ? date.left(4) : QString();
}

QString idOf(const TMBook *book)
{
    return book->id().toString(QUuid::WithoutBraces).toUpper();
}

// "<id>  <title> — <author> (<year>)", as list prints a book.
QString lineOf(const TMBook *book)
{
    QString line = idOf(book) + QStringLiteral("  ") + book->title().value_or(QString());
    if (const QString author = book->author().value_or(QString()); !author.isEmpty())
        line += QStringLiteral(" — ") + author;
    if (const QString year = yearOf(book); !year.isEmpty())
        line += QStringLiteral(" (") + year + QLatin1Char(')');
    return line;
}

QJsonValue orNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonObject jsonOf(const TMBook *book)
{
    QJsonArray answers;
    for (BookToolType type : studyTools()) {
        if (!book->text(*storedAttribute(type)).value_or(QString()).isEmpty())
            answers.append(rawValue(type));
    }
    const QDateTime added = book->timestamp();
    return QJsonObject{
        {QStringLiteral("id"), idOf(book)},
        {QStringLiteral("bookID"), book->bookID()},
        {QStringLiteral("title"), orNull(book->title())},
        {QStringLiteral("author"), orNull(book->author())},
        {QStringLiteral("releaseDate"), orNull(book->releaseDate())},
        {QStringLiteral("storeURL"), orNull(book->storeURL())},
        {QStringLiteral("coverURL"), orNull(book->coverURL())},
        {QStringLiteral("added"), added.isValid() ? QJsonValue(added.toUTC().toString(Qt::ISODateWithMs))
                                                  : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("answers"), answers},
    };
}

// The book named by its id, by its whole title, or by a part of its title
// that only one book has; otherwise why not, with the candidates.
std::variant<TMBook *, QString> findBook(const QList<TMBook *> &books, const QString &name)
{
    const QUuid id = QUuid::fromString(name.trimmed());
    QList<TMBook *> whole;
    QList<TMBook *> part;
    for (TMBook *book : books) {
        if (!id.isNull() && book->id() == id)
            return book;
        const QString title = book->title().value_or(QString());
        if (title.compare(name, Qt::CaseInsensitive) == 0)
            whole.append(book);
        else if (!name.isEmpty() && title.contains(name, Qt::CaseInsensitive))
            part.append(book);
    }
    if (whole.size() == 1)
        return whole.first();
    const QList<TMBook *> candidates = whole.isEmpty() ? part : whole;
    if (candidates.size() == 1)
        return candidates.first();
    if (candidates.isEmpty())
        return QStringLiteral("No book in the library is named “%1”.").arg(name);
    QString why = QStringLiteral("“%1” names %2 books; give the id of one:").arg(name).arg(candidates.size());
    for (const TMBook *book : candidates)
        why += QStringLiteral("\n  ") + lineOf(book);
    return why;
}

// The library in the grid's order, newest first.
QList<TMBook *> libraryOf(TomelyApp &app)
{
    BookFetchModel library(app.persistenceController.viewContext());
    return library.books();
}

class Session
{
public:
    explicit Session(TomelyApp &app)
        : m_app(app)
    {
    }

    // Nothing but a message when the library can't be opened.
    std::optional<int> unusableStore()
    {
        if (const StoreResult &error = m_app.persistenceController.loadError())
            return fail(error->description + QStringLiteral(" (") +
                        m_app.persistenceController.container().storePath() + QLatin1Char(')'));
        return std::nullopt;
    }

    ObjectContext *context() { return m_app.persistenceController.viewContext(); }

    // `what` and why the last save failed: "The answer couldn’t be saved:
    // The library couldn’t be saved. (database or disk is full)".
    QString unsaved(const QString &what)
    {
        const StoreResult &error = context()->saveError();
        return error ? what + QStringLiteral(": ") + error->description : what + QLatin1Char('.');
    }

    int list(bool json)
    {
        const QList<TMBook *> books = libraryOf(m_app);
        if (json) {
            QJsonArray array;
            for (const TMBook *book : books)
                array.append(jsonOf(book));
            write(stdout, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
            return Done;
        }
        for (const TMBook *book : books)
            say(lineOf(book));
        return Done;
    }

    int add(const QString &term, int pick)
    {
        iTunesSearchManager *catalogue = m_app.services().get<iTunesSearchManager>();
        QEventLoop loop;
        iTunesSearchTask *task = catalogue->search(term, iTunesSearchManager::ResultLimit, &loop);
        QObject::connect(task, &iTunesSearchTask::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (const auto &error = task->error())
            return fail(error->localizedDescription());
        const QList<ISResult> &results = task->response().results;
        if (results.isEmpty())
            return fail(QStringLiteral("The catalogue has no book for “%1”.").arg(term));
        if (pick > results.size())
            return fail(QStringLiteral("The catalogue has %1 results for “%2”, not %3.")
                            .arg(results.size())
                            .arg(term)
                            .arg(pick));
        const ISResult &result = results.at(pick - 1);

        // Added as the search screen adds it.
        if (const TMBook *book = BookActions::inLibrary(context()->books(), result.trackID))
            return fail(QStringLiteral("This book is already in the library: ") + lineOf(book));
        AnalyticsClient *analytics = m_app.services().get<AnalyticsClient>();
        const TMBook *added = BookActions::addCatalogueBook(
            context(), result.bookFields(),
            [analytics = QPointer<AnalyticsClient>(analytics)](const StoreResult &outcome) {
                if (!outcome && analytics)
                    analytics->signal(QStringLiteral("addedBook"));
            });
        if (!added || context()->hasChanges())
            return fail(unsaved(QStringLiteral("The book couldn’t be added")));
        say(lineOf(added));
        return Done;
    }

    int ask(const QString &name, const std::optional<BookToolType> tool, const QString &question)
    {
        const auto found = findBook(context()->books(), name);
        if (const auto *why = std::get_if<QString>(&found))
            return fail(*why);
        TMBook *book = std::get<TMBook *>(found);

        ChatProvider provider(m_app.services());
        AnswerService answers(nullptr, nullptr, nullptr);
        qsizetype shown = 0;
        QObject::connect(&answers, &AnswerService::answerChanged, [&shown](const QString &answer) {
            // The provider only ever appends. Half a surrogate pair waits for
            // its other half.
            qsizetype end = answer.size();
            if (end > shown && answer.at(end - 1).isHighSurrogate())
                --end;
            write(stdout, answer.mid(shown, end - shown));
            shown = end;
        });
        QEventLoop loop;
        ChatProvider::Outcome outcome = ChatProvider::Outcome::Failed;
        QObject::connect(&answers, &AnswerService::generationEnded, &loop,
                         [&](ChatProvider::Outcome ended, AnswerService::Ending) {
                             outcome = ended;
                             loop.quit();
                         });
        const BookTool &chosen = BookTool::shared(tool.value_or(BookToolType::Chat));
        if (!answers.generate(chosen, book, &provider, question))
            return fail(QStringLiteral("This book has no title to ask about."));
        loop.exec();
        const QString answer = provider.response();
        write(stdout, answer.mid(shown));
        if (!answer.isEmpty() && !answer.endsWith(QLatin1Char('\n')))
            write(stdout, QStringLiteral("\n"));
        if (outcome != ChatProvider::Outcome::Completed) {
            QString why = provider.errorMessage();
            if (why.isEmpty())
                why = QStringLiteral("The answer stopped before it was complete.");
            if (tool)
                why += QStringLiteral("\ntomely: The stored answer is kept.");
            return fail(why);
        }
        if (context()->hasChanges())
            return fail(unsaved(QStringLiteral("The answer couldn’t be saved")));
        return Done;
    }

    int exportMarkdown(const QString &folder)
    {
        const auto written = MarkdownExport::write(folder, libraryOf(m_app),
                                                   m_app.services().get<TransferSupport>()->answerTitles);
        if (const auto *why = std::get_if<QString>(&written))
            return fail(*why);
        say(QStringLiteral("Wrote %1 to %2")
                .arg(counted(std::get<int>(written), QStringLiteral("file"), QStringLiteral("files")))
                .arg(folder));
        return Done;
    }

    int exportBackup(const QString &file)
    {
        const QList<TMBook *> books = libraryOf(m_app);
        if (const auto why = LibraryBackup::write(file, books))
            return fail(*why);
        say(QStringLiteral("Wrote the backup of %1 to %2")
                .arg(counted(books.size(), QStringLiteral("book"), QStringLiteral("books")))
                .arg(file));
        return Done;
    }

    int import(const QString &file)
    {
        const auto read = CsvImportReader::fromFile(file);
        if (const auto *why = std::get_if<QString>(&read))
            return fail(*why);
        ImportPlanner planner(context(), m_app.services().get<TransferSupport>()->lookup);
        QEventLoop loop;
        ImportSummary summary;
        QObject::connect(&planner, &ImportPlanner::finished, &loop, [&](const ImportSummary &done) {
            summary = done;
            loop.quit();
        });
        planner.start(std::get<CsvImport>(read));
        if (planner.isRunning())
            loop.exec();
        else
            summary = planner.summary();
        // The last search's task was handed to deleteLater() inside the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!summary.unreadableLines.isEmpty()) {
            QStringList lines;
            for (int line : std::as_const(summary.unreadableLines))
                lines.append(QString::number(line));
            write(stderr, QStringLiteral("tomely: lines that could not be read: %1\n")
                              .arg(lines.join(QStringLiteral(", "))));
        }
        say(QStringLiteral("Imported %1 (%2 found in the catalogue); %3 already in the library")
                .arg(counted(summary.imported, QStringLiteral("book"), QStringLiteral("books")))
                .arg(summary.matched)
                .arg(summary.duplicates));
        if (!summary.error.isEmpty())
            return fail(summary.error);
        return Done;
    }

    int restore(const QString &file)
    {
        const auto restored = LibraryRestore::restore(context(), file);
        if (const auto *why = std::get_if<QString>(&restored))
            return fail(*why);
        const RestoreSummary &summary = std::get<RestoreSummary>(restored);
        for (const auto &[position, reason] : summary.unreadableEntries)
            write(stderr, QStringLiteral("tomely: entry %1 skipped: %2\n").arg(position).arg(reason));
        say(QStringLiteral("Restored: %1 added, %2 updated, %3 unchanged")
                .arg(summary.added)
                .arg(summary.updated)
                .arg(summary.unchanged));
        return Done;
    }

private:
    TomelyApp &m_app;
};

} // namespace

QString commandsHelp()
{
    return QStringLiteral(
               "Without a command, the window opens. The commands work without a display, on the library of "
               "the app (TOMELY_DATA_DIR or --data-dir chooses its folder):\n"
               "  list [--json]                 Print the books, newest first: id, title, author, year.\n"
               "  add TERM [--pick N]           Search the catalogue and add the first result (or the "
               "N-th).\n"
               "  ask BOOK TOOL                 Stream the tool's answer for the book and store it.\n"
               "  ask BOOK --question TEXT      Stream the answer to a question about the book.\n"
               "  export --markdown DIR         Write one Markdown file per book into DIR.\n"
               "  export --json FILE            Write a backup of the library to FILE.\n"
               "  import FILE                   Add the books of a Goodreads or StoryGraph CSV export.\n"
               "  restore FILE                  Merge a backup into the library.\n"
               "  help                          Show this text.\n"
               "A BOOK is its id, or a part of its title that only one book has. TOOL is one of: ") +
           toolKeys() +
           QStringLiteral(".\nExit codes: 0 done, 1 failed (the reason on standard error), 2 usage error.");
}

namespace {

// Where the command word stands: first, or after the data folder option
// (the one option of the window that commands share).
qsizetype commandIndex(const QStringList &arguments)
{
    qsizetype at = 1;
    if (arguments.value(at) == QLatin1String("--data-dir"))
        at += 2;
    else if (arguments.value(at).startsWith(QLatin1String("--data-dir=")))
        at += 1;
    return at;
}

Command ended(int exitCode)
{
    return Command{exitCode, {}};
}

} // namespace

bool isCommand(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Any word that is no option: an unknown one is a usage error, not a
    // window.
    const QString word = arguments.value(commandIndex(arguments));
    return !word.isEmpty() && !word.startsWith(QLatin1Char('-'));
}

void installLog()
{
    // Standard output is the commands' own and standard error their reasons:
    // the log goes to standard error, and only when QT_LOGGING_RULES asks
    // for it.
    tomely::installMessageHandler(stderr);
    QLoggingCategory::setFilterRules(QStringLiteral("tomely.*.info=false\ntomely.*.warning=false"));
}

Command read(QStringList arguments)
{
    // The command goes first, where the parser expects a program's name.
    if (const qsizetype at = commandIndex(arguments); at > 1 && at < arguments.size())
        arguments.move(at, 1);
    const QString command = arguments.value(1);
    if (command == QLatin1String("help")) {
        write(stdout, Usage + QLatin1Char('\n') + commandsHelp() + QLatin1Char('\n'));
        return ended(Done);
    }

    QCommandLineParser parser;
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QString(), QStringLiteral("dir"));
    const QCommandLineOption json(QStringLiteral("json"), QString(), QStringLiteral("file"));
    const QCommandLineOption jsonFlag(QStringLiteral("json"));
    const QCommandLineOption pick(QStringLiteral("pick"), QString(), QStringLiteral("n"));
    const QCommandLineOption question(QStringLiteral("question"), QString(), QStringLiteral("text"));
    const QCommandLineOption markdown(QStringLiteral("markdown"), QString(), QStringLiteral("dir"));
    parser.addOption(dataDir);
    if (command == QLatin1String("list"))
        parser.addOption(jsonFlag);
    else if (command == QLatin1String("add"))
        parser.addOption(pick);
    else if (command == QLatin1String("ask"))
        parser.addOption(question);
    else if (command == QLatin1String("export"))
        parser.addOptions({markdown, json});
    if (!parser.parse(arguments.mid(1)))
        return ended(misuse(parser.errorText(), command));
    const QStringList words = parser.positionalArguments();

    std::function<int(Session &)> job;
    if (command == QLatin1String("list")) {
        if (!words.isEmpty())
            return ended(misuse(QStringLiteral("list takes no arguments."), command));
        const bool asJson = parser.isSet(jsonFlag);
        job = [asJson](Session &s) { return s.list(asJson); };
    } else if (command == QLatin1String("add")) {
        if (words.size() != 1 || words.first().trimmed().isEmpty())
            return ended(misuse(QStringLiteral("add takes one search term."), command));
        int n = 1;
        if (parser.isSet(pick)) {
            bool ok = false;
            n = parser.value(pick).toInt(&ok);
            if (!ok || n < 1)
                return ended(misuse(QStringLiteral("--pick takes a number from 1."), command));
        }
        job = [term = words.first(), n](Session &s) { return s.add(term, n); };
    } else if (command == QLatin1String("ask")) {
        const QString usage = QStringLiteral("ask takes a book and either a tool or --question TEXT.");
        std::optional<BookToolType> tool;
        QString asked;
        if (parser.isSet(question)) {
            asked = parser.value(question).trimmed();
            if (words.size() != 1 || asked.isEmpty())
                return ended(misuse(usage, command));
        } else {
            if (words.size() != 2)
                return ended(misuse(usage, command));
            tool = bookToolTypeFromRawValue(words.at(1));
            if (!tool || !storedAttribute(*tool))
                return ended(
                    misuse(QStringLiteral("“%1” is no tool; the tools are: %2.").arg(words.at(1), toolKeys()),
                           command));
        }
        job = [name = words.first(), tool, asked](Session &s) { return s.ask(name, tool, asked); };
    } else if (command == QLatin1String("export")) {
        if (!words.isEmpty() || parser.isSet(markdown) == parser.isSet(json))
            return ended(
                misuse(QStringLiteral("export takes either --markdown DIR or --json FILE."), command));
        if (parser.isSet(markdown))
            job = [dir = parser.value(markdown)](Session &s) { return s.exportMarkdown(dir); };
        else
            job = [file = parser.value(json)](Session &s) { return s.exportBackup(file); };
    } else if (command == QLatin1String("import") || command == QLatin1String("restore")) {
        if (words.size() != 1)
            return ended(misuse(command + QStringLiteral(" takes one file."), command));
        if (command == QLatin1String("import"))
            job = [file = words.first()](Session &s) { return s.import(file); };
        else
            job = [file = words.first()](Session &s) { return s.restore(file); };
    } else {
        return ended(misuse(QStringLiteral("“%1” is no command.").arg(command)));
    }

    // Read by the services when they are built.
    if (parser.isSet(dataDir))
        qputenv("TOMELY_DATA_DIR", parser.value(dataDir).toLocal8Bit());
    return Command{std::nullopt, [job = std::move(job)](TomelyApp &app) {
                       Session session(app);
                       if (const auto code = session.unusableStore())
                           return *code;
                       return job(session);
                   }};
}

} // namespace CommandLine

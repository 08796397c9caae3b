/*
 * Runs the command line's commands on the app's services and turns each outcome into printed text
 * and one exit code. A command that works on a book finds it by id or title, calls the service
 * that does the work, prints the result to standard output, and leaves through end(), most often
 * with the code that fail() returned for a message. Listing and restoring go to the store file by
 * its path; the others go through the view context, whose load error they check first. Commands
 * that wait for the network or a worker connect lambdas to the running objects, keep those objects
 * in m_running and return to the event loop.
 */
#include "cli/commands.h"

#include "app/analytics.h"
#include "assistant/answerservice.h"
#include "assistant/chatprovider.h"
#include "assistant/conversation.h"
#include "cli/commandline.h"
#include "cli/output.h"
#include "copy/owncopies.h"
#include "root/tomelyapp.h"
#include "search/itunessearchmanager.h"
#include "store/bookactions.h"
#include "store/bookfetchmodel.h"
#include "store/booklisting.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/sqlitestore.h"
#include "transfer/csvimportjob.h"
#include "transfer/importplanner.h"
#include "transfer/libraryexport.h"
#include "transfer/libraryrestore.h"
#include "transfer/transferfiles.h"
#include "transfer/transfersupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

// The texts of the command line are English only, as its log lines are.

namespace CommandLine {

using CliOutput::fail;
using CliOutput::say;
using CliOutput::write;

namespace {

// "1 book", "2 books": the counts in the commands' reports.
QString counted(qsizetype count, const QString &one, const QString &many)
{
    // Only a count of exactly 1 takes the singular, so an empty library gives “0 books”.
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// The tools whose answers are stored, by the keys the app names them with.
QList<BookToolType> studyTools()
{
    QList<BookToolType> tools;
    for (BookToolType type : allBookToolTypes()) {
        // Tools without a stored attribute are left out here, which is what lets appendJsonBook
        // dereference storedAttribute(type) without a check.
        if (storedAttribute(type))
            tools.append(type);
    }
    return tools;
}

QString yearOf(const TMBook *book)
{
    // The year is the first four characters when they read as a positive number: “2019-05-01”
    // gives “2019”, while a missing date, “n.d.” or “0000-01-01” gives an empty string, which
    // callers take as no year.
    const QString date = book->releaseDate().value_or(QString());
    return date.size() >= 4 && date.left(4).toInt() > 0 ? date.left(4) : QString();
}

QString idOf(const TMBook *book)
{
    // The same form as listedId: no braces, upper case. Ids printed by add and by list can
    // therefore be compared as text, and either can be given back as a book's name. This text is
    // also the key under which OwnCopies files a book's copy, so changing its form would lose
    // sight of the copies already attached.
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

// The book named by its id, by its whole title, or by a part of its title
// that only one book has; otherwise why not, with the candidates.
std::variant<TMBook *, QString> findBook(const QList<TMBook *> &books, const QString &name)
{
    // A name that is not a UUID parses to the null one, which is kept out of the comparison below
    // so that it can't match a book by accident.
    const QUuid id = QUuid::fromString(name.trimmed());
    QList<TMBook *> whole;
    QList<TMBook *> part;
    for (TMBook *book : books) {
        // An id settles the matter at once, even when some other book has this very text as its
        // title.
        if (!id.isNull() && book->id() == id)
            return book;
        const QString title = book->title().value_or(QString());
        // Titles are compared without regard to case. An empty name is kept from the partial
        // match, because each title contains the empty string and the whole library would become
        // candidates.
        if (title.compare(name, Qt::CaseInsensitive) == 0)
            whole.append(book);
        else if (!name.isEmpty() && title.contains(name, Qt::CaseInsensitive))
            part.append(book);
    }
    // One exact title wins over any number of partial ones: with “Emma” and “Emma's Garden” in the
    // library, “emma” names the first and is not ambiguous.
    if (whole.size() == 1)
        return whole.first();
    // Partial matches count only when no title matched whole. Two books both called “Emma” are
    // therefore listed as the candidates, without the longer titles that merely contain the word.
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

// Listing: the store's UTF-8 as printed, with what is not valid UTF-8
// replaced as the app would read it.
QByteArray validText(QByteArrayView text)
{
    // Pure ASCII is copied as it is. The first byte of 0x80 or above sends the whole text through
    // QString and back, which turns invalid sequences into the replacement character and leaves
    // valid text unchanged.
    for (const char c : text) {
        if (uchar(c) >= 0x80)
            return QString::fromUtf8(text).toUtf8();
    }
    return text.toByteArray();
}

// A JSON string as Qt's JSON writer puts it.
void appendJsonString(QByteArray &out, QByteArrayView utf8)
{
    static const char Hex[] = "0123456789abcdef";
    // Made valid before escaping, since JSON must be valid text. The loop can then work byte by
    // byte: bytes of a multi-byte UTF-8 character are 0x80 or above and can't be mistaken for a
    // quote, a backslash or a control character.
    const QByteArray text = validText(utf8);
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (uchar(c) < 0x20) {
                out += "\\u00";
                out += Hex[uchar(c) >> 4];
                out += Hex[uchar(c) & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendJsonText(QByteArray &out, const std::optional<QByteArrayView> &text)
{
    // A missing value becomes null, while a present but empty one becomes "", so the two stay
    // apart in the output.
    if (text)
        appendJsonString(out, *text);
    else
        out += "null";
}

QByteArray listedId(QByteArrayView id)
{
    // Parsed and printed again instead of copied, so the listing shows the same upper-case form as
    // idOf whatever case the store holds.
    const QUuid uuid = QUuid::fromString(QLatin1StringView(id.data(), id.size()));
    return uuid.toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

// One book of `list --json`, laid out as QJsonDocument's indented form.
void appendJsonBook(QByteArray &out, const ListedBook &book, const QList<BookToolType> &tools)
{
    // The keys are written in alphabetical order, the order in which QJsonObject keeps them, and
    // the indentation is spelled out by hand. A new key has to go in at its sorted place, with the
    // comma and line break of its neighbours.
    out += "    {\n        \"added\": ";
    if (book.timestamp) {
        out += '"';
        out +=
            QDateTime::fromMSecsSinceEpoch(*book.timestamp, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
        out += '"';
    } else {
        out += "null";
    }
    out += ",\n        \"answers\": [\n";
    bool first = true;
    for (BookToolType type : tools) {
        if (!book.hasAnswer(*storedAttribute(type)))
            continue;
        // The separator goes before each entry but the first, because which tools have an answer
        // is known only as the loop reaches them.
        if (!first)
            out += ",\n";
        first = false;
        out += "            \"";
        out += rawValue(type).toLatin1();
        out += '"';
    }
    // With no answers the opening line already ended in a line break, so the bracket follows
    // directly; otherwise the last entry still needs its own line break first.
    out += first ? "        ],\n" : "\n        ],\n";
    out += "        \"author\": ";
    appendJsonText(out, book.author);
    out += ",\n        \"bookID\": ";
    out += QByteArray::number(book.bookID);
    out += ",\n        \"coverURL\": ";
    appendJsonText(out, book.coverURL);
    out += ",\n        \"id\": \"";
    out += listedId(book.id);
    out += "\",\n        \"releaseDate\": ";
    appendJsonText(out, book.releaseDate);
    out += ",\n        \"storeURL\": ";
    appendJsonText(out, book.storeURL);
    out += ",\n        \"title\": ";
    appendJsonText(out, book.title);
    out += "\n    }";
}

// One line of `list`: "<id>  <title> — <author> (<year>)".
void appendLine(QByteArray &out, const ListedBook &book)
{
    out += listedId(book.id);
    out += "  ";
    out += validText(book.title.value_or(QByteArrayView()));
    if (book.author && !book.author->isEmpty()) {
        out += " — ";
        out += validText(*book.author);
    }
    // The byte count is a cheap first test, and the characters are counted again after decoding:
    // two accented letters fill four bytes but are no four-digit year. The year rule is the same
    // as in yearOf.
    if (book.releaseDate && book.releaseDate->size() >= 4) {
        const QString date = QString::fromUtf8(*book.releaseDate);
        if (date.size() >= 4 && date.left(4).toInt() > 0)
            out += " (" + date.left(4).toUtf8() + ')';
    }
    out += '\n';
}

// A folder named by bytes that may not be UTF-8, created with its parents
// when missing, as a path Qt can use: itself when its name is text, else
// the open folder through /proc (the process's own view of it).
struct FolderPath
{
    QString path;
    QString error;
};

FolderPath folderPath(const QByteArray &folder, int *fd)
{
    // Decoding and encoding again gives the same bytes only when the name survives as a QString.
    // Such a path is returned as it stands: no folder is created here and fd is left untouched.
    if (QFile::encodeName(QFile::decodeName(folder)) == folder)
        return {QFile::decodeName(folder), {}};
    // Creates the parents from the top down. The search starts at 1 so that the leading slash of
    // an absolute path isn't taken for an empty first part: “/a/b” makes “/a”, then “/a/b”, where
    // no further slash is found and the loop ends.
    for (qsizetype slash = folder.indexOf('/', 1);; slash = folder.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? folder : folder.left(slash);
        // EEXIST is no failure, as the upper folders are usually there already. It is also what a
        // plain file of that name gives; O_DIRECTORY in the open below then refuses it.
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            return {
                {},
                QStringLiteral("The folder “%1” couldn’t be created.").arg(TransferFiles::shownName(folder))};
        if (slash < 0)
            break;
    }
    *fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*fd < 0)
        return {{},
                QStringLiteral("The folder “%1” couldn’t be created.").arg(TransferFiles::shownName(folder))};
    // The path works only while the descriptor is open, so it is the caller's to close, and only
    // after the last use of the path.
    return {QStringLiteral("/proc/self/fd/%1").arg(*fd), {}};
}

} // namespace

CommandRunner::CommandRunner(TomelyApp &app, std::function<void(int)> done)
    : m_app(app)
    , m_done(std::move(done))
{
}

CommandRunner::~CommandRunner() = default;

void CommandRunner::end(int code)
{
    // The callback is taken out of the member before it is called, so a second end() finds it
    // empty and does nothing. Several handlers of one command may therefore each try to end it,
    // and the first code stands.
    if (auto done = std::exchange(m_done, nullptr))
        done(code);
}

std::optional<int> CommandRunner::unusableStore()
{
    // A StoreResult holds a value when something went wrong. On failure the message has been
    // printed by fail() already, so the caller just passes the code on to end().
    if (const StoreResult &error = m_app.persistenceController.loadError())
        return fail(error->description + QStringLiteral(" (") +
                    m_app.persistenceController.container().storePath() + QLatin1Char(')'));
    return std::nullopt;
}

ObjectContext *CommandRunner::context()
{
    return m_app.persistenceController.viewContext();
}

// `what` and why the last save failed: "The answer couldn’t be saved: The
// library couldn’t be saved. (database or disk is full)".
QString CommandRunner::unsaved(const QString &what)
{
    // Meant to be read right after the failed save, as it takes the context's latest save error.
    // Without one the sentence simply ends in a full stop.
    const StoreResult &error = context()->saveError();
    return error ? what + QStringLiteral(": ") + error->description : what + QLatin1Char('.');
}

void CommandRunner::list(bool json)
{
    // Straight from the store, a book at a time: no book objects.
    const QString path = m_app.persistenceController.container().storePath();
    const QList<BookToolType> tools = studyTools();
    QByteArray out;
    bool first = true;
    bool written = true;
    // Output goes out in pieces of about 64 KiB, so memory stays small for a large library. The
    // write stands before && so that it is made in any case, and a failure, once seen, stays in
    // `written`.
    const auto flushSome = [&out, &written] {
        if (out.size() >= qsizetype(64) * 1024) {
            written = write(stdout, out, false) && written;
            out.clear();
        }
    };
    if (json)
        out += "[\n";
    // The fields of a ListedBook are views, so each book is turned into output within the callback
    // and nothing of it is kept.
    const StoreResult error = listBooks(path, [&](const ListedBook &book) {
        if (json) {
            if (!first)
                out += ",\n";
            appendJsonBook(out, book, tools);
        } else {
            appendLine(out, book);
        }
        first = false;
        flushSome();
        return written; // no use going on into a full disk
    });
    // Text still waiting in the buffer is dropped on an error, so a listing that fails before the
    // first 64 KiB prints nothing to standard output.
    if (error) {
        end(fail(error->description + QStringLiteral(" (") + path + QLatin1Char(')')));
        return;
    }
    // Closes the array to match the last entry, which has no line break of its own; an empty
    // library gives “[” and “]” on two lines.
    if (json)
        out += first ? "]\n" : "\n]\n";
    write(stdout, out);
    end(Done);
}

void CommandRunner::add(const QString &term, int pick)
{
    if (const auto code = unusableStore())
        return end(*code);
    iTunesSearchManager *catalogue = m_app.services().get<iTunesSearchManager>();
    iTunesSearchTask *task = catalogue->search(term, iTunesSearchManager::ResultLimit, this);
    QObject::connect(task, &iTunesSearchTask::finished, this, [this, task, term, pick] {
        // Deletion waits for the event loop, so the references to the task's error and results
        // below stay valid until this handler has returned.
        task->deleteLater();
        if (const auto &error = task->error())
            return end(fail(error->localizedDescription()));
        const QList<ISResult> &results = task->response().results;
        if (results.isEmpty())
            return end(fail(QStringLiteral("The catalogue has no book for “%1”.").arg(term)));
        // The pick counts from 1: with 5 results, 5 is the last accepted and takes index 4. The
        // caller must not pass less than 1, as only the upper bound is tested here.
        if (pick > results.size())
            return end(fail(QStringLiteral("The catalogue has %1 results for “%2”, not %3.")
                                .arg(results.size())
                                .arg(term)
                                .arg(pick)));
        const ISResult &result = results.at(pick - 1);

        // Added as the search screen adds it.
        if (const TMBook *book = BookActions::inLibrary(context()->books(), result.trackID))
            return end(fail(QStringLiteral("This book is already in the library: ") + lineOf(book)));
        AnalyticsClient *analytics = m_app.services().get<AnalyticsClient>();
        const TMBook *added = BookActions::addCatalogueBook(
            context(), result.bookFields(),
            [analytics = QPointer<AnalyticsClient>(analytics)](const StoreResult &outcome) {
                // An empty outcome means success, so the event is sent only for a book that was
                // really saved. The QPointer covers a client destroyed before the outcome arrives.
                if (!outcome && analytics)
                    analytics->signal(QStringLiteral("addedBook"));
            });
        // A successful save leaves the context without changes. Changes still pending mean that
        // the book exists in memory but not in the store, and that counts as a failure.
        if (!added || context()->hasChanges())
            return end(fail(unsaved(QStringLiteral("The book couldn’t be added"))));
        say(lineOf(added));
        end(Done);
    });
}

void CommandRunner::ask(const QString &name, const std::optional<BookToolType> tool, const QString &question)
{
    if (const auto code = unusableStore())
        return end(*code);
    const auto found = findBook(context()->books(), name);
    if (const auto *why = std::get_if<QString>(&found))
        return end(fail(*why));
    TMBook *book = std::get<TMBook *>(found);

    auto provider = std::make_shared<ChatProvider>(m_app.services());
    auto answers = std::make_shared<AnswerService>(nullptr, nullptr, nullptr);
    // How much of the answer is already printed, in UTF-16 units. Both handlers share it: the
    // first prints what is new, the second whatever is left at the end.
    auto shown = std::make_shared<qsizetype>(0);
    QObject::connect(answers.get(), &AnswerService::answerChanged, this, [shown](const QString &answer) {
        // The provider only ever appends. Half a surrogate pair waits for
        // its other half.
        qsizetype end = answer.size();
        // If the answer has 11 units and the last is the first half of an emoji, 10 are printed
        // and counted; the next change starts from 10 with both halves there. Printed alone, the
        // half could not be encoded as UTF-8.
        if (end > *shown && answer.at(end - 1).isHighSurrogate())
            --end;
        write(stdout, answer.mid(*shown, end - *shown));
        *shown = end;
    });
    QObject::connect(
        answers.get(), &AnswerService::generationEnded, this,
        [this, provider, shown, tool, question, askedAt = QDateTime::currentDateTimeUtc(),
         book = QPointer<TMBook>(book)](ChatProvider::Outcome outcome, AnswerService::Ending) {
            const QString answer = provider->response();
            // Prints what the last change held back or did not bring, before any message, so the
            // text on standard output is complete even for an answer that failed.
            write(stdout, answer.mid(*shown));
            if (!answer.isEmpty() && !answer.endsWith(QLatin1Char('\n')))
                write(stdout, QStringLiteral("\n"));
            if (outcome != ChatProvider::Outcome::Completed) {
                QString why = provider->errorMessage();
                if (why.isEmpty())
                    why = QStringLiteral("The answer stopped before it was complete.");
                // Said only where there is one: a first answer that fails
                // leaves the tool without any.
                if (tool && book &&
                    !AnswerService::storedAnswer(book, BookTool::shared(*tool), QString()).isEmpty())
                    why += QStringLiteral("\ntomely: The stored answer is kept.");
                return end(fail(why));
            }
            // A completed answer can still have failed to reach the store; pending changes are the
            // sign of it, as in add().
            if (context()->hasChanges())
                return end(fail(unsaved(QStringLiteral("The answer couldn’t be saved"))));
            // An Ask AI question and its answer join the book's history.
            if (!tool && book) {
                // A question with no tool starts a new exchange, so no follow-up is passed, in
                // contrast to followUp(). The time is the one at which the question was asked,
                // taken when the command connected, not when the answer ended.
                if (const auto error =
                        ConversationRules::keep(context()->store()->conversations(), book->id(),
                                                BookToolType::Chat, std::nullopt, question, answer, askedAt))
                    return end(fail(QStringLiteral("The answer couldn’t be kept: ") + error->description));
            }
            end(Done);
        },
        Qt::QueuedConnection);
    // Held here because the command returns long before the answer is complete, and the
    // connections alone don't keep the service alive. Nothing is taken out again, so these objects
    // live as long as the runner.
    m_running.push_back(provider);
    m_running.push_back(answers);
    // Without a tool the question goes to the Chat tool.
    const BookTool &chosen = BookTool::shared(tool.value_or(BookToolType::Chat));
    if (!answers->generate(chosen, book, provider.get(), question))
        return end(fail(QStringLiteral("This book has no title to ask about.")));
}

std::variant<TMBook *, int> CommandRunner::bookNamed(const QString &name)
{
    // The shared start of attach, detach and check. An int in the result is an exit code whose
    // message is already printed, so callers end with it and say nothing more.
    if (const auto code = unusableStore())
        return *code;
    const auto found = findBook(context()->books(), name);
    if (const auto *why = std::get_if<QString>(&found))
        return fail(*why);
    return std::get<TMBook *>(found);
}

void CommandRunner::attach(const QString &name, const QString &file)
{
    const auto found = bookNamed(name);
    if (const int *code = std::get_if<int>(&found))
        return end(*code);
    TMBook *book = std::get<TMBook *>(found);
    OwnCopies *copies = m_app.services().get<OwnCopies>();
    std::shared_ptr<CopyJob> job = copies->attach(idOf(book), file);
    // The handler keeps copies of the id and title instead of the book, so it doesn't depend on
    // the book still being there when the worker ends. It is connected before start(), so the
    // ending can't be missed.
    QObject::connect(
        job.get(), &CopyJob::finished, this,
        [this, copies, id = idOf(book), title = book->title().value_or(QString()),
         file](bool attached, bool, const QString &reason) {
            if (!attached)
                return end(fail(reason.isEmpty() ? QStringLiteral("The copy wasn’t attached.") : reason));
            const auto info = copies->info(id);
            // The four texts are filled in by a single arg() call, which replaces them in one
            // pass: a file or title that itself contains “%3” is printed as it is. With no
            // information on the copy, both counts read 0.
            say(QStringLiteral("Attached “%1” to “%2”: %3, %4.")
                    .arg(QFileInfo(file).fileName(), title,
                         counted(info ? info->chapterTitles.size() : 0, QStringLiteral("chapter"),
                                 QStringLiteral("chapters")),
                         counted(info ? info->passageCount : 0, QStringLiteral("passage"),
                                 QStringLiteral("passages"))));
            end(Done);
        });
    m_running.push_back(job);
    job->start();
}

void CommandRunner::detach(const QString &name)
{
    const auto found = bookNamed(name);
    if (const int *code = std::get_if<int>(&found))
        return end(*code);
    TMBook *book = std::get<TMBook *>(found);
    if (!m_app.services().get<OwnCopies>()->detach(idOf(book)))
        return end(fail(QStringLiteral("“%1” has no copy attached on this device.")
                            .arg(book->title().value_or(QString()))));
    say(QStringLiteral("Detached your copy from “%1”.").arg(book->title().value_or(QString())));
    end(Done);
}

void CommandRunner::check(const QString &name, BookToolType tool, bool json)
{
    const auto found = bookNamed(name);
    if (const int *code = std::get_if<int>(&found))
        return end(*code);
    TMBook *book = std::get<TMBook *>(found);
    OwnCopies *copies = m_app.services().get<OwnCopies>();
    const QString title = book->title().value_or(QString());
    // The copy is looked for before the answer, so when both are missing the reader is told about
    // the copy first.
    if (!copies->info(idOf(book)))
        return end(fail(QStringLiteral("“%1” has no copy attached on this device; attach one with: "
                                       "tomely attach BOOK FILE")
                            .arg(title)));
    const QString answer = AnswerService::storedAnswer(book, BookTool::shared(tool), QString());
    if (answer.isEmpty())
        return end(fail(QStringLiteral("“%1” has no stored %2 answer.").arg(title, rawValue(tool))));
    const QList<CheckedQuote> checked = copies->check(idOf(book), answer);
    if (json) {
        write(stdout, QuoteCheck::json(checked));
        return end(Done);
    }
    for (const CheckedQuote &quote : checked) {
        // For chapter 3, an empty title or “Chapter 3” gives “In your copy · Chapter 3”, and the
        // title “The Ball” gives “In your copy · Chapter 3: The Ball”.
        const QString where =
            !quote.found ? QStringLiteral("Not found in your copy")
            // A title that names its chapter ("Chapter 3") stands alone.
            : quote.chapterTitle.isEmpty() ||
                    quote.chapterTitle.startsWith(QStringLiteral("Chapter %1").arg(quote.chapter),
                                                  Qt::CaseInsensitive)
                ? QStringLiteral("In your copy · %1")
                      .arg(quote.chapterTitle.isEmpty() ? QStringLiteral("Chapter %1").arg(quote.chapter)
                                                        : quote.chapterTitle)
                : QStringLiteral("In your copy · Chapter %1: %2").arg(quote.chapter).arg(quote.chapterTitle);
        say(QStringLiteral("“%1”\n  %2").arg(quote.quotation.text, where));
    }
    // Quotations that were not found are a result, not a failure: the command still ends with
    // Done, in this form and in JSON.
    say(QuoteCheck::summary(checked) + u'.');
    end(Done);
}

void CommandRunner::followUp(const QString &name, BookToolType tool, const QString &question)
{
    if (const auto code = unusableStore())
        return end(*code);
    const auto found = findBook(context()->books(), name);
    if (const auto *why = std::get_if<QString>(&found))
        return end(fail(*why));
    TMBook *book = std::get<TMBook *>(found);
    Conversations conversations = context()->store()->conversations();
    QList<Turn> turns;
    // Turns are read before the question is sent, because the earlier exchange and the stored
    // answer together make up the messages the provider gets. The new turns are added only after
    // the answer has finished.
    if (const auto error = conversations.thread(book->id(), ConversationRules::threadOf(tool), turns))
        return end(fail(error->description));
    const auto followUp = ConversationRules::followUp(
        book, tool, turns, AnswerService::storedAnswer(book, BookTool::shared(tool), QString()));
    if (!followUp)
        return end(fail(QStringLiteral("This book has no answer of that tool to follow up on yet.")));

    auto provider = std::make_shared<ChatProvider>(m_app.services());
    auto shown = std::make_shared<qsizetype>(0);
    QObject::connect(provider.get(), &ChatProvider::responseChanged, this, [provider, shown] {
        const QString answer = provider->response();
        qsizetype end = answer.size();
        if (end > *shown && answer.at(end - 1).isHighSurrogate())
            --end;
        // The count only moves forward, so a change that brings no new text, or just half a pair,
        // prints nothing and repeats nothing.
        if (end > *shown)
            write(stdout, answer.mid(*shown, end - *shown));
        *shown = std::max(*shown, end);
    });
    const QDateTime askedAt = QDateTime::currentDateTimeUtc();
    m_running.push_back(provider);
    // The stream is started first and its task asked for afterwards. The connection is queued, so
    // the handler runs from the event loop, after whatever is connected directly to the same
    // signal, and reads the provider's state and text then.
    provider->streamFollowUp(followUp->messages, followUp->keepFirst, question);
    QObject::connect(
        provider->streamTask(), &StreamTask::finished, this,
        [this, provider, shown, tool, question, followUp, askedAt, bookId = book->id()] {
            const QString answer = provider->response();
            write(stdout, answer.mid(*shown));
            if (!answer.isEmpty() && !answer.endsWith(QLatin1Char('\n')))
                write(stdout, QStringLiteral("\n"));
            if (provider->state() != ChatProvider::State::Finished) {
                // Only a finished answer is kept.
                const QString why = provider->errorMessage();
                return end(
                    fail(why.isEmpty() ? QStringLiteral("The answer stopped before it was complete.") : why));
            }
            // Given the follow-up the question was built on, and the book's id instead of the
            // book, which may have gone while the answer was streaming.
            if (const auto error = ConversationRules::keep(context()->store()->conversations(), bookId, tool,
                                                           followUp, question, answer, askedAt))
                return end(fail(QStringLiteral("The answer couldn’t be kept: ") + error->description));
            end(Done);
        },
        Qt::QueuedConnection);
}

void CommandRunner::conversation(const QString &name, BookToolType tool, bool json)
{
    if (const auto code = unusableStore())
        return end(*code);
    const auto found = findBook(context()->books(), name);
    if (const auto *why = std::get_if<QString>(&found))
        return end(fail(*why));
    QList<Turn> turns;
    if (const auto error = context()->store()->conversations().thread(
            std::get<TMBook *>(found)->id(), ConversationRules::threadOf(tool), turns))
        return end(fail(error->description));
    // A thread without turns is no error: it prints an empty array, or nothing at all as plain
    // text, and ends with Done.
    QByteArray out;
    if (json) {
        QJsonArray array;
        for (const Turn &turn : std::as_const(turns))
            array.append(
                QJsonObject{{QStringLiteral("role"), Turn::roleName(turn.role)},
                            {QStringLiteral("text"), turn.text},
                            {QStringLiteral("time"), turn.time.toUTC().toString(Qt::ISODateWithMs)}});
        out = QJsonDocument(array).toJson(QJsonDocument::Indented);
    } else {
        for (const Turn &turn : std::as_const(turns)) {
            // Each line of a question is marked, not just its first: “a” and “b” on two lines
            // become “> a” and “> b”. Answers are printed unmarked, and a blank line follows each
            // turn.
            out += (turn.role == Turn::Role::User ? QByteArrayLiteral("> ") : QByteArray()) +
                   turn.text.toUtf8().replace("\n", turn.role == Turn::Role::User ? "\n> " : "\n") + "\n\n";
        }
    }
    write(stdout, out);
    end(Done);
}

void CommandRunner::exportMarkdown(const QByteArray &folder)
{
    if (const auto code = unusableStore())
        return end(*code);
    // Stays -1 when the folder's name is ordinary text; only the /proc form opens a descriptor
    // that has to be closed here.
    int fd = -1;
    const FolderPath path = folderPath(folder, &fd);
    if (!path.error.isEmpty())
        return end(fail(path.error));
    const auto written =
        MarkdownExport::write(path.path, libraryOf(m_app),
                              m_app.services().get<TransferSupport>()->answerTitles, context()->store());
    // Closed after the export and not before, since the path may lead through this descriptor, and
    // ahead of the error return so that both ways out release it.
    if (fd >= 0)
        ::close(fd);
    if (const auto *why = std::get_if<QString>(&written))
        return end(fail(*why));
    const MarkdownExport::Written &done = std::get<MarkdownExport::Written>(written);
    // A file that could not be written does not stop the others.
    for (const QString &failure : done.failures)
        fail(failure);
    // The folder's own bytes are printed after the encoded text, so the reader sees the name as
    // given and not a /proc path or a replaced character.
    write(stdout, QStringLiteral("Wrote %1 to ")
                          .arg(counted(done.files, QStringLiteral("file"), QStringLiteral("files")))
                          .toUtf8() +
                      folder + '\n');
    // Each failure has been printed above, and a single one is enough for the Failed code,
    // although the count still tells how many files were written.
    end(done.failures.isEmpty() ? Done : Failed);
}

void CommandRunner::exportBackup(const QByteArray &file)
{
    if (const auto code = unusableStore())
        return end(*code);
    const QList<TMBook *> books = libraryOf(m_app);
    const QList<Turn> turns = LibraryBackup::turnsOf(context()->store(), books);
    if (file == "-") {
        // Standard output takes the backup; a failed write is reported at
        // the end like any other.
        QFile out;
        // The flush belongs to the test: written data may still sit in a buffer, and a full disk
        // may show only when it is pushed out. No “Wrote” line follows on this path, as it would
        // end up inside the backup.
        if (!out.open(stdout, QIODevice::WriteOnly) || !LibraryBackup::writeTo(out, books, turns) ||
            !out.flush())
            return end(fail(QStringLiteral("The backup couldn’t be written: ") + out.errorString()));
        return end(Done);
    }
    if (const auto why = LibraryBackup::write(file, books, turns))
        return end(fail(*why));
    write(stdout, QStringLiteral("Wrote the backup of %1 to ")
                          .arg(counted(books.size(), QStringLiteral("book"), QStringLiteral("books")))
                          .toUtf8() +
                      file + '\n');
    end(Done);
}

void CommandRunner::import(const QByteArray &file)
{
    if (const auto code = unusableStore())
        return end(*code);
    // Opened before any job is made, so a file that can't be opened ends the command at once,
    // without starting the worker.
    auto opened = CsvImportReader::open(file);
    if (const auto *why = std::get_if<QString>(&opened))
        return end(fail(*why));

    // The file is read on a worker, then each row looked up in turn; the
    // progress of both goes to standard error.
    auto reading = std::make_shared<CsvImportJob>();
    auto planner =
        std::make_shared<ImportPlanner>(context(), m_app.services().get<TransferSupport>()->lookup);
    m_running.push_back(reading);
    m_running.push_back(planner);
    auto shownPercent = std::make_shared<int>(-1);
    QObject::connect(reading.get(), &CsvImportJob::progressChanged, this, [reading, shownPercent] {
        const qint64 total = reading->bytesTotal();
        // An empty file counts as 100% and avoids a division by zero.
        const int percent = total > 0 ? int(reading->bytesRead() * 100 / total) : 100;
        // One line for each step of ten: after 23% is shown, 24 to 29 print nothing and 30 prints
        // again.
        if (percent / 10 == *shownPercent / 10)
            return;
        *shownPercent = percent;
        write(stderr, QStringLiteral("tomely: reading the file: %1%\n").arg(percent));
    });
    auto sinceShown = std::make_shared<QElapsedTimer>();
    QObject::connect(planner.get(), &ImportPlanner::progressChanged, this, [planner, sinceShown] {
        // A line a second at most, and the last.
        if (planner->progress() < planner->total() && sinceShown->isValid() && sinceShown->elapsed() < 1000)
            return;
        sinceShown->start();
        write(stderr, QStringLiteral("tomely: looked up %1 of %2 books\n")
                          .arg(planner->progress())
                          .arg(planner->total()));
    });
    QObject::connect(planner.get(), &ImportPlanner::finished, this, [this](const ImportSummary &summary) {
        if (!summary.unreadableLines.isEmpty()) {
            QStringList lines;
            for (int line : std::as_const(summary.unreadableLines))
                lines.append(QString::number(line));
            write(stderr, QStringLiteral("tomely: lines that could not be read: %1\n")
                              .arg(lines.join(QStringLiteral(", "))));
        }
        // Printed even when the import stopped with an error, so the reader learns how many books
        // were taken in before the error message and its code follow.
        say(QStringLiteral("Imported %1 (%2 found in the catalogue); %3 already in the library")
                .arg(counted(summary.imported, QStringLiteral("book"), QStringLiteral("books")))
                .arg(summary.matched)
                .arg(summary.duplicates));
        end(summary.error.isEmpty() ? Done : fail(summary.error));
    });
    QObject::connect(reading.get(), &CsvImportJob::finished, this, [reading, planner, this] {
        // The result is taken out of the job and moved into the planner, so the rows are not
        // copied. The lookups start only here, once the whole file is read; a file that fails in
        // reading never reaches the planner.
        auto read = reading->takeResult();
        if (const auto *why = std::get_if<QString>(&read))
            return end(fail(*why));
        planner->start(std::get<CsvImport>(std::move(read)));
    });
    reading->start(std::get<std::unique_ptr<CsvExportReader>>(std::move(opened)));
}

void CommandRunner::restore(const QByteArray &file)
{
    // Into the store file itself, a batch at a time: the library's books are
    // not loaded.
    const QString path = m_app.persistenceController.container().storePath();
    // Opened by this command itself, so an unusable library is reported from this open() and not
    // through unusableStore(). The store is tried before the backup file, so its error comes first
    // when both are at fault.
    SqliteStore store(path);
    if (const StoreResult error = store.open())
        return end(fail(error->description + QStringLiteral(" (") + path + QLatin1Char(')')));
    QFile backup;
    if (const auto why = TransferFiles::openToRead(file, backup))
        return end(fail(*why));
    // Checked before anything is read, so an oversized file is refused without changing the
    // library. A file of exactly MaxBytes still passes.
    if (backup.size() > LibraryBackup::MaxBytes)
        return end(fail(QStringLiteral("The file “%1” is too large to be a Tomely library backup.")
                            .arg(TransferFiles::shownName(file))));
    const auto restored = LibraryRestore::restore(store, backup);
    if (const auto *why = std::get_if<QString>(&restored))
        return end(fail(*why));
    const RestoreSummary &summary = std::get<RestoreSummary>(restored);
    // Entries that can't be read are named on standard error and skipped. They don't change the
    // exit code, so a script that needs to know about them has to look at standard error.
    for (const auto &[position, reason] : summary.unreadableEntries)
        write(stderr, QStringLiteral("tomely: entry %1 skipped: %2\n").arg(position).arg(reason));
    say(QStringLiteral("Restored: %1 added, %2 updated, %3 unchanged")
            .arg(summary.added)
            .arg(summary.updated)
            .arg(summary.unchanged));
    end(Done);
}

} // namespace CommandLine

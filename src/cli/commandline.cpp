/*
 * Turns the program's arguments into a job for CommandRunner and runs it inside the event loop.
 * read() brings the command word to the front, registers the options that command knows, checks
 * the words and packs the checked values into a closure; help and usage errors come back as a
 * finished exit code instead. run() then starts the closure and returns the code the runner
 * reports. read() has to come before the services are built, because it passes the data folder on
 * through the environment. Paths travel as text with stray bytes encoded in it, and
 * argumentBytes() turns them back.
 */
#include "cli/commandline.h"

#include "app/log.h"
#include "assistant/booktool.h"
#include "cli/commands.h"
#include "cli/output.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QTimer>

// The texts of the command line are English only, as its log lines are.

namespace CommandLine {

namespace {

// misuse() picks lines out of this text by looking for " tomely ", the command and a space, so
// each form needs a line of its own with something after the command word.
const QString Usage = QStringLiteral("Usage: tomely list [--json]\n"
                                     "       tomely add TERM [--pick N]\n"
                                     "       tomely ask BOOK TOOL\n"
                                     "       tomely ask BOOK --question TEXT\n"
                                     "       tomely ask BOOK TOOL --follow-up TEXT\n"
                                     "       tomely conversation BOOK [TOOL] [--json]\n"
                                     "       tomely export --markdown DIR | --json FILE\n"
                                     "       tomely import FILE\n"
                                     "       tomely restore FILE\n"
                                     "       tomely attach BOOK FILE\n"
                                     "       tomely detach BOOK\n"
                                     "       tomely check BOOK TOOL [--json]\n");

// Lists the tools that have a stored attribute. read() applies the same test to a tool's name, so
// the list in its messages matches what it accepts.
QString toolKeys()
{
    QStringList keys;
    for (BookToolType type : allBookToolTypes()) {
        if (storedAttribute(type))
            keys.append(rawValue(type));
    }
    return keys.join(QStringLiteral(", "));
}

// Where the command word stands: first, or after the data folder option
// (the one option of the window that commands share).
qsizetype commandIndex(const QStringList &arguments)
{
    // Position 0 is the program. "tomely list" gives 1, "tomely --data-dir=/x list" gives 2 and
    // "tomely --data-dir /x list" gives 3. The result may lie past the end when nothing follows
    // the option, so callers read it with value() or compare it with the size.
    qsizetype at = 1;
    if (arguments.value(at) == QLatin1String("--data-dir"))
        at += 2;
    else if (arguments.value(at).startsWith(QLatin1String("--data-dir=")))
        at += 1;
    return at;
}

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(argumentText(QByteArray(argv[i])));
    return arguments;
}

Command ended(int exitCode)
{
    // A set exit code marks the command as over; its start function is empty and must not be
    // called.
    return Command{exitCode, {}};
}

// The length of the valid UTF-8 sequence at `at`, 0 when there is none.
int sequenceAt(const QByteArray &bytes, qsizetype at)
{
    // The first byte decides the length and gives the top bits; each later byte adds six. E2 82 AC
    // starts with 2, becomes 0x82 and then 0x20AC, the euro sign, so the result is 3.
    const auto c = uchar(bytes[at]);
    if (c < 0x80)
        return 1;
    int length = 0;
    char32_t code = 0;
    // C0 and C1 are left out because they could only begin overlong two-byte forms, which is why
    // the overlong test below needs just lengths 3 and 4.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes counts as none; this also keeps the loop below
    // inside the array.
    if (at + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const auto next = uchar(bytes[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // The bit pattern alone isn't enough: E0 80 80 would be an overlong 0, ED A0 80 the surrogate
    // 0xD800, and F4 90 80 80 would give 0x110000, past the last code point.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

} // namespace

QString argumentText(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error rather than something held back for
    // more input. ConvertInitialBom keeps a leading byte order mark as a character instead of
    // dropping it.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (!decoder.hasError())
        return text;
    // Each byte that is no part of a character stands for itself, as a lone
    // low surrogate no text can hold.
    text.clear();
    for (qsizetype at = 0; at < bytes.size();) {
        const int length = sequenceAt(bytes, at);
        if (length) {
            text += QString::fromUtf8(bytes.constData() + at, length);
            at += length;
        } else {
            text += QChar(char16_t(0xDC00 + uchar(bytes[at])));
            ++at;
        }
    }
    return text;
}

QByteArray argumentBytes(const QString &text)
{
    QByteArray bytes;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c >= 0xDC80 && c <= 0xDCFF && (at == 0 || !text[at - 1].isHighSurrogate())) {
            bytes += char(c - 0xDC00);
            continue;
        }
        // Both halves of a surrogate pair have to be converted together, as neither is a character
        // alone. U+1F600 takes two units here and gives four bytes; the loop's own ++at accounts
        // for one of the units.
        const qsizetype length = text[at].isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
        bytes += QStringView(text).sliced(at, length).toUtf8();
        at += length - 1;
    }
    return bytes;
}

int misuse(const QString &why, const QString &command)
{
    QStringList lines = Usage.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The space after the command keeps a shorter word from matching a longer command. "ask" finds
    // its three forms; an unknown or empty command finds none, and all lines stay.
    const QStringList own = lines.filter(QStringLiteral(" tomely ") + command + QLatin1Char(' '));
    if (!command.isEmpty() && !own.isEmpty())
        lines = own;
    // Cuts whatever stands before "tomely ", either the indent or the first line's own "Usage: ",
    // so that each line gets the prefix exactly once.
    for (QString &line : lines)
        line = QStringLiteral("Usage: ") + line.mid(line.indexOf(QLatin1String("tomely ")));
    CliOutput::write(stderr, QStringLiteral("tomely: ") + why + QLatin1Char('\n') +
                                 lines.join(QLatin1Char('\n')) + QStringLiteral("\nSee “tomely help”.\n"));
    // Returned so that read() can write the message and build its finished Command in one
    // expression.
    return Misused;
}

QString commandsHelp()
{
    return QStringLiteral(
               "Without a command, the window opens. The commands work without a display, on the library of "
               "the app (TOMELY_DATA_DIR or --data-dir chooses its folder):\n"
               "  list [--json]                 Print the books, newest first: id, title, author, year.\n"
               "  add TERM [--pick N]           Search the catalogue and add the first result (or the "
               "N-th).\n"
               "  ask BOOK TOOL                 Stream the tool's answer for the book and store it.\n"
               "  ask BOOK --question TEXT      Stream the answer to a question about the book and keep both "
               "in its Ask AI history.\n"
               "  ask BOOK TOOL --follow-up TEXT\n"
               "                                Ask a follow-up to the tool's answer; it joins the tool's "
               "thread.\n"
               "  conversation BOOK [TOOL] [--json]\n"
               "                                Print the tool's thread (without TOOL, the Ask AI history).\n"
               "  export --markdown DIR         Write one Markdown file per book into DIR.\n"
               "  export --json FILE            Write a backup of the library to FILE (- for standard "
               "output).\n"
               "  import FILE                   Add the books of a Goodreads or StoryGraph CSV export.\n"
               "  restore FILE                  Merge a backup into the library.\n"
               "  attach BOOK FILE              Attach your own copy of the book (EPUB, PDF or plain text): "
               "copied into the data folder and indexed on this device.\n"
               "  detach BOOK                   Remove your copy of the book and its index.\n"
               "  check BOOK TOOL [--json]      Look up each quotation of the tool's stored answer in your "
               "copy.\n"
               "  help                          Show this text.\n"
               "A BOOK is its id, or a part of its title that only one book has. TOOL is one of: ") +
           toolKeys() +
           QStringLiteral(".\nExit codes: 0 done, 1 failed (the reason on standard error), 2 usage error.");
}

bool isCommand(int argc, char *argv[])
{
    // With no arguments, or with --data-dir and nothing after its folder, value() yields an empty
    // string, which counts as no command.
    const QStringList arguments = argumentsOf(argc, argv);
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
    // Qt applies QT_LOGGING_RULES after the rules set here, so the environment can switch these
    // categories on again.
    QLoggingCategory::setFilterRules(QStringLiteral("tomely.*.info=false\ntomely.*.warning=false"));
}

Command read(int argc, char *argv[])
{
    // For "tomely --data-dir /x list" the move gives "tomely list --data-dir /x". Without the
    // first element, "list" stands where the parser skips the program's name, and the option and
    // its value stay together behind it.
    QStringList arguments = argumentsOf(argc, argv);
    // The command goes first, where the parser expects a program's name.
    if (const qsizetype at = commandIndex(arguments); at > 1 && at < arguments.size())
        arguments.move(at, 1);
    const QString command = arguments.value(1);
    // Answered before any option is parsed, so whatever follows the word is ignored. A write that
    // failed shows up in finish() and replaces the exit code Done.
    if (command == QLatin1String("help")) {
        CliOutput::write(stdout, Usage + QLatin1Char('\n') + commandsHelp() + QLatin1Char('\n'));
        if (const QString why = CliOutput::finish(); !why.isEmpty())
            return ended(CliOutput::fail(why));
        return ended(Done);
    }

    QCommandLineParser parser;
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QString(), QStringLiteral("dir"));
    // Two options share the name "json": export's takes a file, the other is a plain flag. A
    // parser accepts a name once, so each command below registers at most one of them.
    const QCommandLineOption json(QStringLiteral("json"), QString(), QStringLiteral("file"));
    const QCommandLineOption jsonFlag(QStringLiteral("json"));
    const QCommandLineOption pick(QStringLiteral("pick"), QString(), QStringLiteral("n"));
    const QCommandLineOption question(QStringLiteral("question"), QString(), QStringLiteral("text"));
    const QCommandLineOption followUp(QStringLiteral("follow-up"), QString(), QStringLiteral("text"));
    const QCommandLineOption markdown(QStringLiteral("markdown"), QString(), QStringLiteral("dir"));
    parser.addOption(dataDir);
    // Options are registered per command, so one that belongs to another command, such as --pick
    // after list, is a parse error and not silently ignored.
    if (command == QLatin1String("list") || command == QLatin1String("check"))
        parser.addOption(jsonFlag);
    else if (command == QLatin1String("add"))
        parser.addOption(pick);
    else if (command == QLatin1String("ask"))
        parser.addOptions({question, followUp});
    else if (command == QLatin1String("conversation"))
        parser.addOption(jsonFlag);
    else if (command == QLatin1String("export"))
        parser.addOptions({markdown, json});
    // parse() leaves the error to this code, where process() would print its own message and exit.
    if (!parser.parse(arguments.mid(1)))
        return ended(misuse(parser.errorText(), command));
    // An empty folder (a shell variable that is not set) would be the
    // default library, not the one meant.
    if (parser.isSet(dataDir) && parser.value(dataDir).isEmpty())
        return ended(misuse(QStringLiteral("--data-dir takes a folder."), command));
    // The command word isn't among these, since it took the place of the program's name: "ask Dune
    // summary" leaves two words.
    const QStringList words = parser.positionalArguments();

    // The closures below capture by value, because run() calls them after this function and its
    // locals are gone.
    std::function<void(CommandRunner &)> job;
    if (command == QLatin1String("list")) {
        if (!words.isEmpty())
            return ended(misuse(QStringLiteral("list takes no arguments."), command));
        const bool asJson = parser.isSet(jsonFlag);
        job = [asJson](CommandRunner &r) { r.list(asJson); };
    } else if (command == QLatin1String("add")) {
        // A term of several words must arrive as one quoted argument. Trimming serves the test for
        // a blank term; the runner gets the term as typed.
        if (words.size() != 1 || words.first().trimmed().isEmpty())
            return ended(misuse(QStringLiteral("add takes one search term."), command));
        int n = 1;
        if (parser.isSet(pick)) {
            bool ok = false;
            n = parser.value(pick).toInt(&ok);
            // "x" and a number too large for an int clear ok, while "0" converts but fails the
            // range test. Without --pick, n stays 1, the first result.
            if (!ok || n < 1)
                return ended(misuse(QStringLiteral("--pick takes a number from 1."), command));
        }
        job = [term = words.first(), n](CommandRunner &r) { r.add(term, n); };
    } else if (command == QLatin1String("ask")) {
        const QString usage = QStringLiteral(
            "ask takes a book and either a tool, --question TEXT, or a tool and --follow-up TEXT.");
        std::optional<BookToolType> tool;
        QString asked;
        const bool isFollowUp = parser.isSet(followUp);
        // With --question the book is the one word allowed and `tool` stays empty, which is how
        // ask() is told of a free question. Without it a tool is required, and `asked` stays empty
        // unless --follow-up fills it.
        if (parser.isSet(question)) {
            asked = parser.value(question).trimmed();
            if (words.size() != 1 || asked.isEmpty() || isFollowUp)
                return ended(misuse(usage, command));
        } else {
            if (words.size() != 2)
                return ended(misuse(usage, command));
            tool = bookToolTypeFromRawValue(words.at(1));
            if (!tool || !storedAttribute(*tool))
                return ended(
                    misuse(QStringLiteral("“%1” is no tool; the tools are: %2.").arg(words.at(1), toolKeys()),
                           command));
            if (isFollowUp) {
                asked = parser.value(followUp).trimmed();
                if (asked.isEmpty())
                    return ended(misuse(usage, command));
            }
        }
        job = [name = words.first(), tool, asked, isFollowUp](CommandRunner &r) {
            // Reading *tool is sound here: --follow-up together with --question was refused above,
            // so a follow-up has passed through the branch that sets the tool.
            if (isFollowUp)
                r.followUp(name, *tool, asked);
            else
                r.ask(name, tool, asked);
        };
    } else if (command == QLatin1String("conversation")) {
        if (words.isEmpty() || words.size() > 2)
            return ended(misuse(
                QStringLiteral("conversation takes a book and, for a tool's thread, the tool."), command));
        // Without a second word the thread shown is the Ask AI history.
        BookToolType tool = BookToolType::Chat;
        if (words.size() == 2) {
            const auto named = bookToolTypeFromRawValue(words.at(1));
            if (!named || !storedAttribute(*named))
                return ended(
                    misuse(QStringLiteral("“%1” is no tool; the tools are: %2.").arg(words.at(1), toolKeys()),
                           command));
            tool = *named;
        }
        const bool asJson = parser.isSet(jsonFlag);
        job = [name = words.first(), tool, asJson](CommandRunner &r) { r.conversation(name, tool, asJson); };
    } else if (command == QLatin1String("export")) {
        // Equal answers mean that both options or neither were given, so this lets exactly one
        // through.
        if (!words.isEmpty() || parser.isSet(markdown) == parser.isSet(json))
            return ended(
                misuse(QStringLiteral("export takes either --markdown DIR or --json FILE."), command));
        // Back to the original bytes, so a folder whose name isn't valid UTF-8 can still be
        // opened.
        if (parser.isSet(markdown))
            job = [dir = argumentBytes(parser.value(markdown))](CommandRunner &r) { r.exportMarkdown(dir); };
        else
            job = [file = argumentBytes(parser.value(json))](CommandRunner &r) { r.exportBackup(file); };
    } else if (command == QLatin1String("attach")) {
        if (words.size() != 2)
            return ended(misuse(QStringLiteral("attach takes a book and a file."), command));
        job = [name = words.at(0), file = words.at(1)](CommandRunner &r) { r.attach(name, file); };
    } else if (command == QLatin1String("detach")) {
        if (words.size() != 1)
            return ended(misuse(QStringLiteral("detach takes a book."), command));
        job = [name = words.at(0)](CommandRunner &r) { r.detach(name); };
    } else if (command == QLatin1String("check")) {
        if (words.size() != 2)
            return ended(misuse(QStringLiteral("check takes a book and a tool."), command));
        const std::optional<BookToolType> tool = bookToolTypeFromRawValue(words.at(1));
        if (!tool || !storedAttribute(*tool))
            return ended(misuse(
                QStringLiteral("“%1” is no tool; the tools are: %2.").arg(words.at(1), toolKeys()), command));
        const bool asJson = parser.isSet(jsonFlag);
        job = [name = words.at(0), tool = *tool, asJson](CommandRunner &r) { r.check(name, tool, asJson); };
    } else if (command == QLatin1String("import") || command == QLatin1String("restore")) {
        if (words.size() != 1)
            return ended(misuse(command + QStringLiteral(" takes one file."), command));
        if (command == QLatin1String("import"))
            job = [file = argumentBytes(words.first())](CommandRunner &r) { r.import(file); };
        else
            job = [file = argumentBytes(words.first())](CommandRunner &r) { r.restore(file); };
    } else {
        // Called without the command, so the usage of every command is shown.
        return ended(misuse(QStringLiteral("“%1” is no command.").arg(command)));
    }

    // Read by the services when they are built.
    if (parser.isSet(dataDir))
        qputenv("TOMELY_DATA_DIR", argumentBytes(parser.value(dataDir)));
    // Reached once every check has passed: no exit code, and a start function that is set.
    return Command{std::nullopt, std::move(job)};
}

// Expects a command whose exitCode is unset; one that is already over has an empty start function,
// and calling that would throw.
int run(QCoreApplication &app, TomelyApp &tomely, const Command &command)
{
    Q_UNUSED(app);
    CommandRunner runner(tomely, [](int code) {
        // The command may end before the loop runs: the end waits for it.
        QTimer::singleShot(0, QCoreApplication::instance(), [code] {
            // A failed write to standard output turns even a successful command into a failure, so
            // finish() is asked before the loop ends.
            int exitCode = code;
            if (const QString why = CliOutput::finish(); !why.isEmpty())
                exitCode = CliOutput::fail(why);
            QCoreApplication::exit(exitCode);
        });
    });
    // Queued so that the command starts inside the running loop. The references stay valid because
    // exec() returns before this function's locals go.
    QTimer::singleShot(0, &runner, [&runner, &command] { command.start(runner); });
    const int code = QCoreApplication::exec();
    // What the last steps handed to deleteLater() goes before the services.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

} // namespace CommandLine

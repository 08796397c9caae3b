/*
 * Speaks a text through a child process and turns that child's output and exit into speech
 * signals; the child's own main routine is here too. The engine starts the program, writes the
 * whole text to its standard input and closes it, then waits for "started" and the exit code. The
 * process stored in m_process is the current utterance, and callbacks from another one are
 * ignored. In the child, standard input is decoded and cut into pieces, which are handed over as
 * the speaker asks for them.
 */
#include "assistant/speakerprocess.h"

#include "assistant/speechpieces.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

SpeakerProcessEngine::SpeakerProcessEngine(QString program, QStringList arguments, QObject *parent)
    : SpeechEngine(parent)
    , m_program(std::move(program))
    , m_arguments(std::move(arguments))
{
}

SpeakerProcessEngine::~SpeakerProcessEngine()
{
    endProcess();
}

void SpeakerProcessEngine::say(const QString &text)
{
    m_text = text;
    // Reset here and not in start(), because the retry itself goes through start() and must not
    // earn another one.
    m_retried = false;
    start(text);
}

void SpeakerProcessEngine::start(const QString &text)
{
    // An utterance still running is dropped without cancelled() when a new one begins.
    endProcess();
    m_started = false;
    auto *process = new QProcess(this);
    m_process = process;
    process->setProgram(m_program);
    process->setArguments(m_arguments);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // The speaker ends with the app, however the app ends.
    process->setChildProcessModifier([parent = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1); // the app ended before the flag was set
    });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process != m_process)
            return;
        const QByteArray out = process->readAllStandardOutput();
        if (!m_started && out.contains("started")) {
            m_started = true;
            Q_EMIT started();
        }
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        if (process == m_process)
            onFinished(exitCode, status == QProcess::CrashExit);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process != m_process || error != QProcess::FailedToStart)
            return;
        endProcess();
        // Reported from the event loop, never from inside say().
        QTimer::singleShot(0, this, [this] { Q_EMIT failed(tr("The speech engine could not be started.")); });
    });
    // A speaker that never ends is stopped as failed.
    const int limitMs = StartAllowanceMs + int(text.size()) * 1000 / CharactersPerSecondAtLeast;
    // The limit grows with the text: 400 characters give 30,000 + 400 * 1000 / 4 = 130,000 ms,
    // counted from the launch.
    QTimer::singleShot(limitMs, process, [this, process] {
        if (process != m_process)
            return;
        endProcess();
        Q_EMIT failed(tr("The speech engine stopped responding."));
    });
    process->start();
    // A failed launch can be reported from within start(), and its handler clears m_process; there
    // is then nothing to write to.
    if (process == m_process) {
        process->write(text.toUtf8());
        // Takes effect once the pending text is written; the child needs this end of input to know
        // the text is complete.
        process->closeWriteChannel();
    }
}

void SpeakerProcessEngine::stop()
{
    if (!m_process)
        return;
    endProcess();
    Q_EMIT cancelled();
}

void SpeakerProcessEngine::onFinished(int exitCode, bool crashed)
{
    const QByteArray err = m_process->readAllStandardError().trimmed();
    const QByteArray out = m_process->readAllStandardOutput();
    // The word may still be in the output just read, not yet seen by the ready-read handler.
    const bool started = m_started || out.contains("started");
    // Comes before any signal or retry, so a slot that calls say() starts from a cleared state.
    endProcess();
    // Once sound has begun there is no retry, as the listener would hear the beginning twice.
    if (crashed && !started && !m_retried) {
        m_retried = true;
        start(m_text);
        return;
    }
    if (!crashed && exitCode == 0) {
        if (!started)
            Q_EMIT this->started();
        Q_EMIT finished();
        return;
    }
    // Keeps the last line of the error output: "warning\nno device" gives "no device". Without a
    // line break lastIndexOf() is -1, so the whole text is kept.
    QString reason = QString::fromUtf8(err.mid(err.lastIndexOf('\n') + 1)).trimmed();
    if (crashed || reason.isEmpty())
        reason = tr("The speech engine stopped unexpectedly.");
    Q_EMIT failed(reason);
}

void SpeakerProcessEngine::endProcess()
{
    QProcess *process = m_process;
    m_process = nullptr;
    if (!process)
        return;
    // Must precede kill(), or the killed child's exit would reach onFinished() as a crash.
    disconnect(process, nullptr, this, nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Killed without waiting for it: the process object goes once the child
    // is reaped, and outlives this engine should that come later.
    process->setParent(nullptr);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill(); // our own child, by its process id
}

int SpeakerProcess::runIfAsked(int argc, char *argv[], const std::function<void(QCoreApplication &)> &prepare)
{
    if (argc < 2 || std::strcmp(argv[1], Flag) != 0)
        return -1;
    QCoreApplication app(argc, argv);
    if (prepare)
        prepare(app); // the app's language, for the reasons it writes
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);

    FliteSpeaker speaker;
    SpeechPieces pieces;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Stays 1 unless the speaker reports finished().
    int code = 1;

    // Hands over what the speaker takes, and reads standard input only while
    // it needs more: the text waits in the pipe, not in this process.
    const auto pump = [&] {
        while (speaker.wantsPiece()) {
            std::optional<QString> piece = pieces.next();
            if (!piece)
                break;
            speaker.addPiece(*piece);
        }
        if (pieces.atEnd()) {
            input.setEnabled(false);
            speaker.endOfText();
            return;
        }
        // With enough text pending, reading pauses and the pipe fills up, which holds the writer
        // back.
        input.setEnabled(speaker.wantsPiece() && pieces.pending() < 4 * SpeechPieces::MaxLength);
    };
    bool ended = false;
    QObject::connect(&input, &QSocketNotifier::activated, &speaker, [&] {
        char buffer[16 * 1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n > 0) {
            // The decoder keeps its state between reads, so a character whose bytes fall into two
            // reads still comes out whole.
            pieces.append(QString(decoder.decode(QByteArrayView(buffer, n))));
        } else if (!ended) {
            // A closed pipe stays readable, so this branch could be reached again while pieces are
            // still waiting.
            ended = true;
            pieces.append(QString(decoder.decode(QByteArrayView())));
            pieces.finish();
        }
        pump();
    });
    // Queued because wantsMore() can be emitted inside addPiece(), which pump itself calls; a
    // direct call would re-enter the loop.
    QObject::connect(&speaker, &FliteSpeaker::wantsMore, &speaker, pump, Qt::QueuedConnection);
    QObject::connect(&speaker, &FliteSpeaker::started, [] {
        std::fputs("started\n", stdout);
        // Standard output to a pipe is buffered in full, so unflushed the word would arrive only
        // at exit.
        std::fflush(stdout);
    });
    QObject::connect(&speaker, &FliteSpeaker::finished, [&code] {
        code = 0;
        QCoreApplication::quit();
    });
    QObject::connect(&speaker, &FliteSpeaker::failed, [](const QString &reason) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(reason));
        QCoreApplication::quit();
    });
    app.exec();
    return code;
}

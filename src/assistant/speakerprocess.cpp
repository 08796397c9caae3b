#include "assistant/speakerprocess.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <cstring>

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
    endProcess();
    m_started = false;
    auto *process = new QProcess(this);
    m_process = process;
    process->setProgram(m_program);
    process->setArguments(m_arguments);
    process->setProcessChannelMode(QProcess::SeparateChannels);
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
    QTimer::singleShot(limitMs, process, [this, process] {
        if (process != m_process)
            return;
        endProcess();
        Q_EMIT failed(tr("The speech engine stopped responding."));
    });
    process->start();
    if (process == m_process) {
        process->write(text.toUtf8());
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
    const bool started = m_started || out.contains("started");
    endProcess();
    if (!crashed && exitCode == 0) {
        if (!started)
            Q_EMIT this->started();
        Q_EMIT finished();
        return;
    }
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
    disconnect(process, nullptr, this, nullptr);
    if (process->state() != QProcess::NotRunning) {
        process->kill(); // our own child, by its process id
        process->waitForFinished(2000);
    }
    process->deleteLater();
}

int SpeakerProcess::runIfAsked(int argc, char *argv[], const std::function<void(QCoreApplication &)> &prepare)
{
    if (argc < 2 || std::strcmp(argv[1], Flag) != 0)
        return -1;
    QCoreApplication app(argc, argv);
    if (prepare)
        prepare(app); // the app's language, for the reasons it writes
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 1;
    const QString text = QString::fromUtf8(in.readAll());
    QtSpeechEngine engine;
    int code = 1;
    QObject::connect(&engine, &SpeechEngine::started, [] {
        std::fputs("started\n", stdout);
        std::fflush(stdout);
    });
    QObject::connect(&engine, &SpeechEngine::finished, [&code] {
        code = 0;
        QCoreApplication::quit();
    });
    QObject::connect(&engine, &SpeechEngine::cancelled, [] { QCoreApplication::quit(); });
    QObject::connect(&engine, &SpeechEngine::failed, [](const QString &reason) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(reason));
        QCoreApplication::quit();
    });
    QTimer::singleShot(0, &engine, [&engine, &text] { engine.say(text); });
    app.exec();
    return code;
}

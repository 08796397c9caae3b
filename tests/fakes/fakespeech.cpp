/*
 * Stands in for speech output at two levels. The fake engine and audio session only append to a
 * journal the caller owns, so sharing one journal shows the order of calls across both. The
 * PulseAudio part runs a real private server with a null sink, points PULSE_SERVER at it, and
 * records the sink's monitor to count samples that are loud enough to be sound. There start() has
 * to succeed before startRecording().
 */
#include "fakes/fakespeech.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>

FakeSpeechEngine::FakeSpeechEngine(QStringList *journal, QObject *parent)
    : SpeechEngine(parent)
    , m_journal(journal)
{
}

void FakeSpeechEngine::say(const QString &text)
{
    m_journal->append(QStringLiteral("say:") + text);
    spoken.append(text);
    busy = true;
    QTimer::singleShot(0, this, [this] {
        // A stop() before this turn of the event loop means the speech never started, so nothing
        // is reported.
        if (!busy)
            return;
        m_journal->append(QStringLiteral("started"));
        Q_EMIT started();
    });
}

void FakeSpeechEngine::stop()
{
    // Journalled even when idle, but cancelled() is emitted only if something was being spoken.
    m_journal->append(QStringLiteral("stop"));
    if (!busy)
        return;
    // Cleared before the signal, so a slot that calls say() at once does not have its new state
    // overwritten.
    busy = false;
    Q_EMIT cancelled();
}

void FakeSpeechEngine::finish()
{
    busy = false;
    Q_EMIT finished();
}

void FakeSpeechEngine::fail(const QString &reason)
{
    busy = false;
    Q_EMIT failed(reason);
}

RecordingAudioSession::RecordingAudioSession(QStringList *journal)
    : m_journal(journal)
{
}

std::optional<QString> RecordingAudioSession::setPlaybackCategoryMixingWithOthers()
{
    m_journal->append(QStringLiteral("category:playback,mix"));
    return categoryError;
}

std::optional<QString> RecordingAudioSession::activate()
{
    m_journal->append(QStringLiteral("activate"));
    // A refused activation is still in the journal, but leaves active as it was.
    if (activationError)
        return activationError;
    active = true;
    return std::nullopt;
}

void RecordingAudioSession::deactivate(bool notifyOthers)
{
    m_journal->append(notifyOthers ? QStringLiteral("deactivate:notify") : QStringLiteral("deactivate"));
    active = false;
}

struct PrivatePulseAudio::Private
{
    QTemporaryDir dir;
    QProcess process;
    QProcess recorder;
    qint64 soundSamples = 0;
    QByteArray partial; // half a sample, read before its other half
    QByteArray previousServer;
    bool hadServer = false;
    bool serverSet = false;
    bool running = false;
};

PrivatePulseAudio::PrivatePulseAudio()
    : d(std::make_unique<Private>())
{
}

void PrivatePulseAudio::stop()
{
    if (d->recorder.state() != QProcess::NotRunning) {
        // Counts the output already received before the recorder is killed.
        soundSamples(); // what came before the end
        d->recorder.kill();
        d->recorder.waitForFinished(5000);
    }
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (!d->running)
        return;
    d->process.terminate(); // SIGTERM to our own server's process id
    // A server that ignores the polite request for 5 seconds is killed, then waited for again so
    // that the process is gone before a restart.
    if (!d->process.waitForFinished(5000))
        d->process.kill();
    d->process.waitForFinished(5000);
    d->running = false;
}

PrivatePulseAudio::~PrivatePulseAudio()
{
    stop();
    // Puts the variable back as it was found, keeping unset apart from set but empty.
    if (d->serverSet) {
        if (d->hadServer)
            qputenv("PULSE_SERVER", d->previousServer);
        else
            qunsetenv("PULSE_SERVER");
    }
}

bool PrivatePulseAudio::start(QString *whyNot)
{
    const QString socket = d->dir.path() + QStringLiteral("/native");
    // A stale socket file would also satisfy the wait below before the new server is listening.
    QFile::remove(socket); // left by a server that was stopped
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Its cookie and runtime files stay in the temporary folder.
    env.insert(QStringLiteral("HOME"), d->dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), d->dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), d->dir.path());
    // An inherited address must not lead the new server to another one.
    env.remove(QStringLiteral("PULSE_SERVER"));
    d->process.setProcessEnvironment(env);
    d->process.setProcessChannelMode(QProcess::MergedChannels);
    d->process.start(QStringLiteral("pulseaudio"),
                     {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                      QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                      QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=nullsink"),
                      QStringLiteral("-L"),
                      QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
                      QStringLiteral("-L"), QStringLiteral("module-always-sink")});
    if (!d->process.waitForStarted(5000)) {
        *whyNot = QStringLiteral("pulseaudio could not be started: ") + d->process.errorString();
        return false;
    }
    // Set before the server is known to be up, so stop() also ends one that started but never
    // opened its socket.
    d->running = true;
    // Also ends when the process exits, so a server that fails at once does not cost the full 10
    // seconds; the check below tells the two outcomes apart.
    const bool up = QTest::qWaitFor(
        [&] { return QFile::exists(socket) || d->process.state() == QProcess::NotRunning; }, 10'000);
    if (!up || !QFile::exists(socket)) {
        *whyNot =
            QStringLiteral("pulseaudio did not come up: ") + QString::fromLocal8Bit(d->process.readAll());
        return false;
    }
    // Saving again here would record our own address as the previous one, and the destructor would
    // restore that.
    if (d->serverSet)
        return true; // a restart: the address is set already
    d->hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    d->previousServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toLocal8Bit());
    d->serverSet = true;
    return true;
}

bool PrivatePulseAudio::startRecording(QString *whyNot)
{
    // Keeps the recorder's messages out of the raw samples on standard output.
    d->recorder.setProcessChannelMode(QProcess::SeparateChannels);
    d->recorder.start(QStringLiteral("parec"),
                      {QStringLiteral("--device=nullsink.monitor"), QStringLiteral("--raw"),
                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
                       QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=50")});
    if (!d->recorder.waitForStarted(5000)) {
        *whyNot = QStringLiteral("parec could not be started: ") + d->recorder.errorString();
        return false;
    }
    return true;
}

qint64 PrivatePulseAudio::soundSamples()
{
    // A read can end in the middle of a 16-bit sample. With 5 bytes, two samples are counted and
    // the fifth byte waits in partial for the next call.
    const QByteArray data = d->partial + d->recorder.readAllStandardOutput();
    const qsizetype whole = data.size() / 2;
    for (qsizetype i = 0; i < whole; ++i) {
        // Low byte first: 0x00 0x01 gives 256, which counts as sound, while 0xF0 0xFF gives -16,
        // which is within the threshold of 64 and does not.
        const auto sample = qint16(quint8(data[2 * i]) | (quint8(data[2 * i + 1]) << 8));
        if (std::abs(int(sample)) > 64)
            ++d->soundSamples;
    }
    d->partial = data.mid(2 * whole);
    // The total since this object was made, not just the samples from this call.
    return d->soundSamples;
}

#include "assistant/speechengine.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QTextToSpeech>
#include <QTimer>
#include <algorithm>

QtSpeechEngine::QtSpeechEngine(QObject *parent)
    : SpeechEngine(parent)
    , m_devices(new QMediaDevices(this))
{
    makeSynthesizer();
    connect(m_devices, &QMediaDevices::audioOutputsChanged, this, [this] {
        if (m_busy)
            m_outputsChanged = true; // after this utterance
        else
            makeSynthesizer();
    });
}

void QtSpeechEngine::makeSynthesizer()
{
    m_outputsChanged = false;
    if (m_tts) {
        disconnect(m_tts, nullptr, this, nullptr);
        m_tts->deleteLater();
    }
    m_tts = new QTextToSpeech(QStringLiteral("flite"), this);
    // An English voice. The diphone voice "kal16" synthesizes well ahead of
    // playback even on a busy machine; the larger voices can fall behind the
    // audio stream there, which flite reports as a streaming error.
    const QList<QVoice> voices = m_tts->availableVoices();
    auto preferred = std::find_if(voices.begin(), voices.end(),
                                  [](const QVoice &v) { return v.name() == QLatin1String("kal16"); });
    if (preferred == voices.end()) {
        preferred = std::find_if(voices.begin(), voices.end(),
                                 [](const QVoice &v) { return v.locale().language() == QLocale::English; });
    }
    if (preferred != voices.end())
        m_tts->setVoice(*preferred);
    connect(m_tts, &QTextToSpeech::stateChanged, this,
            [this](QTextToSpeech::State s) { onStateChanged(int(s)); });
    // The reason of a failure comes with this signal, after the state change.
    connect(m_tts, &QTextToSpeech::errorOccurred, this,
            [this](QTextToSpeech::ErrorReason, const QString &reason) { fail(reason); });
}

bool QtSpeechEngine::outputOpens(QString *whyNot)
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        *whyNot = tr("There is no audio output.");
        return false;
    }
    // The format flite's voices are played in.
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    QAudioSink sink(device, format);
    QBuffer nothing;
    nothing.open(QIODevice::ReadOnly);
    sink.start(&nothing);
    const QAudio::Error error = sink.error();
    sink.stop();
    if (error == QAudio::NoError)
        return true;
    *whyNot = tr("The audio output could not be opened.");
    return false;
}

QtSpeechEngine::~QtSpeechEngine()
{
    disconnect(m_tts, nullptr, this, nullptr);
    if (m_busy)
        m_tts->stop(QTextToSpeech::BoundaryHint::Immediate);
}

void QtSpeechEngine::say(const QString &text)
{
    ++m_utterance;
    m_busy = true;
    m_speaking = false;
    m_stopRequested = false;
    if (m_outputsChanged)
        makeSynthesizer();
    if (QString why; !text.trimmed().isEmpty() && !outputOpens(&why)) {
        QTimer::singleShot(0, this, [this, why, utterance = m_utterance] {
            if (utterance == m_utterance)
                fail(why);
        });
        return;
    }
    if (m_tts->state() == QTextToSpeech::Error) {
        // The engine failed to load and will not report anything more.
        QTimer::singleShot(0, this, [this, reason = m_tts->errorString()] {
            fail(reason.isEmpty() ? tr("The speech engine is not available.") : reason);
        });
        return;
    }
    if (text.trimmed().isEmpty()) {
        // The engine silently ignores an utterance without words; report it
        // as spoken so that the session ends as for any other.
        QTimer::singleShot(0, this, [this] {
            if (!m_busy || m_speaking)
                return;
            m_speaking = true;
            Q_EMIT started();
            m_busy = m_speaking = false;
            Q_EMIT m_stopRequested ? cancelled() : finished();
        });
        return;
    }
    m_tts->say(text);
}

void QtSpeechEngine::stop()
{
    if (!m_busy)
        return;
    m_stopRequested = true;
    if (!m_speaking) {
        // Not started yet: drop it.
        m_busy = false;
        m_tts->stop(QTextToSpeech::BoundaryHint::Immediate);
        Q_EMIT cancelled();
        return;
    }
    m_tts->stop(QTextToSpeech::BoundaryHint::Immediate);
}

void QtSpeechEngine::onStateChanged(int state)
{
    if (!m_busy)
        return;
    switch (QTextToSpeech::State(state)) {
    case QTextToSpeech::Speaking:
        if (!m_speaking) {
            m_speaking = true;
            Q_EMIT started();
        }
        break;
    case QTextToSpeech::Ready:
        if (m_speaking) {
            m_busy = m_speaking = false;
            Q_EMIT m_stopRequested ? cancelled() : finished();
        }
        break;
    case QTextToSpeech::Error:
        // errorOccurred() follows with the reason; fall back to the engine's
        // text should it not come.
        QTimer::singleShot(0, this, [this, utterance = m_utterance] {
            if (utterance == m_utterance)
                fail(m_tts->errorString());
        });
        break;
    case QTextToSpeech::Paused:
        break;
    }
}

void QtSpeechEngine::fail(const QString &reason)
{
    if (!m_busy)
        return; // already reported
    m_busy = m_speaking = false;
    // Never trust a synthesizer that failed: its output may belong to a
    // sound server that is gone.
    QTimer::singleShot(0, this, [this] {
        if (!m_busy)
            makeSynthesizer();
    });
    Q_EMIT failed(reason.isEmpty() ? tr("Speech failed.") : reason);
}

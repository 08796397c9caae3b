/*
 * Reads texts aloud one at a time, holding the audio session around each. speak() activates the
 * session, then hands the text to the engine or queues it; the engine's signals lead back through
 * onEnded(), which releases the session and starts the next waiting text. m_engineBusy is set at
 * say() and cleared in onEnded(), while m_isSpeaking turns on with the started signal, so a second
 * speak() before the first sound still queues.
 */
#include "assistant/speechmanager.h"

#include "app/log.h"
#include "app/services.h"
#include "assistant/speechengine.h"

SpeechManager::SpeechManager(QObject *parent)
    : QObject(parent)
{
}

SpeechManager::SpeechManager(SpeechPlatform platform, QObject *parent)
    : QObject(parent)
    , m_platform(std::move(platform))
{
}

void SpeechManager::useServices(const Services *services)
{
    if (const SpeechPlatform *platform = services ? services->get<SpeechPlatform>() : nullptr)
        m_platform = *platform;
    else
        qCWarning(lcSpeech, "Reading aloud has no audio platform");
}

SpeechManager::~SpeechManager()
{
    if (m_engine) {
        // Disconnected first, so a signal raised by stop() can't run onEnded() during destruction;
        // the session is released here instead.
        disconnect(m_engine, nullptr, this, nullptr);
        if (m_engineBusy) {
            m_engine->stop();
            m_platform.session->deactivate(true);
        }
    }
}

SpeechEngine *SpeechManager::engine()
{
    if (!m_engine)
        attach(m_platform.makeEngine());
    return m_engine;
}

void SpeechManager::attach(SpeechEngine *engine)
{
    m_engine = engine;
    engine->setParent(this);
    connect(engine, &SpeechEngine::started, this, [this] { setSpeaking(true); });
    connect(engine, &SpeechEngine::finished, this, &SpeechManager::onEnded);
    connect(engine, &SpeechEngine::cancelled, this, &SpeechManager::onEnded);
    connect(engine, &SpeechEngine::failed, this, &SpeechManager::onFailed);
}

void SpeechManager::speak(const QString &text)
{
    m_utterance = text;
    Q_EMIT utteranceChanged();
    setFailure(QString());

    // Past this check the session and the factory are set; engine() and onEnded() use them without
    // testing again.
    if (!m_platform.session || !m_platform.makeEngine) {
        setFailure(FliteSpeaker::tr("There is no audio output."));
        return;
    }
    AudioSession *session = m_platform.session;
    std::optional<QString> error = session->setPlaybackCategoryMixingWithOthers();
    if (!error)
        error = session->activate();
    if (error) {
        qCWarning(lcSpeech, "%s", qUtf8Printable(*error));
        setFailure(*error);
        return;
    }
    if (m_engineBusy) {
        m_waiting.append(text);
        return;
    }
    m_engineBusy = true;
    engine()->say(text);
}

void SpeechManager::stop()
{
    setFailure(QString());
    // Emptied before the engine stops, or onEnded() would start the next waiting text.
    // m_engineBusy is left for onEnded() to clear.
    m_waiting.clear();
    if (m_engineBusy && m_engine)
        m_engine->stop();
    if (m_utterance) {
        m_utterance.reset();
        Q_EMIT utteranceChanged();
    }
}

void SpeechManager::setSpeaking(bool speaking)
{
    if (m_isSpeaking == speaking)
        return;
    m_isSpeaking = speaking;
    Q_EMIT isSpeakingChanged();
}

void SpeechManager::onEnded()
{
    m_engineBusy = false;
    setSpeaking(false);
    m_platform.session->deactivate(true);
    if (m_waiting.isEmpty())
        return;
    // The next waiting utterance starts in a session of its own.
    const QString next = m_waiting.takeFirst();
    if (const std::optional<QString> error = m_platform.session->activate()) {
        qCWarning(lcSpeech, "%s", qUtf8Printable(*error));
        m_waiting.clear();
        return;
    }
    m_engineBusy = true;
    engine()->say(next);
}

void SpeechManager::onFailed(const QString &reason)
{
    qCWarning(lcSpeech, "%s", qUtf8Printable(reason));
    // Emptied first, so that onEnded() below finds nothing to start and just releases the session.
    m_waiting.clear();
    // An engine that failed once (a sound server that went away, a broken
    // audio stream) is not trusted again: the next reading makes a new one.
    dropEngine();
    onEnded();
    setFailure(reason);
}

void SpeechManager::dropEngine()
{
    if (!m_engine)
        return;
    SpeechEngine *old = m_engine;
    m_engine = nullptr;
    disconnect(old, nullptr, this, nullptr);
    // The engine may still be inside the signal that led here, so its deletion waits for the event
    // loop.
    old->deleteLater();
}

void SpeechManager::setFailure(const QString &reason)
{
    const QString message =
        reason.isEmpty() ? QString() : tr("Reading aloud isn't available: %1").arg(reason);
    if (m_failureMessage == message)
        return;
    m_failureMessage = message;
    Q_EMIT failureMessageChanged();
}

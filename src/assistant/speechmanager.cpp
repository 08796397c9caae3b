/*
 * Reads texts aloud one after another through a single engine, with the audio session active
 * around each of them. speak() hands a text to the engine or puts it in m_waiting; the engine's
 * signals come back to onEnded() or onFailed(), which close the session and then start the next
 * text or empty the queue. m_engineBusy is true from the hand-over until one of these runs, and it
 * decides between starting and waiting. The engine is made on first need and dropped after a
 * failure, so a text is always handed over through engine(), never through m_engine directly.
 */
#include "assistant/speechmanager.h"

#include "app/log.h"
#include "assistant/audiosession.h"
#include "assistant/speechengine.h"

namespace {
SpeechManager::EngineFactory &factory()
{
    static SpeechManager::EngineFactory f = [] { return new QtSpeechEngine(); };
    return f;
}
} // namespace

SpeechManager::SpeechManager(QObject *parent)
    : QObject(parent)
{
}

SpeechManager::SpeechManager(SpeechEngine *engine, QObject *parent)
    : QObject(parent)
{
    attach(engine);
}

SpeechManager::~SpeechManager()
{
    if (m_engine) {
        disconnect(m_engine, nullptr, this, nullptr);
        if (m_engineBusy) {
            // The signals are disconnected by now, so onEnded() will not run for this stop and the
            // session has to be closed here.
            m_engine->stop();
            AudioSession::current()->deactivate(true);
        }
    }
}

// Takes effect only for engines made afterwards; one that a manager already holds stays in use.
SpeechManager::EngineFactory SpeechManager::setEngineFactory(EngineFactory f)
{
    EngineFactory previous = std::move(factory());
    factory() = std::move(f);
    return previous;
}

SpeechEngine *SpeechManager::engine()
{
    if (!m_engine)
        attach(factory()());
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

    AudioSession *session = AudioSession::current();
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
    // Cleared before the engine stops: cancelled() can arrive within that call, and onEnded()
    // would then start the next waiting text.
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
    AudioSession::current()->deactivate(true);
    if (m_waiting.isEmpty())
        return;
    // The next waiting utterance starts in a session of its own.
    const QString next = m_waiting.takeFirst();
    if (const std::optional<QString> error = AudioSession::current()->activate()) {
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
    m_waiting.clear();
    // An engine that failed once (a sound server that went away, a broken
    // audio stream) is not trusted again: the next reading makes a new one.
    dropEngine();
    // The queue is empty by now, so this only ends the session and the speaking state and starts
    // nothing.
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
    // This runs while the engine is still emitting failed(), so deleting it directly would destroy
    // the sender in the middle of its own signal.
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

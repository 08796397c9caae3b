#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "app/services.h"
#include "assistant/audiosession.h"

class SpeechEngine;

// Reads an answer aloud and tells the screen whether it is speaking, so the
// speak button can toggle between reading and stopping. Speaking runs in a
// playback audio session that mixes with other audio, active from the start
// of speech until it finishes or is stopped.
class SpeechManager : public QObject, public ServicesClient
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)
    Q_PROPERTY(bool hasUtterance READ hasUtterance NOTIFY utteranceChanged)
    // Why the last reading failed ("Reading aloud isn't available: ..."),
    // empty once reading starts again or is stopped.
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY failureMessageChanged)

public:
    // Made by QML: the platform comes from the engine's services.
    explicit SpeechManager(QObject *parent = nullptr);
    // The engine is made on first use.
    explicit SpeechManager(SpeechPlatform platform, QObject *parent = nullptr);
    ~SpeechManager() override;

    bool isSpeaking() const { return m_isSpeaking; }
    bool hasUtterance() const { return m_utterance.has_value(); }
    std::optional<QString> utterance() const { return m_utterance; }
    QString failureMessage() const { return m_failureMessage; }

    // Reads the text aloud; returns at once. While an utterance is being
    // read, the new one waits behind it.
    Q_INVOKABLE void speak(const QString &text);
    // Stops at once and forgets the utterance and any waiting ones.
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void isSpeakingChanged();
    void utteranceChanged();
    void failureMessageChanged();

private:
    void useServices(const Services *services) override;
    SpeechEngine *engine();
    void attach(SpeechEngine *engine);
    void setSpeaking(bool speaking);
    void onEnded();
    void onFailed(const QString &reason);
    void setFailure(const QString &reason);
    void dropEngine();

    SpeechPlatform m_platform;
    QPointer<SpeechEngine> m_engine;
    std::optional<QString> m_utterance;
    QStringList m_waiting;
    bool m_engineBusy = false;
    bool m_isSpeaking = false;
    QString m_failureMessage;
};

#pragma once

#include <QObject>
#include <QPointer>

class QTextToSpeech;

// A speech synthesizer that reads one utterance at a time and reports when
// it starts, finishes, is stopped or fails.
class SpeechEngine : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void say(const QString &text) = 0;
    // Stops at once; a running utterance reports cancelled().
    virtual void stop() = 0;

Q_SIGNALS:
    void started();
    void finished();
    void cancelled();
    // The utterance could not be spoken (no audio device, engine failure).
    void failed(const QString &reason);
};

// Qt TextToSpeech with the flite engine named explicitly (the default engine
// picks an odd voice and can hang without a sound server), an English voice
// and the default rate (flite fails at high rates).
class QtSpeechEngine final : public SpeechEngine
{
    Q_OBJECT

public:
    explicit QtSpeechEngine(QObject *parent = nullptr);
    ~QtSpeechEngine() override;

    void say(const QString &text) override;
    void stop() override;

private:
    void onStateChanged(int state);
    void fail(const QString &reason);

    QTextToSpeech *m_tts = nullptr;
    bool m_busy = false;     // an utterance was handed over and has not ended
    bool m_speaking = false; // it has started
    bool m_stopRequested = false;
    int m_utterance = 0; // counts utterances, so that a late report finds its own
};

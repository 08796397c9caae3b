#pragma once

#include <QObject>
#include <QPointer>

class QMediaDevices;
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
//
// The flite plugin crashes when its audio output cannot be opened (it goes
// on writing into the output it has just thrown away), which is what
// happens once the sound server has gone away. So before each utterance the
// output is opened here first, with the plugin's format, and only an output
// that opens is spoken to; and the synthesizer is made afresh after any
// failure and whenever the audio outputs change, so that it never holds on
// to an output of a server that is gone.
class QtSpeechEngine final : public SpeechEngine
{
    Q_OBJECT

public:
    explicit QtSpeechEngine(QObject *parent = nullptr);
    ~QtSpeechEngine() override;

    void say(const QString &text) override;
    void stop() override;

    // Whether the default audio output opens with the synthesizer's format;
    // the reason when it does not.
    static bool outputOpens(QString *whyNot);

private:
    void makeSynthesizer();
    void onStateChanged(int state);
    void fail(const QString &reason);

    QTextToSpeech *m_tts = nullptr;
    QMediaDevices *m_devices = nullptr;
    bool m_outputsChanged = false; // make a new synthesizer once idle
    bool m_busy = false;           // an utterance was handed over and has not ended
    bool m_speaking = false;       // it has started
    bool m_stopRequested = false;
    int m_utterance = 0; // counts utterances, so that a late report finds its own
};

#pragma once

#include "assistant/audiosession.h"
#include "assistant/speechengine.h"

#include <QStringList>

// A speech engine driven by the test. say() records the text and reports the
// start on the next turn of the event loop; the test ends the utterance with
// finish() or fail(). Every call lands in `journal`.
class FakeSpeechEngine : public SpeechEngine
{
    Q_OBJECT

public:
    explicit FakeSpeechEngine(QStringList *journal, QObject *parent = nullptr);

    void say(const QString &text) override;
    void stop() override;

    void finish();
    void fail(const QString &reason);

    QStringList spoken;
    bool busy = false;

private:
    QStringList *m_journal;
};

// Records the audio session's calls in `journal` and can refuse them.
class RecordingAudioSession : public AudioSession
{
public:
    explicit RecordingAudioSession(QStringList *journal);

    std::optional<QString> setPlaybackCategoryMixingWithOthers() override;
    std::optional<QString> activate() override;
    void deactivate(bool notifyOthers) override;

    std::optional<QString> categoryError;
    std::optional<QString> activationError;
    bool active = false;

private:
    QStringList *m_journal;
};

// A private PulseAudio server with a null sink, for tests that need real
// audio output. It lives in a temporary folder, PULSE_SERVER points at it
// while it runs, and it is stopped by its process id.
class PrivatePulseAudio
{
public:
    PrivatePulseAudio();
    ~PrivatePulseAudio();

    // Starts the server and waits for its socket; false (with the reason)
    // when it cannot start on this machine. Again after stop(): the same
    // server address comes back.
    bool start(QString *whyNot);
    // Stops the server by its process id; PULSE_SERVER keeps its address.
    void stop();

    // Records what the null sink plays from now on (its monitor, 16 kHz
    // mono); false when the recorder cannot start.
    bool startRecording(QString *whyNot);
    // Recorded samples that are not silence.
    qint64 soundSamples();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

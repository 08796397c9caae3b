#pragma once

#include <QObject>

#include <QElapsedTimer>
#include <QList>
#include <memory>

class QAudioSink;
class QIODevice;
class QTimer;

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

// Speaks a text that arrives in pieces (SpeechPieces) with the flite
// synthesizer and an English voice, and plays it through an audio output of
// its own. The next piece is synthesized on a worker thread while the one
// before it plays, so memory and the delay before the first sound stay
// bounded whatever the length of the text. Audio goes to the output no faster
// than the output takes it (Qt 6.4's speech plugin wrote whole utterances
// into the output at once and failed with "Audio streaming error." whenever
// the output's buffer was full, which depended on the text alone).
//
// Used by the speaker child (SpeakerProcess), one text per process.
class FliteSpeaker final : public QObject
{
    Q_OBJECT

public:
    explicit FliteSpeaker(QObject *parent = nullptr);
    ~FliteSpeaker() override;

    // Whether it takes another piece now (it holds at most two ahead of the
    // one playing).
    bool wantsPiece() const;
    void addPiece(const QString &piece);
    // No more pieces come: finished() follows once everything has played.
    void endOfText();
    void stop();

    // How long the output may take nothing before it counts as gone.
    static constexpr int StallMs = 8000;

Q_SIGNALS:
    // The first sound went to the output.
    void started();
    // It takes another piece (wantsPiece() became true).
    void wantsMore();
    void finished();
    void failed(const QString &reason);

private:
    struct Synthesis;
    void synthesizeNext();
    void onSynthesized(QByteArray samples, int sampleRate);
    bool openOutput(int sampleRate);
    void feed();
    void fail(const QString &reason);

    std::unique_ptr<Synthesis> m_synthesis;
    QList<QString> m_texts;    // pieces waiting for synthesis
    QList<QByteArray> m_sound; // synthesized pieces waiting to play; the first is playing
    qsizetype m_offset = 0;    // bytes of m_sound's first piece handed to the output
    bool m_synthesizing = false;
    bool m_endOfText = false;
    bool m_started = false;
    bool m_done = false;
    QAudioSink *m_sink = nullptr;
    QIODevice *m_output = nullptr;
    QTimer *m_feeder = nullptr;
    qint64 m_bytesWritten = 0;
    qint64 m_lastProgressMs = 0;
    QElapsedTimer m_clock;
};

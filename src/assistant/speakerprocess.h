#pragma once

#include "assistant/speechengine.h"

#include <QStringList>
#include <functional>

class QCoreApplication;

class QProcess;

// Reads each utterance in a process of its own: the app's binary started
// with SpeakerProcess::Flag, which reads the text on its standard input piece
// by piece as it speaks (FliteSpeaker), so a long text waits in the pipe
// rather than in the speaker's memory. A fresh process
// per utterance means a fresh connection to the sound server, so speech comes
// back by itself after the server went away and returned (Qt's audio layer
// in the app's own process never reconnects after a longer outage); and
// should the synthesizer crash, only that process goes.
//
// The child writes "started" on its standard output when the sound starts,
// exits with 0 when it has finished, and otherwise writes the reason on its
// standard error and exits with 1. It is killed when the app ends, however
// the app ends.
class SpeakerProcessEngine final : public SpeechEngine
{
    Q_OBJECT

public:
    // `program` started with `arguments` is the speaker.
    SpeakerProcessEngine(QString program, QStringList arguments, QObject *parent = nullptr);
    ~SpeakerProcessEngine() override;

    void say(const QString &text) override;
    void stop() override;

    // An utterance that has not ended by then is stopped as failed: a
    // speaker that hangs never keeps the Speak button busy.
    static constexpr int CharactersPerSecondAtLeast = 4;
    static constexpr int StartAllowanceMs = 30'000;

private:
    void onFinished(int exitCode, bool crashed);
    void endProcess();
    void start(const QString &text);

    QString m_program;
    QStringList m_arguments;
    QProcess *m_process = nullptr;
    bool m_started = false;
    // The text being read, for a second try when the speaker crashed before
    // it began (the sound library can abort while its server is just
    // starting).
    QString m_text;
    bool m_retried = false;
};

namespace SpeakerProcess {
// The command-line flag of the child.
inline constexpr const char *Flag = "--speaker";
// When argv asks for the speaker, makes the application object, hands it to
// `prepare`, speaks standard input and returns the exit code; otherwise
// returns -1 and touches nothing.
int runIfAsked(int argc, char *argv[], const std::function<void(QCoreApplication &)> &prepare = {});
} // namespace SpeakerProcess

// The speech reader with the real flite engine, playing into a private
// PulseAudio null sink.
#include "app/log.h"
#include "assistant/audiosession.h"
#include "assistant/speakerprocess.h"
#include "assistant/speechmanager.h"
#include "fakes/fakespeech.h"
#include "fakes/testenvironment.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTest>

class TestSpeechEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void speaksFinishesAndStops();
    void everyTextIsHeard_data();
    void everyTextIsHeard();
    void soundServerGoesAwayWhileSpeaking();
    void failsWithoutSoundServer();
    void soundServerGoesAwayAndComesBack();

private:
    // Runs one test function in a child process of its own (the audio stack
    // connects to a sound server once per process).
    void runInChild(const char *function);
};

namespace {
// Speech as the app makes it: each utterance read by a child process, here
// this test program started as the speaker (see main).
SpeechPlatform desktopSpeech(AudioSession *session)
{
    return SpeechPlatform{session, [] {
                              return new SpeakerProcessEngine(QCoreApplication::applicationFilePath(),
                                                              {QString::fromLatin1(SpeakerProcess::Flag)});
                          }};
}
} // namespace

// A failed check in here marks the calling test as failed but returns only from this helper, so
// the caller has to return right after the call.
void TestSpeechEngine::runInChild(const char *function)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOMELY_SPEECH_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // Puts stderr into what readAll() returns, so a failure message also shows the child's
    // warnings.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(function)});
    if (!child.waitForFinished(120'000))
        child.kill();
    const QString output = QString::fromLocal8Bit(child.readAll());
    // A crash of the child is a crash of the app.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    // Exit code 0 alone doesn't show that the wanted function ran, so its result line must be
    // there too, spaced as QTest prints it. SKIP is accepted because the child skips when no
    // private server can be started.
    QVERIFY2(
        output.contains(QStringLiteral("PASS   : TestSpeechEngine::%1()").arg(QLatin1String(function))) ||
            output.contains(QStringLiteral("SKIP   : TestSpeechEngine::%1()").arg(QLatin1String(function))),
        qPrintable(output));
}

void TestSpeechEngine::soundServerGoesAwayAndComesBack()
{
    if (!qEnvironmentVariableIsSet("TOMELY_SPEECH_CHILD")) {
        runInChild("soundServerGoesAwayAndComesBack");
        return;
    }
    TestEnvironment env;
    PrivatePulseAudio pulse;
    QString whyNot;
    if (!pulse.start(&whyNot))
        QSKIP(qPrintable(QStringLiteral("No private sound server on this machine: ") + whyNot));
    DesktopAudioSession desktopSession;
    DesktopAudioSession *session = &desktopSession;
    SpeechManager manager(desktopSpeech(session));

    manager.speak(QStringLiteral("Chapter one."));
    QTRY_VERIFY_WITH_TIMEOUT(manager.isSpeaking(), 15'000);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isSpeaking(), 30'000);
    QCOMPARE(manager.failureMessage(), QString());

    // The sound server stops while the app runs, for longer than the audio
    // stack of a process keeps trying to reconnect.
    pulse.stop();
    QTest::qWait(4000); // the length of the outage
    // Each try ends, never crashes, and says why.
    for (int attempt = 0; attempt < 2; ++attempt) {
        manager.speak(QStringLiteral("Nobody hears chapter two."));
        QTRY_VERIFY_WITH_TIMEOUT(!manager.failureMessage().isEmpty(), 15'000);
        QVERIFY(manager.failureMessage().startsWith(QStringLiteral("Reading aloud isn't available: ")));
        QVERIFY(!manager.isSpeaking());
        QVERIFY(!session->isActive());
    }

    // It comes back, and so does reading aloud, without a restart.
    QVERIFY(pulse.start(&whyNot));
    bool everSpeaking = false;
    connect(&manager, &SpeechManager::isSpeakingChanged, this, [&] { everSpeaking |= manager.isSpeaking(); });
    manager.speak(QStringLiteral("Chapter three."));
    QTRY_VERIFY_WITH_TIMEOUT(everSpeaking || !manager.failureMessage().isEmpty(), 15'000);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isSpeaking(), 30'000);
    QCOMPARE(manager.failureMessage(), QString());
    QVERIFY(everSpeaking);
    QVERIFY(!session->isActive());
}

void TestSpeechEngine::speaksFinishesAndStops()
{
    if (qEnvironmentVariableIsSet("TOMELY_SPEECH_CHILD"))
        QSKIP("runs in the parent process only");
    TestEnvironment env;
    PrivatePulseAudio pulse;
    QString whyNot;
    if (!pulse.start(&whyNot))
        QSKIP(qPrintable(QStringLiteral("No private sound server on this machine: ") + whyNot));

    DesktopAudioSession desktopSession;
    DesktopAudioSession *session = &desktopSession;
    SpeechManager manager(desktopSpeech(session));

    manager.speak(QStringLiteral("Dune is a novel by Frank Herbert."));
    QTRY_VERIFY_WITH_TIMEOUT(manager.isSpeaking(), 15'000);
    QVERIFY(session->isActive());
    QVERIFY(session->mixesWithOthers());
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isSpeaking(), 30'000);
    QVERIFY(!session->isActive());

    manager.speak(
        QStringLiteral("Paul Atreides, heir of a noble house, is sent with his family to the desert "
                       "planet Arrakis, the only source of the spice melange, where he grows into a "
                       "leader of its people and a figure of their prophecies."));
    QTRY_VERIFY_WITH_TIMEOUT(manager.isSpeaking(), 15'000);
    // Stopped while it plays, not as it starts; playback reports no progress.
    QTest::qWait(300);
    QVERIFY(manager.isSpeaking());
    manager.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isSpeaking(), 2'000);
    QVERIFY(!session->isActive());
    QVERIFY2(env.log.lines.isEmpty(), qPrintable(env.log.lines.join(u'\n')));
}

void TestSpeechEngine::everyTextIsHeard_data()
{
    QTest::addColumn<QString>("text");
    // Each of these failed at once with "Audio streaming error." or crashed
    // the speaker in Qt's speech plugin, whose output buffer they overran.
    QTest::newRow("desert planet") << "Dune is set on the desert planet Arrakis.";
    QTest::newRow("noble house") << "Paul Atreides is the heir of a noble house.";
    QTest::newRow("spice") << "The spice must flow.";
    QTest::newRow("year") << "It was published in 1965.";
    QTest::newRow("typography") << "„Café“ – the ’s and … of a quoted line.";
    QTest::newRow("paragraphs") << "First paragraph.\n\nSecond one, after a blank line.\n";
}

void TestSpeechEngine::everyTextIsHeard()
{
    QFETCH(QString, text);
    if (qEnvironmentVariableIsSet("TOMELY_SPEECH_CHILD"))
        QSKIP("runs in the parent process only");
    TestEnvironment env;
    PrivatePulseAudio pulse;
    QString whyNot;
    if (!pulse.start(&whyNot) || !pulse.startRecording(&whyNot))
        QSKIP(qPrintable(QStringLiteral("No private sound server on this machine: ") + whyNot));
    DesktopAudioSession session;
    SpeechManager manager(desktopSpeech(&session));
    bool everSpeaking = false;
    connect(&manager, &SpeechManager::isSpeakingChanged, this, [&] { everSpeaking |= manager.isSpeaking(); });

    manager.speak(text);
    QTRY_VERIFY_WITH_TIMEOUT(everSpeaking || !manager.failureMessage().isEmpty(), 30'000);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isSpeaking(), 60'000);
    QCOMPARE(manager.failureMessage(), QString());
    QVERIFY(everSpeaking);
    // Its sound reached the sink: at least a third of a second of it (the
    // recorder may still hold the end).
    QTRY_VERIFY_WITH_TIMEOUT(pulse.soundSamples() > 16000 / 3, 10'000);
    QVERIFY2(env.log.lines.isEmpty(), qPrintable(env.log.lines.join(u'\n')));
}

void TestSpeechEngine::soundServerGoesAwayWhileSpeaking()
{
    if (qEnvironmentVariableIsSet("TOMELY_SPEECH_CHILD"))
        QSKIP("runs in the parent process only");
    TestEnvironment env;
    PrivatePulseAudio pulse;
    QString whyNot;
    if (!pulse.start(&whyNot))
        QSKIP(qPrintable(QStringLiteral("No private sound server on this machine: ") + whyNot));
    DesktopAudioSession session;
    SpeechManager manager(desktopSpeech(&session));
    QString text;
    for (int i = 0; i < 20; ++i)
        text +=
            QStringLiteral("Paul Atreides, heir of a noble house, is sent to the desert planet Arrakis. ");
    manager.speak(text);
    QTRY_VERIFY_WITH_TIMEOUT(manager.isSpeaking(), 30'000);

    pulse.stop();
    // The reading ends, and the reader is told why.
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isSpeaking(), 30'000);
    QVERIFY(manager.failureMessage().startsWith(QStringLiteral("Reading aloud isn't available: ")));
    QVERIFY(!session.isActive());
}

void TestSpeechEngine::failsWithoutSoundServer()
{
    // The audio stack connects to a sound server once per process, so this
    // case runs in a child process of its own.
    if (!qEnvironmentVariableIsSet("TOMELY_SPEECH_CHILD")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOMELY_SPEECH_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QStringLiteral("unix:/nonexistent/tomely-no-sound/native"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("failsWithoutSoundServer")});
        QVERIFY(child.waitForFinished(60'000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("PASS   : TestSpeechEngine::failsWithoutSoundServer()")),
                 qPrintable(output));
        return;
    }
    TestEnvironment env;
    DesktopAudioSession desktopSession;
    DesktopAudioSession *session = &desktopSession;
    SpeechManager manager(desktopSpeech(session));
    bool everSpeaking = false;
    connect(&manager, &SpeechManager::isSpeakingChanged, this, [&] { everSpeaking |= manager.isSpeaking(); });
    manager.speak(QStringLiteral("Nobody will hear this."));
    QTRY_VERIFY_WITH_TIMEOUT(!env.log.lines.isEmpty(), 10'000);
    QVERIFY(!manager.isSpeaking());
    QVERIFY(!everSpeaking);
    QVERIFY(!session->isActive());
}

int main(int argc, char *argv[])
{
    // Started as the speaker by the engine under test.
    if (const int code = SpeakerProcess::runIfAsked(argc, argv); code >= 0)
        return code;
    QGuiApplication app(argc, argv);
    TestSpeechEngine test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_speechengine.moc"

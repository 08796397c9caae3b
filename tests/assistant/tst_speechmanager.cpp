/*
 * Runs a SpeechManager against a recording audio session and a fake engine that write into one
 * shared journal, so a test can check the order of their calls as well as the calls. The manager
 * gets both through a SpeechPlatform: a session pointer and a factory for engines. speak() sets up
 * and activates the session, then hands the text to the engine; the engine's start, end or failure
 * comes back and moves isSpeaking and the session. A start arrives on a later turn of the event
 * loop, so tests wait for it, while the effects of finish(), fail() and stop() are checked at
 * once.
 */
#include "app/services.h"
#include "assistant/speechmanager.h"
#include "fakes/fakespeech.h"
#include "fakes/testenvironment.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestSpeechManager : public QObject
{
    Q_OBJECT

private:
    // The session and the engines are given its address, so it has to outlive them. init() empties
    // it in place for the next test.
    QStringList m_journal;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<RecordingAudioSession> m_session;
    // Holds the fixture's engine until the manager asks for it and takes it
    // over; a test in which the manager never reads aloud frees it here.
    std::unique_ptr<QObject> m_engineHolder;
    FakeSpeechEngine *m_engine = nullptr;
    // Each engine the manager asks for; the first is m_engine.
    std::function<SpeechEngine *()> m_makeEngine;
    std::unique_ptr<SpeechManager> m_manager;

    SpeechPlatform platform()
    {
        // The factory reads m_makeEngine when it is called, not when the platform is built. That
        // lets engineFails() swap the function after init() has already made the manager.
        return SpeechPlatform{m_session.get(), [this] { return m_makeEngine(); }};
    }

private Q_SLOTS:
    void init()
    {
        m_journal.clear();
        m_env = std::make_unique<TestEnvironment>();
        m_session = std::make_unique<RecordingAudioSession>(&m_journal);
        m_engineHolder = std::make_unique<QObject>();
        m_engine = new FakeSpeechEngine(&m_journal, m_engineHolder.get());
        m_makeEngine = [this] { return m_engine; };
        m_manager = std::make_unique<SpeechManager>(platform());
    }
    void cleanup()
    {
        // The manager goes first, since it was given a bare pointer to the session and may still
        // be speaking. The holder then frees the engine if nobody took it over.
        m_manager.reset();
        m_engineHolder.reset();
        m_session.reset();
        m_env.reset();
    }

    void speakThenFinish()
    {
        QSignalSpy speaking(m_manager.get(), &SpeechManager::isSpeakingChanged);
        m_manager->speak(QStringLiteral("An answer"));
        QVERIFY(!m_manager->isSpeaking()); // until the engine reports the start
        QCOMPARE(m_manager->utterance(), QStringLiteral("An answer"));
        QTRY_VERIFY(m_manager->isSpeaking());
        QVERIFY(m_session->active);
        m_engine->finish();
        QVERIFY(!m_manager->isSpeaking());
        QVERIFY(!m_session->active);
        // One change to true and one to false. A signal sent without a change, for instance at
        // speak(), would raise the count.
        QCOMPARE(speaking.size(), 2);
        QCOMPARE(m_journal, QStringList({"category:playback,mix", "activate", "say:An answer", "started",
                                         "deactivate:notify"}));
    }

    void stopInTheMiddle()
    {
        m_manager->speak(QStringLiteral("A long answer"));
        QTRY_VERIFY(m_manager->isSpeaking());
        m_manager->stop();
        QVERIFY(!m_manager->isSpeaking());
        QVERIFY(!m_manager->hasUtterance());
        QVERIFY(!m_session->active);
        // mid(3) skips the category, the activation and the “say” entry, which speakThenFinish()
        // covers. The engine has to stop before the session is given up.
        QCOMPARE(m_journal.mid(3), QStringList({"started", "stop", "deactivate:notify"}));
    }

    void sessionRefuses_data()
    {
        QTest::addColumn<bool>("categoryFails");
        QTest::newRow("category") << true;
        QTest::newRow("activation") << false;
    }

    void sessionRefuses()
    {
        QFETCH(bool, categoryFails);
        const QString error = QStringLiteral("The audio session is busy.");
        (categoryFails ? m_session->categoryError : m_session->activationError) = error;
        m_manager->speak(QStringLiteral("An answer"));
        // An engine reports its start on the next turn of the event loop.
        QObject witness;
        bool turned = false;
        // That nothing was started can't be waited for directly. When this zero timer has fired, a
        // turn has passed in which a start would have been reported.
        QTimer::singleShot(0, &witness, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        QVERIFY(m_engine->spoken.isEmpty());
        QVERIFY(!m_manager->isSpeaking());
        QVERIFY(m_env->log.contains(error));
        QCOMPARE(m_manager->failureMessage(), QStringLiteral("Reading aloud isn't available: ") + error);
    }

    void engineFails_data()
    {
        QTest::addColumn<bool>("afterStart");
        QTest::newRow("before the start") << false;
        QTest::newRow("while speaking") << true;
    }

    void engineFails()
    {
        QFETCH(bool, afterStart);
        QList<FakeSpeechEngine *> made;
        bool firstGiven = false; // the fixture's engine comes first
        // Gives out the fixture's engine once and new ones without a parent after that, so made
        // holds only the replacements.
        m_makeEngine = [this, &made, &firstGiven]() -> SpeechEngine * {
            if (!firstGiven) {
                firstGiven = true;
                return m_engine;
            }
            made.append(new FakeSpeechEngine(&m_journal));
            return made.constLast();
        };
        QSignalSpy failure(m_manager.get(), &SpeechManager::failureMessageChanged);
        // Turns null when the engine is deleted, which shows the drop without touching freed
        // memory. From then on m_engine dangles and must not be used in this test.
        QPointer<FakeSpeechEngine> first(m_engine);
        m_manager->speak(QStringLiteral("An answer"));
        if (afterStart)
            QTRY_VERIFY(m_manager->isSpeaking());
        m_engine->fail(QStringLiteral("Audio streaming error."));
        QVERIFY(!m_manager->isSpeaking());
        QVERIFY(!m_session->active);
        QVERIFY(m_env->log.contains(QStringLiteral("Audio streaming error.")));
        // The panel says why, once.
        QCOMPARE(m_manager->failureMessage(),
                 QStringLiteral("Reading aloud isn't available: Audio streaming error."));
        QCOMPARE(failure.size(), 1);

        // The failed engine is dropped; the next reading gets a new one.
        QTRY_VERIFY(!first);
        m_manager->speak(QStringLiteral("Again"));
        QCOMPARE(made.size(), 1);
        QCOMPARE(made.first()->spoken, QStringList{"Again"});
        QCOMPARE(m_manager->failureMessage(), QString());
        QTRY_VERIFY(m_manager->isSpeaking());
        made.first()->finish();
        QVERIFY(!m_manager->isSpeaking());
    }

    void nextUtteranceWaitsForTheFirst()
    {
        m_manager->speak(QStringLiteral("first"));
        QTRY_VERIFY(m_manager->isSpeaking());
        m_manager->speak(QStringLiteral("second"));
        QCOMPARE(m_engine->spoken, QStringList{"first"});
        m_engine->finish();
        // The waiting text is handed over within finish() itself, so no wait is needed here. Its
        // start is again reported later.
        QCOMPARE(m_engine->spoken, QStringList({"first", "second"}));
        QTRY_VERIFY(m_manager->isSpeaking());
        m_engine->finish();
        QVERIFY(!m_manager->isSpeaking());
        QVERIFY(!m_session->active);
    }

    void emptyAnswerStillGoesThroughTheSession()
    {
        m_manager->speak(QString());
        QCOMPARE(m_engine->spoken, QStringList{QString()});
        QVERIFY(m_session->active);
        QCOMPARE(m_journal.first(2), QStringList({"category:playback,mix", "activate"}));
    }

    void screenMadeManagerUsesTheEnginesPlatform()
    {
        FakeSpeechEngine *made = nullptr;
        SpeechPlatform speech{m_session.get(), [this, &made] {
                                  made = new FakeSpeechEngine(&m_journal);
                                  return made;
                              }};
        m_env->services.provide(&speech);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The services have to be on the QML engine before the component is created, as a manager
        // made by QML gets no platform through its constructor.
        Services::attach(&engine, &m_env->services);
        QQmlComponent component(&engine);
        component.setData("import Tomely\nSpeechManager {}", QUrl());
        {
            // The inner block destroys the manager while it speaks, and before the QML engine and
            // the platform declared above, so the session can be checked afterwards.
            std::unique_ptr<QObject> object(component.create()); // as a screen makes it
            QVERIFY2(object, qPrintable(component.errorString()));
            auto &manager = *qobject_cast<SpeechManager *>(object.get());
            QVERIFY(!made); // nothing loaded before the first use
            manager.speak(QStringLiteral("hello"));
            QVERIFY(made);
            QCOMPARE(made->spoken, QStringList{"hello"});
            QTRY_VERIFY(manager.isSpeaking());
        }
        // Leaving the screen while speaking stops and ends the session.
        QVERIFY(!m_session->active);
    }
};

QTEST_MAIN(TestSpeechManager)
#include "tst_speechmanager.moc"

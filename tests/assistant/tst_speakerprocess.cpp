// The engine that reads each utterance in a child process, with shell
// scripts standing in for the speaker.
#include "assistant/speakerprocess.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

namespace {
// Makes this program an app that speaks through a long-running speaker,
// which writes its process id into the file named next.
constexpr const char *HoldFlag = "--hold-speaker";

// Returns the state letter from a /proc/<pid> directory's stat file, such as 'S' for sleeping or
// 'Z' for a zombie. It returns 0 when the file can't be opened or is too short, which matches no
// state, so a process that vanishes between the caller's exists() check and this read simply leads
// to another try.
char processState(const QString &proc)
{
    QFile stat(proc + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The command name sits in parentheses and may itself hold spaces or ')', so the search runs
    // from the end. In "123 (sh) S 1" the last ')' is at index 7 and the state at 9.
    const qsizetype after = line.lastIndexOf(')');
    return after >= 0 && after + 2 < line.size() ? line.at(after + 2) : 0;
}
} // namespace

class TestSpeakerProcess : public QObject
{
    Q_OBJECT

private:
    // Runs the script through `sh -c`. The engine is created with new and handed to parent, so
    // callers pass a QObject on their stack.
    static SpeakerProcessEngine *shell(const QString &script, QObject *parent)
    {
        return new SpeakerProcessEngine(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, parent);
    }

private Q_SLOTS:
    void speakerOutcomes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("failure"); // empty: finishes
        // The utterance arrives on the script's standard input, which `cat` reads to its end
        // before the script goes on.
        QTest::newRow("finishes") << "/bin/sh"
                                  << "cat >/dev/null; echo started; exit 0" << true << "";
        // Exit code 0 counts as success even without the "started" line, and started() is still
        // expected once.
        QTest::newRow("finishes without saying it started") << "/bin/sh"
                                                            << "cat >/dev/null; exit 0" << true << "";
        // Of the two lines on standard error only the last is expected as the reason; the library
        // noise before it must not show.
        QTest::newRow("fails with its reason")
            << "/bin/sh"
            << "cat >/dev/null; echo 'ALSA lib: noise' >&2; echo 'There is no audio output.' >&2; exit 1"
            << false << "There is no audio output.";
        QTest::newRow("fails after starting")
            << "/bin/sh"
            << "cat >/dev/null; echo started; echo 'Audio streaming error.' >&2; exit 1" << true
            << "Audio streaming error.";
        // `$$` is the shell's own process id, so the shell dies by a signal instead of exiting
        // with a code. The message is then the engine's own, as nothing was written to standard
        // error.
        QTest::newRow("crashes") << "/bin/sh"
                                 << "cat >/dev/null; echo started; kill -SEGV $$" << true
                                 << "The speech engine stopped unexpectedly.";
        // Both runs crash here, yet only one failure may be reported and started() must not be
        // emitted.
        QTest::newRow("crashes before starting, twice")
            << "/bin/sh"
            << "cat >/dev/null; kill -ABRT $$" << false << "The speech engine stopped unexpectedly.";
        QTest::newRow("missing") << "/nonexistent/tomely-speaker"
                                 << "" << false << "The speech engine could not be started.";
    }

    void speakerOutcomes()
    {
        QFETCH(QString, program);
        QFETCH(QString, script);
        QFETCH(bool, starts);
        QFETCH(QString, failure);
        SpeakerProcessEngine engine(program, {QStringLiteral("-c"), script});
        QSignalSpy started(&engine, &SpeechEngine::started);
        QSignalSpy finished(&engine, &SpeechEngine::finished);
        QSignalSpy failed(&engine, &SpeechEngine::failed);
        engine.say(QStringLiteral("Chapter one."));
        // Waits for whichever ending comes first, so a wrong outcome fails at the checks below
        // instead of running into the timeout.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size() + failed.size(), 1, 15'000);
        QCOMPARE(started.size(), starts ? 1 : 0);
        if (failure.isEmpty()) {
            QCOMPARE(finished.size(), 1);
        } else {
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.first().first().toString(), failure);
        }
    }

    // The sound library can abort while its server is just starting: a
    // speaker that crashed before it began is started once more.
    void crashBeforeStartingIsTriedOnceMore()
    {
        QTemporaryDir dir;
        const QString mark = dir.filePath(QStringLiteral("tried"));
        // The first run finds no mark file, creates it and aborts. The second finds it, overwrites
        // it with its standard input and finishes, so the file ends up holding what the second
        // speaker was given.
        SpeakerProcessEngine engine(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("if [ -e '%1' ]; then cat >'%1'; echo started; exit 0; fi; "
                                                  "touch '%1'; kill -ABRT $$")
                                       .arg(mark)});
        QSignalSpy finished(&engine, &SpeechEngine::finished);
        QSignalSpy failed(&engine, &SpeechEngine::failed);
        engine.say(QStringLiteral("Chapter one."));
        QVERIFY(finished.wait(15'000));
        QVERIFY(failed.isEmpty());
        QFile heard(mark);
        QVERIFY(heard.open(QIODevice::ReadOnly));
        // The whole text has to be sent again to the second process; an empty file here would mean
        // that only the crashed one got it.
        QCOMPARE(QString::fromUtf8(heard.readAll()), QStringLiteral("Chapter one."));
    }

    void textArrivesWhole()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("heard"));
        QObject owner;
        SpeechEngine *engine = shell(QStringLiteral("cat > '%1'").arg(file), &owner);
        QSignalSpy finished(engine, &SpeechEngine::finished);
        // Mixes characters of several bytes in UTF-8, line breaks and a long tail, so a wrong
        // encoding, reading by line or a cut-off write would each change the file.
        const QString text = QStringLiteral("„Café“ – line one\nline two ’s\n") + QString(20'000, u'x');
        engine->say(text);
        QVERIFY(finished.wait(15'000));
        QFile heard(file);
        QVERIFY(heard.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(heard.readAll()), text);
    }

    void stopEndsTheSpeakerAtOnce()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        QObject owner;
        // The id is written before "started", so the file is complete once that signal arrives.
        // `exec` lets sleep take over the shell's process id; without it the id would name the
        // shell and not the sleep.
        SpeechEngine *engine =
            shell(QStringLiteral("echo $$ > '%1'; echo started; exec sleep 60").arg(pidFile), &owner);
        QSignalSpy started(engine, &SpeechEngine::started);
        QSignalSpy cancelled(engine, &SpeechEngine::cancelled);
        QSignalSpy failed(engine, &SpeechEngine::failed);
        engine->say(QStringLiteral("A long answer."));
        QVERIFY(started.wait(15'000));
        engine->stop();
        // Checked with no event loop in between, so cancelled() has to be emitted from within
        // stop() itself.
        QCOMPARE(cancelled.size(), 1);
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const QByteArray proc = "/proc/" + pid.readAll().trimmed();
        // Killed, and reaped without the app waiting for it.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QString::fromLatin1(proc)), 10'000);
        // Nothing more is reported for the stopped utterance.
        engine->stop();
        // The wait above ran the event loop, so a late report of the killed process would have
        // been counted by now, as would a second cancelled() from the repeated stop().
        QCOMPARE(cancelled.size(), 1);
        QVERIFY(failed.isEmpty());
    }

    void speakerEndsWithTheApp()
    {
        // An app that speaks through a speaker that would run for a minute,
        // killed as `kill -9` would.
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        QProcess app;
        // Starts this same test program again; the flag sends main() into its speaking branch
        // instead of the tests.
        app.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(HoldFlag), pidFile});
        QVERIFY(app.waitForStarted(10'000));
        // The file appears under this name only when complete, so a size above zero means the full
        // id can be read.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 30'000);
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const QString proc = QStringLiteral("/proc/") + QString::fromLatin1(pid.readAll().trimmed());
        // Without this check the last one would also pass for a speaker that had ended before the
        // app was killed.
        QVERIFY(QFileInfo::exists(proc));
        // On Unix this sends SIGKILL, so no destructor or exit handler of the app runs and the
        // speaker's end can't depend on them.
        app.kill();
        QVERIFY(app.waitForFinished(10'000));
        // Gone, or a zombie waiting for whoever adopted it.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(proc) || processState(proc) == 'Z', 10'000);
    }

    void nextUtteranceAfterAFailureWorks()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("failed-once"));
        QObject owner;
        // Fails the first time, as a speaker with no sound server would.
        SpeechEngine *engine =
            shell(QStringLiteral("cat >/dev/null; if [ ! -e '%1' ]; then touch '%1'; "
                                 "echo 'The audio output could not be opened.' >&2; exit 1; "
                                 "fi; echo started")
                      .arg(marker),
                  &owner);
        QSignalSpy finished(engine, &SpeechEngine::finished);
        QSignalSpy failed(engine, &SpeechEngine::failed);
        engine->say(QStringLiteral("one"));
        QVERIFY(failed.wait(15'000));
        engine->say(QStringLiteral("two"));
        QVERIFY(finished.wait(15'000));
        // Still the one failure from the first utterance: the second say() on the same engine
        // started a new process and added none.
        QCOMPARE(failed.size(), 1);
    }
};

// Plays two roles: with the hold flag and a file name it is the app that speakerEndsWithTheApp()
// kills, otherwise it runs the tests.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], HoldFlag) == 0) {
        const QString pidFile = QString::fromLocal8Bit(argv[2]);
        // Writing to a second name and then renaming keeps the waiting test from seeing a
        // half-written id. `exec` keeps that id valid for the sleep that follows.
        SpeakerProcessEngine engine(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("echo $$ > '%1.new'; mv '%1.new' '%1'; exec sleep 60").arg(pidFile)});
        engine.say(QStringLiteral("A long answer."));
        // The event loop keeps the app alive with its speaker running until the test kills it.
        return app.exec();
    }
    TestSpeakerProcess test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_speakerprocess.moc"

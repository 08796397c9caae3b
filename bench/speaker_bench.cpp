// The speaker child (`tomely --speaker`) reading a long text into a private
// sound server's null sink: its peak memory (VmHWM) and the time from the
// text's hand-over to the first sound, for 1 KiB of text (the peer), 1 MiB of
// sentences and 1 MiB of one word repeated. Each run is ended after
// `seconds` of speech (first argument, default 15).
#include "fakes/fakespeech.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <cstdio>

namespace {

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
}

// A field of /proc/PID/status in MiB.
double statusMiB(qint64 pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

struct Run
{
    double firstSoundSeconds = -1;
    double peakMiB = -1;
    bool ok = false;
};

Run speak(const QByteArray &text, int seconds)
{
    QProcess speaker;
    speaker.setProcessChannelMode(QProcess::SeparateChannels);
    speaker.start(QStringLiteral(TOMELY_APP_BINARY), {QStringLiteral("--speaker")});
    Run run;
    if (!speaker.waitForStarted(10'000))
        return run;
    QElapsedTimer clock;
    clock.start();
    speaker.write(text);
    speaker.closeWriteChannel();
    // Until `seconds` of speech or the end; the peak is read while it runs.
    const bool ended = QTest::qWaitFor(
        [&] {
            run.peakMiB = std::max(run.peakMiB, statusMiB(speaker.processId(), "VmHWM:"));
            if (run.firstSoundSeconds < 0 && speaker.readAllStandardOutput().contains("started"))
                run.firstSoundSeconds = clock.nsecsElapsed() / 1e9;
            return speaker.state() == QProcess::NotRunning ||
                   (run.firstSoundSeconds >= 0 &&
                    clock.elapsed() > run.firstSoundSeconds * 1000 + seconds * 1000);
        },
        600'000);
    if (!ended)
        std::fprintf(stderr, "the speaker neither spoke nor ended within 10 minutes\n");
    run.ok = run.firstSoundSeconds >= 0;
    if (speaker.state() != QProcess::NotRunning) {
        speaker.kill();
        speaker.waitForFinished(10'000);
    } else if (speaker.exitCode() != 0) {
        std::fprintf(stderr, "speaker failed: %s\n", speaker.readAllStandardError().constData());
        run.ok = false;
    }
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    PrivatePulseAudio pulse;
    QString whyNot;
    if (!pulse.start(&whyNot)) {
        std::fprintf(stderr, "no private sound server: %s\n", qPrintable(whyNot));
        return 1;
    }
    const QByteArray sentence =
        "Paul Atreides, heir of a noble house, is sent to the desert planet Arrakis. ";
    const auto repeatTo = [](const QByteArray &unit, qsizetype size) {
        QByteArray text;
        while (text.size() < size)
            text += unit;
        return text.left(size);
    };
    const struct
    {
        const char *name;
        QByteArray text;
    } cases[] = {
        {"1 KiB of sentences", repeatTo(sentence, 1024)},
        {"1 MiB of sentences", repeatTo(sentence, qsizetype(1024) * 1024)},
        {"1 MiB of one word", repeatTo("spice ", qsizetype(1024) * 1024)},
    };
    std::printf("speaker_bench: load average %s; each run ended after %d s of speech\n",
                loadAverage().constData(), seconds);
    int status = 0;
    for (const auto &c : cases) {
        const Run run = speak(c.text, seconds);
        std::printf("%-20s first sound after %6.2f s, peak RSS %7.1f MiB%s\n", c.name, run.firstSoundSeconds,
                    run.peakMiB, run.ok ? "" : "  (FAILED)");
        if (!run.ok)
            status = 1;
    }
    std::printf("load average at the end: %s\n", loadAverage().constData());
    return status;
}

// A streamed answer as the user sees it: the built `tomely` in its own X
// server (Xvfb), with its own data folder holding one book. The bench opens
// the book and presses Generate with the keyboard (xdotool), serves the
// answer from a local fake of the AI service on 127.0.0.1 (TOMELY_PROXY_URL)
// at 50 pieces a second (40,000 characters in 2,000 pieces), and prints the
// process's CPU time (utime + stime from /proc/PID/stat) from the key press
// to one second after the last piece, the frames drawn and the slowest of
// them (Qt's render loop timing log), and the process's peak RSS. Floors in
// the same run: the same answer arriving at once, and the detail screen
// idle for as long as the answer streams. With the default renderer and
// with QT_QUICK_BACKEND=software, at 1280x900 and 430x900.
//
// With --endless it measures memory instead: the service streams text as
// fast as the app takes it and never ends (the app stops it at its limit of
// answer text), and the line gives the process's peak RSS then, next to the
// peak of the same screen idle in the same run and the text held.
//
//   answer_window_bench [--runs N] [--sizes 1280x900,430x900] [--renderers default,software]
//                       [--pieces N] [--capture DIR] [--app PATH] [--no-floors] [--endless]
//   answer_window_bench --write-library DIR   (only the data folder, to try the window by hand)
//
// --capture saves a screenshot of the window every ten seconds of each
// streamed answer and at its end. Each line ends with the load average.
#include "fakes/ssescript.h"
#include "sampleanswer.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/tmbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSize>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

constexpr int AnswerLength = 40'000;
constexpr int PieceIntervalMs = 20; // 50 pieces a second

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().trimmed();
}

// utime + stime of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The fields after the command's name, which may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double peakRssMB(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

// Runs the event loop until `done` holds or `ms` pass.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    waitFor([&] { return timer.elapsed() >= ms; }, ms + 1000);
}

qint64 monotonicMs();

// The AI service: every request is answered with the same Responses stream,
// its text events written one every `intervalMs` (all at once for 0, and
// over and over without end for a negative interval).
class FakeService : public QObject
{
public:
    FakeService(QList<QByteArray> pieces, int intervalMs)
        : m_pieces(std::move(pieces))
        , m_intervalMs(intervalMs)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // Monotonic time of the last piece written, once it was.
    std::optional<qint64> lastPieceAt;
    bool requested = false;

private:
    void serve(QTcpSocket *socket)
    {
        auto *request = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
            request->append(socket->readAll());
            const qsizetype headerEnd = request->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            static const QRegularExpression lengthHeader(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
            const auto match = lengthHeader.match(QString::fromLatin1(request->left(headerEnd)));
            const qsizetype length = match.hasMatch() ? match.captured(1).toLongLong() : 0;
            if (request->size() < headerEnd + 4 + length)
                return;
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            delete request;
            respond(socket);
        });
    }

    void respond(QTcpSocket *socket)
    {
        requested = true;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                      "Connection: close\r\n\r\n");
        socket->write(SseScript().responsesPrelude().body());
        if (m_intervalMs < 0) {
            // Without end, as fast as the socket takes it: a megabyte of
            // pieces waits at most. The app ends it by closing.
            QByteArray block;
            for (const QByteArray &piece : m_pieces)
                block += piece;
            const auto more = [socket, block] {
                while (socket->state() == QAbstractSocket::ConnectedState &&
                       socket->bytesToWrite() < (1 << 20))
                    socket->write(block);
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, more);
            connect(socket, &QTcpSocket::disconnected, this, [this] { lastPieceAt = monotonicMs(); });
            more();
            return;
        }
        if (m_intervalMs == 0) {
            QByteArray all;
            for (const QByteArray &piece : m_pieces)
                all += piece;
            socket->write(all);
            finish(socket);
            return;
        }
        auto *timer = new QTimer(socket);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(m_intervalMs);
        auto next = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [this, socket, timer, next] {
            if (*next < m_pieces.size()) {
                socket->write(m_pieces.at((*next)++));
                socket->flush();
            }
            if (*next == m_pieces.size()) {
                timer->stop();
                finish(socket);
            }
        });
        timer->start();
    }

    void finish(QTcpSocket *socket)
    {
        QElapsedTimer now;
        now.start();
        lastPieceAt = now.msecsSinceReference();
        socket->write(SseScript().responsesEpilogue(m_whole).body());
        socket->flush();
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QList<QByteArray> m_pieces;
    int m_intervalMs;

public:
    QString m_whole;
};

qint64 monotonicMs()
{
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

// An X server of its own, on a display number it chose.
class XServer
{
public:
    explicit XServer(QSize size)
    {
        m_displayFile = m_dir.filePath(QStringLiteral("display"));
        m_process.start(QStringLiteral("sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("exec Xvfb -displayfd 5 -nolisten tcp -screen 0 %1x%2x24 5>'%3'")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(m_displayFile)});
        waitFor(
            [this] {
                QFile file(m_displayFile);
                return file.open(QIODevice::ReadOnly) && file.readAll().endsWith('\n');
            },
            20'000);
        QFile file(m_displayFile);
        if (file.open(QIODevice::ReadOnly))
            m_display = QStringLiteral(":") + QString::fromLatin1(file.readAll().trimmed());
    }
    ~XServer()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QString display() const { return m_display; }

private:
    QTemporaryDir m_dir;
    QString m_displayFile;
    QProcess m_process;
    QString m_display;
};

struct Figures
{
    double cpu = -1; // seconds
    int frames = 0;
    double slowestFrameMs = 0;
    int over16 = 0; // frames slower than 16 ms
    double peakRssMB = -1;
    double seconds = 0;    // the span measured
    double textHeldMB = 0; // the answer's text the app holds at the end (UTF-16)
};

// The program measured: the build's own, or --app PATH (a copy of an
// earlier build, say).
QString appBinary = QStringLiteral(TOMELY_APP_BINARY);

enum class Delivery { Paced, AtOnce, Idle, Endless };

class Run
{
public:
    Run(QSize size, bool software, Delivery delivery, int pieces, QString capture, double idleSeconds,
        int length = AnswerLength)
        : m_size(size)
        , m_software(software)
        , m_delivery(delivery)
        , m_pieceCount(pieces)
        , m_capture(std::move(capture))
        , m_idleSeconds(idleSeconds)
        , m_length(length)
    {
    }

    // Only writes the library into `folder`, for trying the window by hand.
    static bool writeLibrary(const QString &folder)
    {
        Run run({}, false, Delivery::Idle, 0, {}, 0);
        run.m_folder = folder;
        return run.makeLibrary();
    }

    std::optional<Figures> measure()
    {
        if (!makeLibrary())
            return std::nullopt;
        const QString answer = sampleAnswer(m_length);
        QList<QByteArray> pieces;
        const qsizetype step = (answer.size() + m_pieceCount - 1) / m_pieceCount;
        for (qsizetype at = 0; at < answer.size(); at += step)
            pieces.append(SseScript().responsesDelta(answer.mid(at, step)).body());
        FakeService service(pieces, m_delivery == Delivery::Paced     ? PieceIntervalMs
                                    : m_delivery == Delivery::Endless ? -1
                                                                      : 0);
        service.m_whole = answer;

        XServer x(m_size);
        if (x.display().isEmpty()) {
            std::printf("answer_window: Xvfb did not start\n");
            return std::nullopt;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), x.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("TOMELY_DATA_DIR"), m_data.path());
        env.insert(QStringLiteral("TOMELY_PROXY_URL"), service.url());
        env.insert(QStringLiteral("TOMELY_ANALYTICS_URL"), QString());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop=true"));
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        if (m_software)
            env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_app, &QProcess::readyRead, [this] { readLog(); });
        m_app.start(appBinary, {QStringLiteral("--size"),
                                QStringLiteral("%1x%2").arg(m_size.width()).arg(m_size.height())});
        if (!m_app.waitForStarted(10'000))
            return std::nullopt;
        const auto stop = qScopeGuard([this] {
            m_app.terminate();
            if (!m_app.waitForFinished(10'000))
                m_app.kill();
            m_app.waitForFinished(5000);
        });
        m_env = env;

        // Without a window manager nothing has the keyboard focus: the
        // window is given it. Then the library's search field (Ctrl+F), Down
        // to its one book, Return opens it.
        if (!waitFor([this] { return m_frames > 0; }, 30'000)) {
            std::printf("answer_window: no frame drawn\n");
            return std::nullopt;
        }
        pause(1000);
        focusWindow();
        key(QStringLiteral("ctrl+f"));
        key(QStringLiteral("Down"));
        key(QStringLiteral("Return"));
        pause(1500);
        shot(QStringLiteral("detail"));
        // On the detail screen, Generate is the last control: Shift+Tab
        // reaches it from the start.
        Figures figures;
        if (m_delivery == Delivery::Idle) {
            const double start = cpuSeconds(m_app.processId());
            m_frames = 0;
            m_slowest = 0;
            QElapsedTimer span;
            span.start();
            pause(int(m_idleSeconds * 1000));
            figures.cpu = cpuSeconds(m_app.processId()) - start;
            figures.seconds = span.elapsed() / 1000.0;
        } else {
            key(QStringLiteral("shift+Tab"));
            m_frames = 0;
            m_slowest = 0;
            m_over16 = 0;
            const double start = cpuSeconds(m_app.processId());
            QElapsedTimer span;
            span.start();
            key(QStringLiteral("space"));
            int nextShot = 10'000;
            if (!waitFor(
                    [&] {
                        if (!m_capture.isEmpty() && span.elapsed() > nextShot) {
                            shot(QStringLiteral("streaming-%1s").arg(nextShot / 1000));
                            nextShot += 10'000;
                        }
                        return service.lastPieceAt.has_value();
                    },
                    180'000)) {
                std::printf("answer_window: the answer was not asked for or did not end (asked: %s)\n",
                            service.requested ? "yes" : "no");
                shot(QStringLiteral("stuck"));
                return std::nullopt;
            }
            pause(int(std::max<qint64>(0, *service.lastPieceAt + 1000 - monotonicMs())));
            figures.cpu = cpuSeconds(m_app.processId()) - start;
            figures.textHeldMB = textHeldMB();
            figures.seconds = span.elapsed() / 1000.0;
            shot(QStringLiteral("end"));
        }
        readLog();
        figures.frames = m_frames;
        figures.slowestFrameMs = m_slowest;
        figures.over16 = m_over16;
        figures.peakRssMB = peakRssMB(m_app.processId());
        return figures;
    }

private:
    bool makeLibrary()
    {
        const QDir folder(m_folder.isEmpty() ? m_data.path() : m_folder);
        QFile prefs(folder.filePath(QStringLiteral("preferences.ini")));
        if (!prefs.open(QIODevice::WriteOnly) || prefs.write("[General]\nonboardingPresented=true\n") < 0)
            return false;
        prefs.close();
        PersistenceController controller(folder.filePath(QStringLiteral("Tomely.sqlite")));
        TMBook *book = controller.viewContext()->insertBook();
        book->setId(QUuid::createUuid());
        book->setBookID(1'000'000'001LL);
        book->setText(TMBook::Title, QStringLiteral("Dune"));
        book->setText(TMBook::Author, QStringLiteral("Frank Herbert"));
        // This machine's closed discard port: no cover, nothing leaves it.
        book->setText(TMBook::CoverURL, QStringLiteral("http://127.0.0.1:9/image/1/100x100bb.jpg"));
        book->setText(TMBook::ReleaseDate, QStringLiteral("1965-08-01T07:00:00Z"));
        book->setText(TMBook::About, QStringLiteral("A desert planet, a noble family and the spice."));
        book->setTimestamp(QDateTime::currentDateTimeUtc());
        return !controller.viewContext()->save();
    }

    // The answer text the app holds once it has stopped an endless stream:
    // its limit of answer text (1 Mi characters, two bytes each), if its log
    // says that is what stopped it; else 0.
    double textHeldMB() const { return m_stoppedAtTextLimit ? 2.0 : 0; }

    void focusWindow()
    {
        QProcess xdotool;
        xdotool.setProcessEnvironment(m_env);
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--class"),
                       QStringLiteral("tomely"), QStringLiteral("windowfocus")});
        xdotool.waitForFinished(20'000);
        pause(300);
    }

    void key(const QString &keys)
    {
        QProcess xdotool;
        QProcessEnvironment env = m_env;
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        xdotool.waitForFinished(10'000);
        pause(100);
    }

    void shot(const QString &name)
    {
        if (m_capture.isEmpty())
            return;
        QProcess import;
        import.setProcessEnvironment(m_env);
        QDir().mkpath(m_capture);
        import.start(QStringLiteral("import"),
                     {QStringLiteral("-window"), QStringLiteral("root"),
                      QStringLiteral("%1/%2x%3-%4-%5.png")
                          .arg(m_capture)
                          .arg(m_size.width())
                          .arg(m_size.height())
                          .arg(m_software ? QStringLiteral("software") : QStringLiteral("default"), name)});
        import.waitForFinished(20'000);
    }

    // "Frame rendered with 'threaded' renderloop in 12ms, ..." and the like:
    // one line for every frame drawn.
    void readLog()
    {
        m_log += m_app.readAll();
        qsizetype end;
        while ((end = m_log.indexOf('\n')) >= 0) {
            const QByteArray line = m_log.left(end);
            m_log.remove(0, end + 1);
            // The GUI thread's polish comes first (threaded loop), then the
            // frame's sync, render and swap.
            static const QRegularExpression prepared(QStringLiteral("Frame prepared.*polish=(\\d+)"));
            static const QRegularExpression frame(
                QStringLiteral("(?i)frame rendered (?:with '[a-z]+' renderloop )?in (\\d+)\\s*ms"));
            const QString text = QString::fromUtf8(line);
            if (text.contains(QLatin1String("grew past 1 MiB of text")))
                m_stoppedAtTextLimit = true;
            const auto polish = prepared.match(text);
            const auto match = frame.match(text);
            if (polish.hasMatch()) {
                m_polish = polish.captured(1).toDouble();
            } else if (match.hasMatch()) {
                ++m_frames;
                const double ms = m_polish + match.captured(1).toDouble();
                m_slowest = std::max(m_slowest, ms);
                m_over16 += ms > 16 ? 1 : 0;
                m_polish = 0;
            } else if (qEnvironmentVariableIsSet("ANSWER_WINDOW_LOG")) {
                std::printf("  app: %s\n", line.constData());
            }
        }
    }

    QSize m_size;
    bool m_software;
    Delivery m_delivery;
    int m_pieceCount;
    QString m_capture;
    double m_idleSeconds;
    int m_length;
    QTemporaryDir m_data;
    QString m_folder;
    QProcess m_app;
    QProcessEnvironment m_env;
    QByteArray m_log;
    int m_frames = 0;
    double m_slowest = 0;
    double m_polish = 0;
    int m_over16 = 0;
    bool m_stoppedAtTextLimit = false;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    auto option = [&args](const QString &name, const QString &fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    if (const QString folder = option(QStringLiteral("--write-library"), QString()); !folder.isEmpty())
        return Run::writeLibrary(folder) ? 0 : 1;
    const bool floors = !args.contains(QStringLiteral("--no-floors"));
    const bool endless = args.contains(QStringLiteral("--endless"));
    appBinary = option(QStringLiteral("--app"), appBinary);
    const int runs = option(QStringLiteral("--runs"), QStringLiteral("1")).toInt();
    const int pieces = option(QStringLiteral("--pieces"), QStringLiteral("2000")).toInt();
    const QString capture = option(QStringLiteral("--capture"), QString());
    const QStringList sizes =
        option(QStringLiteral("--sizes"), QStringLiteral("1280x900,430x900")).split(u',');
    const QStringList renderers =
        option(QStringLiteral("--renderers"), QStringLiteral("default,software")).split(u',');

    bool failed = false;
    for (const QString &renderer : renderers) {
        for (const QString &sizeText : sizes) {
            const QStringList wh = sizeText.split(u'x');
            const QSize size(wh.value(0).toInt(), wh.value(1).toInt());
            const bool software = renderer == QStringLiteral("software");
            std::vector<double> cpu, frames, slowest, over16, rss, seconds, onceCpu, idleCpu;
            if (endless) {
                // Peak RSS under a stream without end, against the same
                // screen idle: runs in turn, the medians printed.
                std::vector<double> endlessRss, idleRss, onceRss, held, span;
                for (int i = 0; i < runs; ++i) {
                    const auto stream = Run(size, software, Delivery::Endless, pieces, capture, 0).measure();
                    const auto idle =
                        Run(size, software, Delivery::Idle, pieces, {}, stream ? stream->seconds : 20)
                            .measure();
                    // The text the stream is stopped at (just under the
                    // app's limit of 1 Mi characters), arriving at once.
                    const auto once =
                        Run(size, software, Delivery::AtOnce, pieces, {}, 0, (1 << 20) - 4096).measure();
                    if (!stream || !idle || !once) {
                        failed = true;
                        continue;
                    }
                    endlessRss.push_back(stream->peakRssMB);
                    idleRss.push_back(idle->peakRssMB);
                    onceRss.push_back(once->peakRssMB);
                    held.push_back(stream->textHeldMB);
                    span.push_back(stream->seconds);
                }
                if (endlessRss.empty())
                    continue;
                std::printf(
                    "answer_window: %s renderer, %dx%d, endless stream (median of %zu): peak RSS %.0f MB "
                    "after %.1f s, the screen idle %.0f MB: %.0f MB more for %.1f MB of answer text held "
                    "(%s); the same length of answer at once %.0f MB; load %s\n",
                    qPrintable(renderer), size.width(), size.height(), endlessRss.size(), median(endlessRss),
                    median(span), median(idleRss), median(endlessRss) - median(idleRss), median(held),
                    median(held) > 0 ? "stopped at the app's text limit" : "not stopped at the text limit",
                    median(onceRss), loadAverage().constData());
                std::fflush(stdout);
                continue;
            }
            for (int i = 0; i < runs; ++i) {
                const auto paced = Run(size, software, Delivery::Paced, pieces, capture, 0).measure();
                const double idleSpan = paced ? paced->seconds : 41;
                const auto once =
                    floors ? Run(size, software, Delivery::AtOnce, pieces, {}, 0).measure() : Figures{};
                const auto idle =
                    floors ? Run(size, software, Delivery::Idle, pieces, {}, idleSpan).measure() : Figures{};
                if (!paced || !once || !idle) {
                    failed = true;
                    continue;
                }
                cpu.push_back(paced->cpu);
                frames.push_back(paced->frames);
                slowest.push_back(paced->slowestFrameMs);
                over16.push_back(paced->over16);
                rss.push_back(paced->peakRssMB);
                seconds.push_back(paced->seconds);
                onceCpu.push_back(once->cpu);
                idleCpu.push_back(idle->cpu);
            }
            if (cpu.empty())
                continue;
            std::printf(
                "answer_window: %s renderer, %dx%d, %d pieces at 50/s (median of %zu): CPU %.2f s over %.1f "
                "s "
                "(target < 2 s), %.0f frames, slowest frame %.0f ms (target < 16 ms; %.0f frames slower), "
                "peak RSS %.0f MB; "
                "floors: the answer at once %.2f s, the screen idle %.2f s; load %s\n",
                qPrintable(renderer), size.width(), size.height(), pieces, cpu.size(), median(cpu),
                median(seconds), median(frames), median(slowest), median(over16), median(rss),
                median(onceCpu), median(idleCpu), loadAverage().constData());
            std::fflush(stdout);
        }
    }
    return failed ? 1 : 0;
}

// The real answer screen under a streamed answer: the app's AnswerArea (its
// QML, its text item and the Markdown renderer) placed as the detail screen
// places it, offscreen, at a phone's width and at 1280 wide. A 40,000-
// character answer arrives in 2,000 pieces, once at full speed and once at
// 50 pieces a second, five answers in a row, each on a freshly opened and
// afterwards closed screen. Printed per answer: CPU time, the slowest frame
// (the main thread's work between two frames, in CPU time and in wall time,
// the arrival of the pieces left out), the peak memory and the memory once
// the screen is closed (resident, and the heap in use). Then a stored 1 MiB
// answer is shown at once.
//
// Each line ends with the machine's load average (one minute) when it was
// printed: the wall times depend on it, the CPU times much less.
//
//   answer_bench [--answers N] [--paced-only | --full-speed-only | --stored-only] [--no-stored]
//                [--width W] [--section-length N]
#include "app/coverloader.h"
#include "assistant/bookdetailvm.h"
#include "assistant/chatprovider.h"
#include "root/tomelyapp.h"
#include "sampleanswer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <time.h>

Q_IMPORT_QML_PLUGIN(TomelyPlugin)

namespace {

constexpr int AnswerLength = 40'000;
constexpr int Pieces = 2'000;
int sectionLength = 0;        // 0: the component's own
Services *services = nullptr; // the app's, as the real screen gets them

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

// Starts a new peak for VmHWM.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

double heapInUseMB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024 * 1024);
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().split(' ').first();
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Times the main thread's work per frame: every event handled since the last
// frame counts towards the next one, except the events of `excluded` (the
// bench's own feeding, which in the app is the network's). The work is
// counted in the thread's CPU time, which other programs on a busy machine
// do not stretch, and in wall time.
class FrameClock : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0 || receiver == excluded)
            return plainNotify(receiver, event);
        const double cpuStart = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        const bool result = plainNotify(receiver, event);
        m_busyCpu += threadCpuMs() - cpuStart;
        m_busyWall += timer.nsecsElapsed() / 1e6;
        if (m_framed) {
            m_slowestCpu = std::max(m_slowestCpu, m_busyCpu);
            m_slowestWall = std::max(m_slowestWall, m_busyWall);
            ++m_frames;
            m_busyCpu = m_busyWall = 0;
            m_framed = false;
        }
        return result;
    }

    void frameSwapped() { m_framed = true; }
    void restart()
    {
        m_busyCpu = m_busyWall = m_slowestCpu = m_slowestWall = 0;
        m_frames = 0;
        m_framed = false;
    }
    double slowestCpuMs() const { return m_slowestCpu; }
    double slowestWallMs() const { return m_slowestWall; }
    int frames() const { return m_frames; }

    QObject *excluded = nullptr;

private:
    bool plainNotify(QObject *receiver, QEvent *event)
    {
        ++m_depth;
        const bool result = QGuiApplication::notify(receiver, event);
        --m_depth;
        return result;
    }

    int m_depth = 0;
    double m_busyCpu = 0;
    double m_busyWall = 0;
    double m_slowestCpu = 0;
    double m_slowestWall = 0;
    int m_frames = 0;
    bool m_framed = false;
};

FrameClock *frameClock()
{
    return static_cast<FrameClock *>(QCoreApplication::instance());
}

void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Waits until the window has drawn a frame that began after this call.
void waitForFrame(QQuickWindow *window)
{
    bool drawn = false;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&drawn] { drawn = true; });
    window->contentItem()->update();
    window->requestUpdate();
    QElapsedTimer timer;
    timer.start();
    while (!drawn && timer.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
}

// One opened detail screen: a fresh model and chat provider, as every
// opening of the real screen makes, and the answer component.
class Screen
{
public:
    Screen(QQmlComponent &component, QQuickWindow *window)
    {
        m_provider = std::make_unique<ChatProvider>(*services);
        m_vm = std::make_unique<BookDetailVM>(*services);
        m_vm->setChatProvider(m_provider.get());
        QObject *object = component.createWithInitialProperties(
            {{QStringLiteral("vm"), QVariant::fromValue(m_vm.get())},
             {QStringLiteral("chatProvider"), QVariant::fromValue(m_provider.get())}});
        m_item = qobject_cast<QQuickItem *>(object);
        if (!m_item) {
            std::fprintf(stderr, "answer_bench: %s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        if (sectionLength > 0) {
            auto *area = m_item->property("answerArea").value<QObject *>();
            area->property("answerText").value<QObject *>()->setProperty("sectionLength", sectionLength);
        }
        m_item->setParentItem(window->contentItem());
        m_item->setSize(window->size());
    }
    ~Screen()
    {
        delete m_item;
        m_vm.reset();
        m_provider.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ChatProvider *provider() const { return m_provider.get(); }

private:
    std::unique_ptr<ChatProvider> m_provider;
    std::unique_ptr<BookDetailVM> m_vm;
    QQuickItem *m_item = nullptr;
};

struct Answer
{
    double cpu = 0;
    double wall = 0;
    double slowestMs = 0;
    double slowestWallMs = 0;
    int frames = 0;
    double peakMB = 0;
    double closedMB = 0;
    double closedHeapMB = 0;
};

// Streams `text` in `pieces` pieces into a freshly opened screen, `perSecond`
// pieces a second (0: as fast as the main thread takes them), then closes
// the screen.
Answer streamAnswer(QQmlComponent &component, QQuickWindow *window, const QString &text, int pieces,
                    int perSecond)
{
    Answer answer;
    resetPeak();
    const double cpuStart = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    {
        Screen screen(component, window);
        waitForFrame(window);
        frameClock()->restart();

        const qsizetype step = (text.size() + pieces - 1) / pieces;
        qsizetype sent = 0;
        QTimer feeder;
        feeder.setInterval(perSecond > 0 ? 1000 / perSecond : 0);
        feeder.setTimerType(Qt::PreciseTimer);
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            // The model appends each piece to the response as it arrives.
            screen.provider()->setResponse(screen.provider()->response() + text.mid(sent, step));
            sent += step;
            if (sent >= text.size())
                feeder.stop();
        });
        frameClock()->excluded = &feeder;
        feeder.start();
        while (feeder.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        frameClock()->excluded = nullptr;
        // The last piece is drawn at the next frame.
        spin(50);
        waitForFrame(window);
        answer.slowestMs = frameClock()->slowestCpuMs();
        answer.slowestWallMs = frameClock()->slowestWallMs();
        answer.frames = frameClock()->frames();
    }
    answer.cpu = cpuSeconds() - cpuStart;
    answer.wall = wall.nsecsElapsed() / 1e9;
    answer.peakMB = statusMB("VmHWM");
    waitForFrame(window);
    answer.closedMB = statusMB("VmRSS");
    answer.closedHeapMB = heapInUseMB();
    return answer;
}

void run(QQmlComponent &component, QQuickWindow *window, int answers, int perSecond)
{
    const QString text = sampleAnswer(AnswerLength);
    std::printf("  %s:\n", perSecond > 0 ? "paced, 50 pieces a second" : "full speed");
    const double beforeMB = statusMB("VmRSS");
    const double beforeHeapMB = heapInUseMB();
    std::printf("    before: %.1f MB resident, %.1f MB heap in use\n", beforeMB, beforeHeapMB);
    for (int i = 1; i <= answers; ++i) {
        const Answer a = streamAnswer(component, window, text, Pieces, perSecond);
        std::printf(
            "    answer %d: CPU %.2f s in %.1f s, slowest frame %.1f ms of CPU (%.1f ms wall, %d frames), "
            "peak %.1f MB, after closing %.1f MB (%+.1f), heap in use %+.1f MB; load %s\n",
            i, a.cpu, a.wall, a.slowestMs, a.slowestWallMs, a.frames, a.peakMB, a.closedMB,
            a.closedMB - beforeMB, a.closedHeapMB - beforeHeapMB, loadAverage().constData());
        std::fflush(stdout);
    }
}

// A stored answer shown at once on opening the screen.
void showStored(QQmlComponent &component, QQuickWindow *window, qsizetype length)
{
    const QString text = sampleAnswer(length);
    waitForFrame(window);
    const double beforeMB = statusMB("VmRSS");
    resetPeak();
    const double cpuStart = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    double shownCpu = 0;
    double shownWall = 0;
    {
        Screen screen(component, window);
        screen.provider()->setResponse(text);
        waitForFrame(window);
        shownCpu = cpuSeconds() - cpuStart;
        shownWall = wall.nsecsElapsed() / 1e9;
    }
    waitForFrame(window);
    const double peakMB = statusMB("VmHWM");
    std::printf("  stored answer of %lld characters: shown after %.2f s (CPU %.2f s; target under 2 s), "
                "peak %+.1f MB (target under 100 MB), after closing %+.1f MB; load %s\n",
                static_cast<long long>(length), shownWall, shownCpu, peakMB - beforeMB,
                statusMB("VmRSS") - beforeMB, loadAverage().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    QTemporaryDir dir;
    qputenv("TOMELY_DATA_DIR", dir.path().toLocal8Bit());
    FrameClock app(argc, argv);

    int answers = 5;
    bool paced = true;
    bool fullSpeed = true;
    bool stored = true;
    QList<int> widths = {390, 1280};
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--answers") && i + 1 < args.size())
            answers = args[++i].toInt();
        else if (args[i] == QLatin1String("--paced-only"))
            fullSpeed = false;
        else if (args[i] == QLatin1String("--full-speed-only"))
            paced = false;
        else if (args[i] == QLatin1String("--stored-only"))
            paced = fullSpeed = false;
        else if (args[i] == QLatin1String("--no-stored"))
            stored = false;
        else if (args[i] == QLatin1String("--section-length") && i + 1 < args.size())
            sectionLength = args[++i].toInt();
        else if (args[i] == QLatin1String("--width") && i + 1 < args.size())
            widths = {args[++i].toInt()};
    }

    TomelyApp tomely;
    services = &tomely.services();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    Services::attach(&engine, services);
    installImageProviders(&engine, services->get<CoverLoader>());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/bench/AnswerHost.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "answer_bench: %s\n", qPrintable(component.errorString()));
        return 1;
    }

    for (const int width : widths) {
        QQuickWindow window;
        window.resize(width, width < 700 ? 844 : 800);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &app, [] { frameClock()->frameSwapped(); });
        window.show();
        waitForFrame(&window);
        std::printf("Answer screen %d px wide, %d characters in %d pieces, %d answers in a row:\n", width,
                    AnswerLength, Pieces, answers);
        // A first short answer loads what every later opening shares (the
        // compiled QML, fonts, glyphs); the figures start after it.
        streamAnswer(component, &window, sampleAnswer(2'000), 100, 0);
        if (fullSpeed)
            run(component, &window, answers, 0);
        if (paced)
            run(component, &window, answers, 50);
        if (stored)
            showStored(component, &window, 1024 * 1024);
    }
    std::printf("Targets: under 2 s of CPU per paced answer, slowest frame under 16 ms, memory back within "
                "5 MB after closing.\n");
    return 0;
}

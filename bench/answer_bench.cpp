// The real answer screen under a streamed answer: the app's AnswerArea (its
// QML, its text item and the Markdown renderer) placed as the detail screen
// places it, offscreen, at a phone's width and at 1280 wide. A 40,000-
// character answer arrives in 2,000 pieces, once at full speed and once at
// 50 pieces a second, five answers in a row, each on a freshly opened and
// afterwards closed screen. Printed per answer: CPU time, the slowest frame
// (the main thread's work between two frames, in CPU time and in wall time,
// the arrival of the pieces left out), the peak memory and the memory once
// the screen is closed (resident, and the heap in use), and at full speed
// the slowest typed key (from its arrival to the frame that shows it, a key
// every twentieth of a second, the first at once, in a field below the
// answer). Then a stored 1 MiB answer is shown at once, and keys are typed
// with it at the top and right after a jump to its end.
//
// Each line ends with the machine's load average (one minute) when it was
// printed: the wall times depend on it, the CPU times much less.
//
//   answer_bench [--answers N] [--paced-only | --full-speed-only | --stored-only] [--no-stored]
//                [--width W] [--section-length N] [--length CHARACTERS] [--pieces N]
//
// --length 640000 shows whether a long answer costs more per character than
// a short one (CPU per 1,000 characters is printed for each answer).
#include "app/coverloader.h"
#include "assistant/bookdetailvm.h"
#include "assistant/chatprovider.h"
#include "benchdata.h"
#include "procfs.h"
#include "root/tomelyapp.h"
#include "sampleanswer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <time.h>

Q_IMPORT_QML_PLUGIN(TomelyPlugin)

namespace {

int AnswerLength = 40'000;
int Pieces = 0;               // 0: 20 characters each
int sectionLength = 0;        // 0: the component's own
Services *services = nullptr; // the app's, as the real screen gets them

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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

// Handles events for `ms` milliseconds, sleeping while there are none: the
// bench's own waiting costs no CPU time.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits until the window has drawn a frame that began after this call,
// sleeping meanwhile. The window is asked to draw one: asking its platform
// window alone renders nothing new, and no frame is swapped until something
// else changes.
void waitForFrame(QQuickWindow *window)
{
    QEventLoop loop;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    window->update();
    loop.exec();
    QObject::disconnect(connection);
}

// Types a key into a field now and then, as the window system delivers it
// (queued behind whatever the main thread is doing), and keeps how long each
// took to show: from its arrival to the end of the frame that draws it.
class KeyProbe
{
public:
    KeyProbe(QQuickWindow *window, QQuickItem *field)
        : m_window(window)
        , m_field(field)
    {
        window->requestActivate();
        field->forceActiveFocus();
    }
    KeyProbe(const KeyProbe &) = delete;
    KeyProbe &operator=(const KeyProbe &) = delete;

    // Posts one key; its time is known once drawn.
    void type()
    {
        if (m_pending)
            return;
        m_pending = true;
        m_lengthBefore = m_field->property("length").toInt();
        m_clock.start();
        QCoreApplication::postEvent(
            m_window, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        QCoreApplication::postEvent(
            m_window, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    }
    // Called for every frame swapped.
    void frameSwapped()
    {
        if (!m_pending)
            return;
        // Frames are drawn on this thread: one that ends with the key in the
        // field began after the key was handled, and shows it.
        if (m_field->property("length").toInt() > m_lengthBefore) {
            const double ms = m_clock.nsecsElapsed() / 1e6;
            m_slowest = std::max(m_slowest, ms);
            m_last = ms;
            ++m_count;
            m_pending = false;
            if (m_waiting)
                m_waiting->quit();
        }
    }
    // Types one key and waits until it is drawn: its time in ms, or -1.
    double typeAndWait()
    {
        type();
        QEventLoop loop;
        m_waiting = &loop;
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        if (m_pending)
            loop.exec();
        m_waiting = nullptr;
        return m_pending ? -1 : m_last;
    }
    bool focused() const { return m_field->hasActiveFocus(); }
    double slowestMs() const { return m_slowest; }
    int count() const { return m_count; }

private:
    QQuickWindow *m_window;
    QQuickItem *m_field;
    QElapsedTimer m_clock;
    int m_lengthBefore = 0;
    bool m_pending = false;
    QEventLoop *m_waiting = nullptr;
    double m_slowest = 0;
    double m_last = 0;
    int m_count = 0;
};

KeyProbe *activeProbe = nullptr;

// One opened detail screen: a fresh model and chat provider, as every
// opening of the real screen makes, and the answer component. The model
// watches a provider of its own that holds an answer: the answer area is
// shown, and the model does for each piece what it does while it generates
// (its reading of the whole text for links waits for the end of a
// generation, which the bench does not have).
class Screen
{
public:
    Screen(QQmlComponent &component, QQuickWindow *window)
    {
        m_provider = std::make_unique<ChatProvider>(*services);
        m_shownProvider = std::make_unique<ChatProvider>(*services);
        m_shownProvider->setResponse(QStringLiteral("An answer."));
        m_vm = std::make_unique<BookDetailVM>(*services);
        m_vm->setChatProvider(m_shownProvider.get());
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
        m_shownProvider.reset();
        m_provider.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ChatProvider *provider() const { return m_provider.get(); }
    QQuickItem *field() const { return m_item->property("field").value<QQuickItem *>(); }
    QObject *view() const { return m_item->property("view").value<QObject *>(); }
    // The sections of the answer, and how many of them have a text item.
    QString sectionsLaidOut() const
    {
        auto *area = m_item->property("answerArea").value<QObject *>();
        auto *answer = area->property("answerText").value<QObject *>();
        int laidOut = 0;
        QMetaObject::invokeMethod(answer, "laidOutCount", Q_RETURN_ARG(int, laidOut));
        return QStringLiteral("%1 of %2 sections laid out")
            .arg(laidOut)
            .arg(answer->property("sectionCount").toInt());
    }
    void setFollowing(bool follows) { m_item->setProperty("follows", follows); }

private:
    std::unique_ptr<ChatProvider> m_provider;
    std::unique_ptr<ChatProvider> m_shownProvider;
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
    double slowestKeyMs = 0;
    int keys = 0;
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
        // Keys are typed only into answers that arrive at full speed: the
        // figures of a paced answer are the answer's own.
        std::optional<KeyProbe> keys;
        QTimer typing;
        typing.setInterval(50);
        QObject::connect(&typing, &QTimer::timeout, [&keys] { keys->type(); });
        if (perSecond == 0) {
            keys.emplace(window, screen.field());
            activeProbe = &*keys;
            keys->type();
            typing.start();
        }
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
        // The last piece is drawn within a tenth of a second.
        spin(150);
        waitForFrame(window);
        answer.slowestMs = frameClock()->slowestCpuMs();
        answer.slowestWallMs = frameClock()->slowestWallMs();
        answer.frames = frameClock()->frames();
        activeProbe = nullptr;
        if (keys) {
            answer.slowestKeyMs = keys->slowestMs();
            answer.keys = keys->count();
        }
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
            "%.1f ms of CPU per 1,000 characters, peak %.1f MB, after closing %.1f MB (%+.1f), heap in use "
            "%+.1f MB",
            i, a.cpu, a.wall, a.slowestMs, a.slowestWallMs, a.frames, a.cpu * 1e6 / AnswerLength, a.peakMB,
            a.closedMB, a.closedMB - beforeMB, a.closedHeapMB - beforeHeapMB);
        if (a.keys > 0)
            std::printf(", slowest of %d typed keys %.1f ms", a.keys, a.slowestKeyMs);
        std::printf("; load %s\n", benchproc::loadAverage().c_str());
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
    double keyAtTop = 0;
    double keyAtEnd = 0;
    double keyBack = 0;
    QString laidOut;
    QString laidOutAtEnd;
    {
        Screen screen(component, window);
        screen.setFollowing(false);
        screen.provider()->setResponse(text);
        waitForFrame(window);
        shownCpu = cpuSeconds() - cpuStart;
        shownWall = wall.nsecsElapsed() / 1e9;
        KeyProbe keys(window, screen.field());
        activeProbe = &keys;
        keyAtTop = keys.typeAndWait();
        laidOut = screen.sectionsLaidOut();
        // A jump to the end lays out the sections there, in the same turn
        // as the key arrives; then back to the top.
        QObject *view = screen.view();
        view->setProperty("contentY",
                          view->property("contentHeight").toDouble() - view->property("height").toDouble());
        keyAtEnd = keys.typeAndWait();
        laidOutAtEnd = screen.sectionsLaidOut();
        view->setProperty("contentY", 0);
        keyBack = keys.typeAndWait();
        activeProbe = nullptr;
        if (!keys.focused())
            std::printf("  (the field had no focus: no key was typed)\n");
    }
    waitForFrame(window);
    const double peakMB = statusMB("VmHWM");
    std::printf("  stored answer of %lld characters: shown after %.2f s (CPU %.2f s; target under 2 s), "
                "peak %+.1f MB (target under 100 MB), after closing %+.1f MB; load %s\n",
                static_cast<long long>(length), shownWall, shownCpu, peakMB - beforeMB,
                statusMB("VmRSS") - beforeMB, benchproc::loadAverage().c_str());
    std::printf("    at the top %s, at the end %s\n", qPrintable(laidOut), qPrintable(laidOutAtEnd));
    std::printf("    a typed key drawn after %.1f ms at the top, %.1f ms on jumping to the end, %.1f ms on "
                "jumping back (target under 100 ms); load %s\n",
                keyAtTop, keyAtEnd, keyBack, benchproc::loadAverage().c_str());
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
        else if (args[i] == QLatin1String("--length") && i + 1 < args.size())
            AnswerLength = args[++i].toInt();
        else if (args[i] == QLatin1String("--pieces") && i + 1 < args.size())
            Pieces = args[++i].toInt();
        else if (args[i] == QLatin1String("--width") && i + 1 < args.size())
            widths = {args[++i].toInt()};
    }

    if (Pieces <= 0)
        Pieces = std::max(1, AnswerLength / 20);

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
        QObject::connect(&window, &QQuickWindow::frameSwapped, &app, [] {
            frameClock()->frameSwapped();
            if (activeProbe)
                activeProbe->frameSwapped();
        });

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
            showStored(component, &window, qsizetype(1024) * 1024);
    }
    std::printf("Targets: under 2 s of CPU per paced answer, slowest frame under 16 ms, memory back within "
                "5 MB after closing, a typed key drawn within 100 ms.\n");
    return 0;
}

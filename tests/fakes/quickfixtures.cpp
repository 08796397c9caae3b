/*
 * Lets QML tests script an HTTP server and look at what screens hand to the platform. The server
 * side puts prepared answers in one queue, and the request handler takes the next one when a
 * request arrives, so a test has to queue answers before the app asks. The screen side plugs a
 * fake speech platform and the mail scheme into the test environment on construction; after that
 * it reads the environment's own records when asked and keeps only the spoken texts itself. The
 * install function makes both available to QML and has to run before the test's QML is loaded.
 */
#include "fakes/quickfixtures.h"

#include "app/qmlnetworkpolicy.h"
#include "app/sharing.h"
#include "assistant/speechmanager.h"
#include "fakes/fakeschemehandlers.h"
#include "fakes/fakespeech.h"
#include "fakes/recordingshare.h"
#include "fakes/ssescript.h"
#include "fakes/testenvironment.h"
#include "store/objectcontext.h"
#include "store/tmbook.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QUrlQuery>

// --- QmlFakeServer ---

QmlFakeServer::QmlFakeServer(QObject *parent)
    : QObject(parent)
{
    if (!m_server.listen())
        qWarning("FakeServer: cannot listen on 127.0.0.1");
    // Queued answers go out once, in the order they were queued, whatever the request's path. With
    // a queued 500 and a default of 200, the first request gets 500 and later ones 200; with
    // neither, the answer is 404.
    m_server.setHandler([this](const RecordedRequest &) {
        if (!m_queue.isEmpty())
            return m_queue.takeFirst();
        return m_default ? *m_default : ScriptedResponse::text(404, "not found");
    });
    connect(&m_server, &FakeHttpServer::requestReceived, this, &QmlFakeServer::requestsChanged);
    // A new request also changes the number of open connections, so it fires both signals; a
    // disconnect leaves the request count alone and fires only this one.
    connect(&m_server, &FakeHttpServer::requestReceived, this, &QmlFakeServer::connectionsChanged);
    connect(&m_server, &FakeHttpServer::clientDisconnected, this, &QmlFakeServer::connectionsChanged);
}

QmlFakeServer::~QmlFakeServer()
{
    for (const auto &[name, value] : std::as_const(m_previousEnvironment))
        qputenv(name.constData(), value);
}

QString QmlFakeServer::url() const
{
    return m_server.url().toString();
}

void QmlFakeServer::serveAs(const QString &variable, const QString &path)
{
    const QByteArray name = variable.toLatin1();
    // The old value has to be read before the next line overwrites it, since the destructor writes
    // back what is kept here.
    m_previousEnvironment.append({name, qgetenv(name.constData())});
    qputenv(name.constData(), m_server.url(path).toEncoded());
}

void QmlFakeServer::answerJson(int status, const QString &body, int delayMs)
{
    ScriptedResponse response = ScriptedResponse::json(status, body.toUtf8());
    response.delayBeforeMs = delayMs;
    m_queue.append(response);
}

void QmlFakeServer::answerJsonByDefault(int status, const QString &body)
{
    m_default = ScriptedResponse::json(status, body.toUtf8());
}

// Builds the chunks one by one, each from a fresh script, so that a chunk holds just its own
// events and the delay falls between them. The pieces "Hel" and "lo" give four chunks: the
// prelude, two deltas and an epilogue carrying "Hello". With `stall` there are three, as the
// epilogue would complete the answer.
void QmlFakeServer::answerDeltas(const QStringList &pieces, int delayMs, bool stall)
{
    ScriptedResponse response;
    response.contentType = "text/event-stream";
    response.sendContentLength = false;
    response.delayBetweenChunksMs = delayMs;
    response.stallAfterChunks = stall;
    response.chunks.append(SseScript().responsesPrelude().body());
    QString whole;
    for (const QString &piece : pieces) {
        response.chunks.append(SseScript().responsesDelta(piece).body());
        whole += piece;
    }
    if (!stall)
        response.chunks.append(SseScript().responsesEpilogue(whole).body());
    m_queue.append(response);
}

void QmlFakeServer::answerStream(const QStringList &pieces, const QString &ending)
{
    SseScript script;
    script.responsesPrelude();
    for (const QString &piece : pieces)
        script.responsesDelta(piece);
    // Any other word adds nothing, which is how "cut" leaves the stream without a closing event.
    if (ending == QLatin1String("completed"))
        script.responsesEpilogue(pieces.join(QString()));
    else if (ending == QLatin1String("length"))
        script.responsesIncomplete(QStringLiteral("max_output_tokens"));
    m_queue.append(ScriptedResponse::eventStream(script));
}

QString QmlFakeServer::requestTarget(int index) const
{
    // value() answers an index past the last request with a default-constructed record instead of
    // asserting.
    return QString::fromUtf8(m_server.requests.value(index).target);
}

QString QmlFakeServer::requestTerm(int index) const
{
    // The recorded target has only path and query, so a made-up host completes the URL.
    // "/search?term=a%20b" gives "a b"; QUrlQuery leaves a plus sign as it is, so "a+b" stays
    // "a+b".
    const QUrl url(QStringLiteral("http://host") + requestTarget(index));
    return QUrlQuery(url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
}

// --- ScreenFixture ---

struct ScreenFixture::Private
{
    TestEnvironment *environment;
    QStringList speechJournal;
    // Takes the journal's address, so the journal is declared first and outlives it.
    RecordingAudioSession audio{&speechJournal};
    SpeechPlatform speech;
    QStringList spoken;
    // The engine made last. It is guarded because it is handed out by makeEngine and may be
    // deleted elsewhere; the pointer then turns null, and finishing or failing the speech does
    // nothing.
    QPointer<FakeSpeechEngine> engine;
};

ScreenFixture::ScreenFixture(TestEnvironment *environment, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->environment = environment;
    environment->schemes.handled.insert(QStringLiteral("mailto"));
    d->speech.session = &d->audio;
    d->speech.makeEngine = [this] {
        auto *engine = new FakeSpeechEngine(&d->speechJournal);
        d->engine = engine;
        connect(engine, &SpeechEngine::started, this, [this, engine] {
            // The fake engine records a text in say() and reports the start later, so the last
            // recorded text is the one starting here.
            d->spoken.append(engine->spoken.constLast());
            Q_EMIT recordsChanged();
        });
        return engine;
    };
    environment->services.provide(&d->speech);
}

ScreenFixture::~ScreenFixture() = default;

QStringList ScreenFixture::copied() const
{
    return d->environment->share.copied;
}

QStringList ScreenFixture::opened() const
{
    QStringList list;
    for (const QUrl &url : d->environment->share.opened)
        list.append(url.toString(QUrl::FullyEncoded));
    return list;
}

QStringList ScreenFixture::spoken() const
{
    return d->spoken;
}

QStringList ScreenFixture::haptics() const
{
    QStringList list;
    for (HapticGenerator::Kind kind : d->environment->haptics.fired) {
        switch (kind) {
        case HapticGenerator::Kind::Selection:
            list.append(QStringLiteral("selection"));
            break;
        case HapticGenerator::Kind::Success:
            list.append(QStringLiteral("success"));
            break;
        case HapticGenerator::Kind::Warning:
            list.append(QStringLiteral("warning"));
            break;
        case HapticGenerator::Kind::Error:
            list.append(QStringLiteral("error"));
            break;
        }
    }
    return list;
}

void ScreenFixture::clearRecords()
{
    // The clipboard text is read from this list, so it becomes empty too.
    d->environment->share.copied.clear();
    d->environment->share.opened.clear();
    d->spoken.clear();
    d->environment->haptics.fired.clear();
    d->environment->log.lines.clear();
    Q_EMIT recordsChanged();
}

void ScreenFixture::finishSpeaking()
{
    if (d->engine)
        d->engine->finish();
}

void ScreenFixture::setMailProgram(bool registered)
{
    // Replaces the whole set of schemes, and does so before the refresh, so that the new state is
    // there to be found.
    d->environment->schemes.handled = registered ? QSet<QString>{QStringLiteral("mailto")} : QSet<QString>{};
    d->environment->sharing().refreshMailAvailability();
}

void ScreenFixture::failSpeaking(const QString &reason)
{
    if (d->engine)
        d->engine->fail(reason);
}

QString ScreenFixture::clipboardText() const
{
    return d->environment->share.lastCopied();
}

bool ScreenFixture::logged(const QString &line) const
{
    return d->environment->log.contains(line);
}

void ScreenFixture::setText(TMBook *book, const QString &attribute, const QVariant &value)
{
    const std::optional<TMBook::Attribute> a = TMBook::attributeNamed(attribute);
    if (!book || !a || !TMBook::isTextAttribute(*a)) {
        qWarning("ScreenFixture.setText: no book or no text attribute %s", qPrintable(attribute));
        return;
    }
    // QML's null and undefined both become nullopt, which leaves the book without that text.
    book->setText(*a, value.isNull() || !value.isValid() ? std::nullopt : std::optional(value.toString()));
    book->context()->save();
}

QVariant ScreenFixture::text(TMBook *book, const QString &attribute) const
{
    const std::optional<TMBook::Attribute> a = TMBook::attributeNamed(attribute);
    // An invalid variant is undefined in QML, while an attribute without a text gives null below,
    // so a test can tell a misspelt name from an absent value.
    if (!book || !a)
        return {};
    const std::optional<QString> value = book->text(*a);
    return value ? QVariant(*value) : QVariant::fromValue(nullptr);
}

void installQuickFixtures(QQmlEngine *engine, ScreenFixture *screen)
{
    // The engine does not take ownership of its factory, so a static one is used that stays until
    // the program ends.
    static OfflineQmlNetworkFactory offline;
    engine->setNetworkAccessManagerFactory(&offline);
    qmlRegisterType<QmlFakeServer>("TomelyTest", 1, 0, "FakeServer");
    // QML gets this very object and not a copy, so it must live as long as the engine's QML uses
    // it.
    qmlRegisterSingletonInstance("TomelyTest", 1, 0, "ScreenFixture", screen);
}

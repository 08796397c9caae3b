// Figures for the streamed answer: how fast a recorded event stream is read
// when it arrives in 7-byte pieces, and how long a delta takes from the moment
// its last byte is on the socket until `response` holds it.
#include "app/aiservicesettings.h"
#include "app/preferences.h"
#include "app/services.h"
#include "assistant/aiserviceclient.h"
#include "assistant/chatprovider.h"
#include "assistant/sseparser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

QByteArray deltaEvent(int sequence, const QString &text)
{
    const QJsonObject data{{"type", "response.output_text.delta"},
                           {"sequence_number", sequence},
                           {"item_id", "msg_0a1b2c3d4e5f60718293a4b5c6d7e8f9"},
                           {"output_index", 1},
                           {"content_index", 0},
                           {"delta", text},
                           {"logprobs", QJsonArray()},
                           {"obfuscation", "q8Xr2L"}};
    // Compact JSON has no raw line breaks, and those inside the text are escaped, so the payload
    // fits one data line. The blank line ends the event.
    return "event: response.output_text.delta\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) +
           "\n\n";
}

// A Responses stream as the service sends it: a few opening events, then
// deltas of one to three words (Markdown and non-ASCII text among them),
// keep-alive comments now and then, until it is at least `size` bytes.
QByteArray recordedStream(qsizetype size)
{
    // Splitting at spaces only leaves line breaks and Markdown marks inside the pieces, so deltas
    // carry them too.
    const QStringList words = QString::fromUtf8("## Themes\n\n**Power** and its corruption run through the "
                                                "novel\u2014from the Emperor’s court to the "
                                                "desert sietches. *Ecology* is the second pillar: water is "
                                                "wealth, and the Fremen dream of a green Arrakis. "
                                                "\n\n- Religion as a tool of control\n- The danger of "
                                                "heroes\n\n| Theme | Example |\n|---|---|\n| Fate | "
                                                "Paul’s visions |\n")
                                  .split(u' ');
    QByteArray out =
        "event: response.created\ndata: {\"type\":\"response.created\",\"sequence_number\":0,"
        "\"response\":{\"id\":\"resp_1\",\"object\":\"response\",\"status\":\"in_progress\"}}\n\n";
    // The opening event took sequence number 0.
    int sequence = 1;
    int w = 0;
    while (out.size() < size) {
        QString piece;
        // The word count cycles with the sequence number: 1 gives two words, 2 gives three, 3
        // gives one.
        const int count = 1 + sequence % 3;
        for (int i = 0; i < count; ++i)
            piece += u' ' + words[w++ % words.size()];
        out += deltaEvent(sequence++, piece);
        // The number has already moved on here, so the first keep-alive follows delta 49.
        if (sequence % 50 == 0)
            out += ": keep-alive\n\n";
    }
    return out;
}

// Returns the shortest round in seconds, since the fastest run is the one least disturbed by other
// load on the machine.
double bestOf(int rounds, const std::function<void()> &work)
{
    double best = 1e99;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

// Measures the same stream twice, first with a callback that only counts events, then with one
// that also decodes them. The gap between the two rates is the cost of decoding and of gathering
// the text.
void parsingFigures()
{
    const QByteArray stream = recordedStream(1 << 20);
    const double mb = stream.size() / 1e6;
    constexpr int Piece = 7;

    qsizetype events = 0;
    const double framing = bestOf(5, [&] {
        // Reset in each round, so the printed figure counts one pass and not five.
        events = 0;
        SseParser parser([&](const SseParser::Event &) {
            ++events;
            return true;
        });
        // Steps through the buffer by views, without copying. The last piece is shorter when the
        // size is not a multiple of 7.
        for (qsizetype i = 0; i < stream.size(); i += Piece)
            parser.feed(
                QByteArrayView(stream.constData() + i, std::min<qsizetype>(Piece, stream.size() - i)));
    });

    qsizetype answer = 0;
    const double decoding = bestOf(5, [&] {
        QString text;
        SseParser parser([&](const SseParser::Event &event) {
            const DecodedEvent d = decodeEvent(Dialect::Responses, event);
            if (d.kind == DecodedEvent::Kind::Text)
                text += d.text;
            return true;
        });
        for (qsizetype i = 0; i < stream.size(); i += Piece)
            parser.feed(
                QByteArrayView(stream.constData() + i, std::min<qsizetype>(Piece, stream.size() - i)));
        // Kept outside the lambda for printing; it counts UTF-16 units, not bytes.
        answer = text.size();
    });

    // The feed count rounds up: 15 bytes in 7-byte pieces would be 3 feeds.
    std::printf("stream: %.2f MB, %lld events, in %d-byte pieces (%lld feeds)\n", mb, (long long)events,
                Piece, (long long)((stream.size() + Piece - 1) / Piece));
    std::printf("  event framing only:            %8.1f MB/s  (target >= 100)\n", mb / framing);
    std::printf("  framing + JSON decoding to text: %6.1f MB/s  (%lld characters of answer)\n", mb / decoding,
                (long long)answer);
}

// A one-connection model server that sends one delta event every few
// milliseconds and notes when each event's last byte was handed to the socket.
class PacedServer : public QObject
{
public:
    // Both ends of the measurement read this one clock, so their times can be subtracted directly.
    // The caller must start it before the first delta is sent.
    QElapsedTimer clock;
    QList<qint64> sentAt;
    int total = 0;

    // Port 0 lets the system pick a free port, which port() then reports.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }

    PacedServer(int events)
        : total(events)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket = m_server.nextPendingConnection();
            connect(m_socket, &QTcpSocket::readyRead, this, [this] {
                // A request may arrive in several reads, so it is gathered until the headers and
                // the whole body are there. Once the answer has started, further input changes
                // nothing.
                m_request += m_socket->readAll();
                const qsizetype end = m_request.indexOf("\r\n\r\n");
                if (end < 0 || m_started)
                    return;
                const qsizetype at = m_request.toLower().indexOf("content-length:");
                // The 15 is the length of "content-length:", so a header value of " 42" up to the
                // carriage return becomes 42.
                const qsizetype length =
                    m_request.mid(at + 15, m_request.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                if (m_request.size() < end + 4 + length)
                    return;
                m_started = true;
                // No length is announced; closing the connection marks the end of the body.
                m_socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
                m_socket->flush();
                // The pause sends the headers ahead of the first delta, so its timing does not
                // include them.
                QTimer::singleShot(20, this, [this] { sendNext(); });
            });
        });
    }

private:
    // Sends one delta and schedules the next call. The size of sentAt serves as both counter and
    // sequence number, so the time must be appended after the event is built.
    void sendNext()
    {
        if (sentAt.size() == total) {
            m_socket->write("event: response.completed\ndata: {\"type\":\"response.completed\"}\n\n");
            m_socket->disconnectFromHost();
            return;
        }
        m_socket->write(deltaEvent(sentAt.size(), QStringLiteral(" word%1").arg(sentAt.size())));
        // Flushing hands the bytes to the system now instead of on the next turn of the event
        // loop, so the time noted below is that of the actual send.
        m_socket->flush();
        sentAt.append(clock.nsecsElapsed());
        QTimer::singleShot(3, this, [this] { sendNext(); });
    }

    QTcpServer m_server;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_request;
    bool m_started = false;
};

// Runs server and provider in one thread on one event loop. The send time is stored before control
// returns to that loop, so the matching response change is seen later than it.
void latencyFigures()
{
    constexpr int Events = 400;
    PacedServer server(Events);
    if (!server.listen()) {
        std::printf("latency: cannot listen on 127.0.0.1\n");
        return;
    }
    // The port is known only after listening, and the address is set before the settings and the
    // provider are built.
    qputenv("TOMELY_PROXY_URL", QStringLiteral("http://127.0.0.1:%1").arg(server.port()).toUtf8());
    server.clock.start();

    // The Tomely service, as the app asks it.
    QNetworkAccessManager network;
    // main points this directory at a temporary one, which keeps the user's own preferences out of
    // the run.
    Preferences preferences(qEnvironmentVariable("TOMELY_DATA_DIR") + QStringLiteral("/preferences.ini"));
    AIServiceSettings settings(&preferences);
    Services services;
    // The services receive pointers to locals. These are declared before the provider, so they are
    // destroyed after it.
    services.provide(&network);
    services.provide(&settings);
    ChatProvider provider(services);
    QList<qint64> heldAt;
    // Entry i is later paired with send i, which relies on one change signal per delta. Changes
    // that leave the response empty are skipped, as they would shift the pairs.
    QObject::connect(&provider, &ChatProvider::responseChanged, &provider, [&] {
        if (!provider.response().isEmpty())
            heldAt.append(server.clock.nsecsElapsed());
    });
    // Leaves the event loop whenever streaming ends, whatever the outcome; an answer without text
    // is dealt with below.
    QObject::connect(&provider, &ChatProvider::stateChanged, qApp, [&provider] {
        if (!provider.isStreaming())
            QCoreApplication::quit();
    });
    provider.streamResponse(QStringLiteral("Summarise Dune."));
    QCoreApplication::exec();

    // The shorter list sets the number of pairs, so a stream that broke off still gives figures.
    const qsizetype n = std::min(heldAt.size(), server.sentAt.size());
    QList<double> micros;
    for (qsizetype i = 0; i < n; ++i)
        micros.append((heldAt[i] - server.sentAt[i]) / 1000.0);
    std::sort(micros.begin(), micros.end());
    if (micros.isEmpty()) {
        std::printf("latency: no deltas arrived\n");
        return;
    }
    // Picks from the sorted list, rounding the index down: with 400 values, 0.9 gives index 359.
    auto at = [&micros](double q) { return micros[qsizetype(q * (micros.size() - 1))]; };
    std::printf(
        "delta latency, socket to `response` (%lld deltas): median %.0f us, p90 %.0f us, p99 %.0f us, "
        "max %.0f us  (target < 1000)\n",
        (long long)micros.size(), at(0.5), at(0.9), at(0.99), micros.last());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir data;
    // Must be set before latencyFigures reads it. The directory is removed when main returns.
    qputenv("TOMELY_DATA_DIR", data.path().toUtf8());

    parsingFigures();
    latencyFigures();
    return 0;
}

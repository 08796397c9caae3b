/*
 * Answers requests from registered routes without opening a connection. createRequest() looks up
 * the host, runs the route's handler at once and gives its Answer to a DemoReply. The reply then
 * plays the Answer from the event loop: each timer tick runs step(), which moves one chunk into a
 * buffer that readData() empties.
 */
#include "demonetwork.h"

#include "app/failedreply.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace {

// A reply whose status, headers and body come from an Answer, delivered on
// timers like a reply from a real server.
class DemoReply final : public QNetworkReply
{
public:
    DemoReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
              DemoNetworkManager::Answer answer, QObject *parent)
        : QNetworkReply(parent)
        , m_answer(std::move(answer))
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &DemoReply::step);
        // Even a delay of 0 fires from the event loop, so the caller has time to connect to the
        // signals. The first delay also holds back the status and headers.
        m_timer.start(m_answer.delayMs);
    }

    void abort() override
    {
        if (isFinished())
            return;
        m_timer.stop();
        setError(OperationCanceledError, QStringLiteral("Operation canceled"));
        Q_EMIT errorOccurred(OperationCanceledError);
        end();
    }
    qint64 bytesAvailable() const override { return m_buffer.size() + QNetworkReply::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_buffer.size());
        // For a sequential device 0 means nothing yet and -1 means the end, so buffered data is
        // still handed out after the reply has finished.
        if (n == 0)
            return isFinished() ? -1 : 0;
        memcpy(data, m_buffer.constData(), size_t(n));
        m_buffer.remove(0, n);
        return n;
    }

private:
    void step()
    {
        // Status and headers go out before the first data, so that a reader of readyRead() can
        // already check them.
        if (!m_headersSent) {
            m_headersSent = true;
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_answer.status);
            setHeader(QNetworkRequest::ContentTypeHeader, m_answer.contentType);
            Q_EMIT metaDataChanged();
        }
        if (m_next < m_answer.chunks.size()) {
            m_buffer.append(m_answer.chunks.at(m_next++));
            Q_EMIT readyRead();
        }
        // The last chunk and the end share a tick: three chunks at 8 ms arrive at about 8, 16 and
        // 24 ms, and the reply finishes with the third. An empty list sends only headers.
        if (m_next < m_answer.chunks.size())
            m_timer.start(m_answer.delayMs);
        else if (!m_answer.stall)
            end();
    }

    void end()
    {
        // Set before the signal, so that slots of finished() see the reply as finished.
        setFinished(true);
        Q_EMIT finished();
    }

    DemoNetworkManager::Answer m_answer;
    QByteArray m_buffer;
    QTimer m_timer;
    qsizetype m_next = 0;
    bool m_headersSent = false;
};

} // namespace

QNetworkReply *DemoNetworkManager::createRequest(Operation op, const QNetworkRequest &request,
                                                 QIODevice *data)
{
    const QUrl url = request.url();
    const auto route = m_routes.constFind(url.host().toLower());
    // Both conditions must hold: a route registered for a host outside .invalid is refused as
    // well.
    if (route == m_routes.constEnd() || !url.host().endsWith(QLatin1String(".invalid"), Qt::CaseInsensitive))
        return new FailedReply(request, op, QNetworkReply::ConnectionRefusedError,
                               QStringLiteral("Connection refused"), this);
    const QByteArray body = data ? data->readAll() : QByteArray();
    return new DemoReply(request, op, (*route)(request, body), this);
}

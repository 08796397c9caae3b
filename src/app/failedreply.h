#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

// A reply that fails at once with the given error, the way a refused or
// blocked request would: for network managers that answer some requests
// themselves instead of sending them.
class FailedReply final : public QNetworkReply
{
public:
    FailedReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                NetworkError error, const QString &text, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly);
        setError(error, text);
        QTimer::singleShot(0, this, [this, error] {
            Q_EMIT errorOccurred(error);
            setFinished(true);
            Q_EMIT finished();
        });
    }
    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

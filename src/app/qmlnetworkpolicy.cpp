/*
 * Gives the QML engine network managers that answer http and https requests with a
 * ContentAccessDenied reply and leave other schemes to Qt's own manager.
 */
#include "app/qmlnetworkpolicy.h"

#include "app/failedreply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {

class OfflineManager final : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    // The check sits here because get, post and the other operations all pass through
    // createRequest().
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        const QString scheme = request.url().scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            return new FailedReply(request, op, QNetworkReply::ContentAccessDenied,
                                   QStringLiteral("Remote content is not loaded here."), this);
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

} // namespace

QNetworkAccessManager *OfflineQmlNetworkFactory::create(QObject *parent)
{
    return new OfflineManager(parent);
}

#include "app/network.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QPointer>

namespace Network {

static QPointer<QNetworkAccessManager> &instance()
{
    static QPointer<QNetworkAccessManager> nam;
    return nam;
}

QNetworkAccessManager *manager()
{
    if (!instance()) {
        auto *nam = new QNetworkAccessManager();
        nam->setAutoDeleteReplies(false);
        nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        instance() = nam;
    }
    return instance();
}

void setManager(QNetworkAccessManager *nam)
{
    instance() = nam;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl endpointUrl(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace Network

#include "app/network.h"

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

} // namespace Network

/*
 * Builds the store addresses from one host and one identifier. Each address is made on the first
 * call and handed out again after that. reviewOnWeb() converts the result of review(), so a change
 * to the review address reaches both.
 */
#include "app/storelinks.h"

#include "app/sharing.h"

namespace {
const QString storeHost = QStringLiteral("apps.apple.com");
const QString storePageSlug = QStringLiteral("tomely");
} // namespace

namespace StoreLinks {

QUrl review()
{
    static const QUrl url(QStringLiteral("itms-apps://") + storeHost +
                          QStringLiteral("/us/app/apple-store/id") + QLatin1String(StoreIdentifier) +
                          QStringLiteral("?mt=8&action=write-review"));
    return url;
}

QUrl share()
{
    static const QUrl url(QStringLiteral("https://") + storeHost + QStringLiteral("/us/app/") +
                          storePageSlug + QStringLiteral("/id") + QLatin1String(StoreIdentifier));
    return url;
}

QUrl reviewOnWeb()
{
    static const QUrl url = Sharing::webForm(review());
    return url;
}

} // namespace StoreLinks

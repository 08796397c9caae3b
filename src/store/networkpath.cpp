/*
 * Translates Qt's reachability readings into satisfied or not satisfied updates for whoever
 * listens to pathUpdated.
 */
#include "store/networkpath.h"

#include <QNetworkInformation>
#include <QTimer>
#include <optional>

namespace {
std::optional<bool> satisfied(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Unknown:
        return std::nullopt;
    case QNetworkInformation::Reachability::Disconnected:
        return false;
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        return true;
    }
    // Reached only by a value outside the listed ones, which is treated like an unknown reading.
    return std::nullopt;
}

QNetworkInformation *loadBackend()
{
    // Qt keeps one instance for the whole process, so a backend that is already loaded is used as
    // it is.
    if (QNetworkInformation::instance())
        return QNetworkInformation::instance();
    if (QNetworkInformation::loadBackendByName(u"networkmanager") ||
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return QNetworkInformation::instance();
    return nullptr;
}
} // namespace

void SystemNetworkPathMonitor::start()
{
    QNetworkInformation *info = loadBackend();
    if (!info)
        return;
    auto deliver = [this](QNetworkInformation::Reachability reachability) {
        if (const auto value = satisfied(reachability))
            Q_EMIT pathUpdated(*value);
    };
    // Connected before the first reading is queued, so a change in between isn't missed.
    // Destroying the monitor cancels both.
    connect(info, &QNetworkInformation::reachabilityChanged, this, deliver);
    // The first reading arrives like every later one: from the event loop.
    QTimer::singleShot(0, this, [deliver, info] { deliver(info->reachability()); });
}

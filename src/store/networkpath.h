#pragma once

#include <QObject>

// The device's network path as the sync monitor sees it: after start(), one
// update soon with the current reading, then one for every change. A path is
// satisfied when some network can carry traffic (the local network counts).
class NetworkPathMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void start() = 0;

Q_SIGNALS:
    void pathUpdated(bool satisfied);
};

// The system's reading through QNetworkInformation. The NetworkManager
// backend is preferred, since it reports changes; the glib backend reports
// once and never changes. With no backend, or while the reading is unknown,
// nothing is delivered.
class SystemNetworkPathMonitor final : public NetworkPathMonitor
{
    Q_OBJECT

public:
    using NetworkPathMonitor::NetworkPathMonitor;
    void start() override;
};

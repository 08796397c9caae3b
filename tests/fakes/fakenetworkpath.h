#pragma once

#include "store/networkpath.h"

// A network path the test sets by hand; nothing is delivered until it does.
class FakeNetworkPath final : public NetworkPathMonitor
{
    Q_OBJECT

public:
    using NetworkPathMonitor::NetworkPathMonitor;
    void start() override { started = true; }
    void deliver(bool satisfied) { Q_EMIT pathUpdated(satisfied); }

    bool started = false;
};

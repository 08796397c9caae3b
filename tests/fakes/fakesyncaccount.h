#pragma once

#include "store/syncevent.h"

#include <QList>

// A sync account whose answers the test gives by hand. Installed while it
// lives; records every status query.
class FakeSyncAccount final : public SyncAccount
{
public:
    FakeSyncAccount()
        : m_previous(SyncAccount::install(this))
    {
    }
    ~FakeSyncAccount() override { SyncAccount::install(m_previous); }

    void requestStatus(Completion completion) override
    {
        ++queries;
        pending.append(std::move(completion));
    }

    SyncHistory history() const override { return kept; }

    // Answers the oldest open query.
    void answer(std::optional<SyncAccountStatus> status, std::optional<SyncError> error = std::nullopt)
    {
        if (!pending.isEmpty())
            pending.takeFirst()(status, error);
    }

    QList<Completion> pending;
    int queries = 0;
    SyncHistory kept; // what a monitor made now starts from

private:
    SyncAccount *m_previous;
};

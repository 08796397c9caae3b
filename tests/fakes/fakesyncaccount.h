#pragma once

#include "store/syncevent.h"

#include <QList>

// A sync account whose answers the test gives by hand. It is the account of
// `center` while it lives; records every status query.
class FakeSyncAccount final : public SyncAccount
{
public:
    explicit FakeSyncAccount(SyncEventCenter *center)
        : m_center(center)
        , m_previous(center->setAccount(this))
    {
    }
    ~FakeSyncAccount() override { m_center->setAccount(m_previous); }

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
    SyncEventCenter *m_center;
    SyncAccount *m_previous;
};

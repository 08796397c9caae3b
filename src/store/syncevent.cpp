/*
 * Answers for the sync account at all times: account() hands out a built-in account reporting
 * NoAccount until setAccount installs another, so callers need no null check.
 */
#include "store/syncevent.h"

#include <QTimer>

class SyncEventCenter::NoServerAccount final : public SyncAccount
{
public:
    explicit NoServerAccount(SyncEventCenter *center)
        : m_center(center)
    {
    }

    void requestStatus(Completion completion) override
    {
        // The zero timer delivers the answer from the event loop, after requestStatus has
        // returned. With the center as context, the answer is dropped once the center is gone.
        QTimer::singleShot(0, m_center,
                           [completion] { completion(SyncAccountStatus::NoAccount, std::nullopt); });
    }

private:
    SyncEventCenter *m_center;
};

SyncEventCenter::SyncEventCenter(QObject *parent)
    : QObject(parent)
    , m_noServer(std::make_unique<NoServerAccount>(this))
{
}

SyncEventCenter::~SyncEventCenter() = default;

SyncAccount *SyncEventCenter::account() const
{
    return m_account ? m_account : m_noServer.get();
}

SyncAccount *SyncEventCenter::setAccount(SyncAccount *account)
{
    SyncAccount *previous = m_account;
    m_account = account;
    return previous;
}

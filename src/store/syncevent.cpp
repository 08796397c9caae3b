/*
 * Keeps the process-wide event center and the pointer to the current account layer, which starts
 * at one reporting no account.
 */
#include "store/syncevent.h"

#include <QTimer>

SyncEventCenter *SyncEventCenter::shared()
{
    static SyncEventCenter *center = new SyncEventCenter();
    return center;
}

namespace {
class NoServerAccount final : public SyncAccount
{
public:
    void requestStatus(Completion completion) override
    {
        // Answers on a later event loop turn, because requestStatus promises not to complete
        // inside the call.
        QTimer::singleShot(0, SyncEventCenter::shared(),
                           [completion] { completion(SyncAccountStatus::NoAccount, std::nullopt); });
    }
};

SyncAccount *&installed()
{
    static NoServerAccount none;
    static SyncAccount *account = &none;
    return account;
}
} // namespace

SyncAccount *SyncAccount::current()
{
    return installed();
}

SyncAccount *SyncAccount::install(SyncAccount *account)
{
    SyncAccount *previous = installed();
    installed() = account;
    return previous;
}

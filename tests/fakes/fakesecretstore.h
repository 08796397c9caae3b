#pragma once

#include "app/secretstore.h"

#include <QHash>

// An in-memory keyring for tests (a test provides it to its services).
// Answers come on the next turn of the event loop, like the real one's.
class FakeSecretStore final : public SecretStore
{
public:
    void read(const QString &key, Callback callback) override;
    void write(const QString &key, const QString &value, Callback callback) override;
    void remove(const QString &key, Callback callback) override;

    QHash<QString, QString> secrets;
    bool failing = false; // every call fails, as without a secret service
    int reads = 0;
    int writes = 0;
    int answered = 0; // calls whose answer has been delivered

private:
    void answer(Callback callback, Result result);
};

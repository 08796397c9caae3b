/*
 * Keeps secrets in a hash and passes each outcome to answer(), which delivers it from a zero
 * timer, never inside the call. Reads and writes are counted when called, answers when delivered.
 */
#include "fakes/fakesecretstore.h"

#include <QCoreApplication>
#include <QTimer>

void FakeSecretStore::answer(Callback callback, Result result)
{
    // Replaces the caller's result, and is decided at the call, so changing the flag before
    // delivery has no effect.
    if (failing)
        result = {Status::Failed, QString(),
                  QStringLiteral("The system keyring couldn’t be used: no secret service")};
    QTimer::singleShot(0, QCoreApplication::instance(), [this, callback = std::move(callback), result] {
        ++answered;
        callback(result);
    });
}

void FakeSecretStore::read(const QString &key, Callback callback)
{
    ++reads;
    const auto it = secrets.constFind(key);
    answer(std::move(callback),
           it == secrets.constEnd() ? Result{Status::NotFound, {}, {}} : Result{Status::Ok, *it, {}});
}

void FakeSecretStore::write(const QString &key, const QString &value, Callback callback)
{
    ++writes;
    if (!failing)
        secrets.insert(key, value);
    answer(std::move(callback), {Status::Ok, {}, {}});
}

void FakeSecretStore::remove(const QString &key, Callback callback)
{
    if (!failing)
        secrets.remove(key);
    answer(std::move(callback), {Status::Ok, {}, {}});
}

/*
 * Runs each keyring operation as its own asynchronous QtKeychain job. The methods set a job up
 * with makeJob(), connect to finished before start(), and pass the outcome through resultOf() to
 * the callback. The handlers capture only the callback, so they do not depend on the store object
 * while a job runs.
 */
#include "app/secretstore.h"

#include "app/log.h"

#include <QCoreApplication>
#include <qt6keychain/keychain.h>

namespace {

// A missing entry is an ordinary outcome with its own status, so only Failed carries an errorText.
// The value stays empty here; read() fills it in.
SecretStore::Result resultOf(const QKeychain::Job *job)
{
    SecretStore::Result result;
    switch (job->error()) {
    case QKeychain::NoError:
        result.status = SecretStore::Status::Ok;
        break;
    case QKeychain::EntryNotFound:
        result.status = SecretStore::Status::NotFound;
        break;
    default:
        result.status = SecretStore::Status::Failed;
        result.errorText =
            QCoreApplication::translate("SecretStore", "The system keyring couldn’t be used: %1")
                .arg(job->errorString());
    }
    return result;
}

// The job has no parent and deletes itself after finishing, so the returned pointer is only for
// setting it up and starting it.
template <typename JobType> JobType *makeJob(const QString &service, const QString &key)
{
    auto *job = new JobType(service);
    job->setAutoDelete(true);
    // With no usable keyring the job then ends in an error, which the caller sees as Failed.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(const QString &service)
    : m_service(service)
{
}

void KeychainSecretStore::read(const QString &key, Callback callback)
{
    auto *job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [callback = std::move(callback)](QKeychain::Job *done) {
                         Result result = resultOf(done);
                         if (result.status == Status::Ok)
                             result.value = static_cast<QKeychain::ReadPasswordJob *>(done)->textData();
                         // Registration comes before the callback, so it already holds for
                         // whatever the callback logs.
                         if (!result.value.isEmpty())
                             tomely::registerSecret(result.value); // kept out of the log from now on
                         callback(result);
                     });
    job->start();
}

void KeychainSecretStore::write(const QString &key, const QString &value, Callback callback)
{
    auto *job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    // Registered before the job starts, so it holds while the job runs and even when the write
    // fails.
    tomely::registerSecret(value);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [callback = std::move(callback)](QKeychain::Job *done) { callback(resultOf(done)); });
    job->start();
}

void KeychainSecretStore::remove(const QString &key, Callback callback)
{
    auto *job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [callback = std::move(callback)](QKeychain::Job *done) {
                         // NotFound comes without an errorText, so changing the status alone gives
                         // a consistent Ok result.
                         Result result = resultOf(done);
                         // Removing what is not there leaves the keyring as wanted.
                         if (result.status == Status::NotFound)
                             result.status = Status::Ok;
                         callback(result);
                     });
    job->start();
}

#pragma once

#include <QString>
#include <functional>

// The system keyring, for secrets such as the sync password. Secrets never go
// into the preferences file or the debug log. Every call answers later, on
// the GUI thread, exactly once.
class SecretStore
{
public:
    enum class Status { Ok, NotFound, Failed };
    struct Result
    {
        Status status = Status::Failed;
        QString value;     // the secret, for a successful read
        QString errorText; // why it failed, for the person using the app
    };
    using Callback = std::function<void(const Result &)>;

    virtual ~SecretStore() = default;
    virtual void read(const QString &key, Callback callback) = 0;
    virtual void write(const QString &key, const QString &value, Callback callback) = 0;
    virtual void remove(const QString &key, Callback callback) = 0;
};

// The system keyring through QtKeychain (the Secret Service on Linux). It
// never falls back to storing secrets in a plain file.
class KeychainSecretStore final : public SecretStore
{
public:
    explicit KeychainSecretStore(const QString &service = QStringLiteral("Tomely"));
    void read(const QString &key, Callback callback) override;
    void write(const QString &key, const QString &value, Callback callback) override;
    void remove(const QString &key, Callback callback) override;

private:
    QString m_service;
};

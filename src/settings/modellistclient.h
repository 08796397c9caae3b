#pragma once

#include "app/aiservicesettings.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Asks an OpenAI-compatible service for its models (GET <base>/models) and
// says what the answer means for the settings form: the key works, is
// refused, the server is unreachable, or the wanted model is missing.
class ModelListClient : public QObject
{
    Q_OBJECT

public:
    enum Outcome { Works, KeyRejected, Unreachable, ModelMissing, Failed };
    struct Answer
    {
        Outcome outcome = Failed;
        QString message;
        std::optional<QStringList> models; // a list the server sent
    };
    // Whom the list is asked of, and which model the form wants from it.
    struct Ask
    {
        AIServiceTarget target;
        bool openAI = false; // the answers name OpenAI rather than "the server"
        QString wantedModel; // empty: the list's first
    };

    static constexpr int RequestTimeoutMs = 15'000;

    explicit ModelListClient(QObject *parent = nullptr);
    ~ModelListClient() override;

    void setNetwork(QNetworkAccessManager *network) { m_network = network; }

    // Sends the request, ending any earlier one unanswered; `done` gets the
    // answer. False, with the reason, when the address cannot be asked.
    bool fetch(const Ask &ask, std::function<void(const Answer &)> done, QString *whyNot);
    void abort();

    // What a finished request means. `status` is the HTTP status when an
    // answer came, `failure` why none came.
    static Answer classify(std::optional<int> status, const QString &failure, const QByteArray &body,
                           const Ask &ask);

private:
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
};

#pragma once

#include "app/aiservicesettings.h"
#include "assistant/answerstream.h"
#include "serviceprotocol.h"

#include <QJsonObject>
#include <QList>
#include <QUrl>
#include <chrono>
#include <optional>

class Preferences;
class QNetworkAccessManager;

// Builds and sends the streaming requests of a generation. By default it
// talks to the Tomely service, the key-protecting proxy in front of the model
// API: each request carries the app's partial key and the installation's
// client identifier in headers.
//
// The same client also reaches an OpenAI-compatible API directly (the user's
// own OpenAI account or a local model server): then a request carries only
// the user's key, as "Authorization: Bearer", and it is not redirected
// anywhere else. Every credential a request carries is registered with the
// log's redaction before it is sent, so that it is never logged nor shown.
class AIServiceClient
{
public:
    static constexpr const char *PartialKeyHeader = ServiceProtocol::PartialKeyHeader;
    static constexpr const char *ClientIdentifierHeader = ServiceProtocol::ClientIdentifierHeader;
    // The app's partial key, the default of the "proxyPartialKey" setting.
    static constexpr const char *BuiltInPartialKey = ServiceProtocol::BuiltInAppKey;

    // The "proxyPartialKey" setting (the app's built-in key by default).
    static QString defaultPartialKey(const Preferences &preferences);
    // The "proxyURL" setting, overridden by TOMELY_PROXY_URL.
    static QUrl defaultServiceAddress(const AIServiceSettings &settings);

    AIServiceClient(QString partialKey, QUrl serviceAddress);
    // A client of an API reached directly: requests go to <apiBase>/responses
    // and <apiBase>/chat/completions.
    explicit AIServiceClient(const AIServiceTarget &target);

    QUrl serviceAddress() const { return m_address; }
    bool reachesServiceDirectly() const { return m_direct.has_value(); }
    void setNetworkManager(QNetworkAccessManager *manager) { m_manager = manager; }
    // Where this installation's identifier is kept (see ProxyConfiguration).
    void setPreferences(Preferences *preferences) { m_preferences = preferences; }

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // POST <address>/v1/responses (directly: <apiBase>/responses) with the
    // body plus "stream": true.
    AnswerStream *streamResponses(const QJsonObject &body, const AnswerStream::Limits &limits,
                                  const Headers &extraHeaders = {}, QObject *parent = nullptr);
    // POST <address>/v1/chat/completions (directly: <apiBase>/chat/completions)
    // with the body plus "stream": true.
    AnswerStream *streamChatCompletions(const QJsonObject &body, const AnswerStream::Limits &limits,
                                        const Headers &extraHeaders = {}, QObject *parent = nullptr);

    // The address a path is sent to, or the reason there is none.
    std::optional<QUrl> endpoint(const QString &path, QString *whyNot = nullptr) const;

private:
    AnswerStream *post(Dialect dialect, const QString &path, QJsonObject body,
                       const AnswerStream::Limits &limits, const Headers &extraHeaders, QObject *parent);

    QString m_partialKey;
    QUrl m_address;
    std::optional<AIServiceTarget> m_direct;
    QNetworkAccessManager *m_manager = nullptr;
    Preferences *m_preferences = nullptr;
};

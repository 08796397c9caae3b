#pragma once

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <functional>

// The network of the demo mode (`tomely-screens --seed-demo`, used for screenshots):
// requests to the hosts registered here, all under the reserved .invalid
// domain, are answered inside the app with sample answers, delivered piece by
// piece as a server would; every other request is refused. Nothing leaves
// the machine.
class DemoNetworkManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    struct Answer
    {
        int status = 200;
        QByteArray contentType = "application/json";
        QList<QByteArray> chunks; // the body, piece by piece
        int delayMs = 0;          // before the first piece and between pieces
        bool stall = false;       // after the last piece: keep the request open
    };
    using Route = std::function<Answer(const QNetworkRequest &request, const QByteArray &body)>;

    using QNetworkAccessManager::QNetworkAccessManager;

    void addRoute(const QString &host, Route route) { m_routes.insert(host.toLower(), std::move(route)); }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override;

private:
    QHash<QString, Route> m_routes;
};

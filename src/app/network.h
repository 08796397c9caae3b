#pragma once

#include <QString>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;

// The app's network access: one manager, made by the app at start and handed
// to everything that talks to a server (tests make their own).
namespace Network {
// A manager set up as the app's: replies stay until their owner deletes
// them, and redirects go only to places no less safe.
std::unique_ptr<QNetworkAccessManager> makeManager();

// Whether `host` names this machine ("localhost" or a loopback address):
// the only place a secret may travel to over plain http.
bool isLoopbackHost(const QString &host);

// `path` (starting with "/") after the path of a service's `base` address,
// without the base's trailing slashes, query or fragment.
QUrl endpointUrl(const QUrl &base, const QString &path);
} // namespace Network

#pragma once

#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// The process's one network access manager, created on first use on the GUI
// thread. Tests may install their own before anything uses it.
namespace Network {
QNetworkAccessManager *manager();
void setManager(QNetworkAccessManager *manager);

// Whether `host` names this machine ("localhost" or a loopback address):
// the only place a secret may travel to over plain http.
bool isLoopbackHost(const QString &host);

// `path` (starting with "/") after the path of a service's `base` address,
// without the base's trailing slashes, query or fragment.
QUrl endpointUrl(const QUrl &base, const QString &path);
} // namespace Network

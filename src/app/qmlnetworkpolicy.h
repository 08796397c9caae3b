#pragma once

#include <QQmlNetworkAccessManagerFactory>

// The QML engine's own network access: it reaches nothing over http or https
// (so no text, Markdown image or stray URL in a screen can make a request);
// covers and icons come through the app's image providers instead. Other
// schemes (qrc:, file:, data:) work as usual.
class OfflineQmlNetworkFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override;
};

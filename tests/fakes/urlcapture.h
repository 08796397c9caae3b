#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Takes every URL the app opens for the given schemes instead of the system,
// so no test ever starts a browser or mail program. Installed while it lives.
class UrlCapture : public QObject
{
    Q_OBJECT

public:
    explicit UrlCapture(const QStringList &schemes = {QStringLiteral("mailto"), QStringLiteral("http"),
                                                      QStringLiteral("https"), QStringLiteral("itms-apps")})
        : m_schemes(schemes)
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlCapture() override
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }

private:
    QStringList m_schemes;
};

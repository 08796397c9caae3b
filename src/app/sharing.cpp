/*
 * Turns requests from the screens into clipboard text or URLs and passes them to the ShareService.
 * Addresses are checked or rewritten first, so a refused one returns false without reaching the
 * service. Whether mail can be sent is learned asynchronously from the SchemeHandlers and cached
 * for QML.
 */
#include "app/sharing.h"

#include "app/schemehandlers.h"
#include "app/services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlEngine>

void DesktopShareService::copyText(const QString &text)
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(text);
}

bool DesktopShareService::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

Sharing::Sharing(ShareService *share, SchemeHandlers *handlers, QObject *parent)
    : QObject(parent)
    , m_share(share)
    , m_handlers(handlers)
{
}

Sharing *Sharing::create(QQmlEngine *engine, QJSEngine *)
{
    Sharing *sharing = Services::forQml<Sharing>(engine);
    // The screens offer "E-mail" only with a mail program to take it.
    if (sharing)
        sharing->refreshMailAvailability();
    return sharing;
}

void Sharing::refreshMailAvailability()
{
    // Passing this as the context drops the answer if the object is destroyed first. Until an
    // answer arrives the old value stands, false at start.
    m_handlers->queryHandler(QStringLiteral("mailto"), this, [this](bool hasHandler) {
        if (m_canSendMail == hasHandler)
            return;
        m_canSendMail = hasHandler;
        Q_EMIT canSendMailChanged();
    });
}

void Sharing::notifyCopied()
{
    Q_EMIT copied();
}

void Sharing::copy(const QString &text)
{
    m_share->copyText(text);
    notifyCopied();
}

QUrl Sharing::mailtoUrl(const QString &body)
{
    QString text = body;
    // Every break is reduced to \n before expanding, so an existing \r\n is not doubled:
    // "a\r\nb\rc" becomes "a\nb\nc", then "a\r\nb\r\nc".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return QUrl::fromEncoded("mailto:?body=" + QUrl::toPercentEncoding(text), QUrl::StrictMode);
}

bool Sharing::canEmail(const QString &text)
{
    // The limit applies to the encoded address, not the text: a line break takes six characters
    // (%0D%0A), and so does "é" (%C3%A9).
    return mailtoUrl(text).toEncoded().size() <= MaximumMailtoLength;
}

bool Sharing::email(const QString &text)
{
    const QUrl url = mailtoUrl(text);
    if (url.toEncoded().size() > MaximumMailtoLength)
        return false;
    return m_share->openUrl(url);
}

bool Sharing::isWebLink(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

QUrl Sharing::webForm(const QUrl &url)
{
    static const QStringList storeSchemes{QStringLiteral("itms"),       QStringLiteral("itmss"),
                                          QStringLiteral("itms-apps"),  QStringLiteral("itms-appss"),
                                          QStringLiteral("itms-books"), QStringLiteral("itms-bookss")};
    const QString scheme = url.scheme().toLower();
    // Needing a host also refuses forms such as "https:page".
    if (!url.isValid() || url.host().isEmpty())
        return {};
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        return url;
    if (!storeSchemes.contains(scheme))
        return {};
    QUrl web = url;
    web.setScheme(QStringLiteral("https"));
    return web;
}

QUrl Sharing::webForm(const QString &address)
{
    return webForm(QUrl(address, QUrl::StrictMode));
}

bool Sharing::openLink(const QString &address)
{
    const QUrl url = webForm(address);
    // A refused address comes back from webForm() as an empty QUrl, which is invalid.
    if (!url.isValid())
        return false;
    return m_share->openUrl(url);
}

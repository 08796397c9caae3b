#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// What sharing hands to the platform: text for the clipboard and addresses
// for the system's handlers (the browser, the mail program). The desktop has
// no share sheet, so the app offers its own small menu (ShareMenu) on top of
// this layer; tests give a recording one.
class ShareService
{
public:
    virtual ~ShareService() = default;
    virtual void copyText(const QString &text) = 0;
    // Hands the address to the system; false when nothing could take it.
    virtual bool openUrl(const QUrl &url) = 0;
};

// The clipboard and the desktop's URL handlers.
class DesktopShareService final : public ShareService
{
public:
    void copyText(const QString &text) override;
    bool openUrl(const QUrl &url) override;
};

class SchemeHandlers;

// Sharing for the screens: Sharing.copy(text), Sharing.email(text),
// Sharing.openLink(address).
class Sharing : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // A mail program is registered for mailto: addresses (asked of the
    // system at start and again by refreshMailAvailability()).
    Q_PROPERTY(bool canSendMail READ canSendMail NOTIFY canSendMailChanged)

public:
    // Mail programs refuse longer mailto: addresses.
    static constexpr qsizetype MaximumMailtoLength = 128 * 1024 - 1;

    // Sharing goes through `share`; whether a mail program exists is asked
    // of `handlers`. Neither may be null.
    Sharing(ShareService *share, SchemeHandlers *handlers, QObject *parent = nullptr);

    // The engine's instance (see Services).
    static Sharing *create(QQmlEngine *engine, QJSEngine *);

    bool canSendMail() const { return m_canSendMail; }
    // Asks the system again; canSendMail follows later.
    Q_INVOKABLE void refreshMailAvailability();
    // Something was put on the clipboard: the screen confirms it.
    void notifyCopied();

    // Puts the text on the clipboard.
    Q_INVOKABLE void copy(const QString &text);
    // Opens a new mail with the text as its body in the user's mail
    // program; false when the text is too long for a mailto: address.
    Q_INVOKABLE bool email(const QString &text);
    Q_INVOKABLE static bool canEmail(const QString &text);
    // Opens a web address in the system's browser; a store-app link opens
    // as its web page (webForm); anything else is refused (false).
    Q_INVOKABLE bool openLink(const QString &address);
    Q_INVOKABLE static bool isWebLink(const QString &address);
    // What a desktop opens for a link: an http or https address as it is; a
    // store-app link (itms-apps:, itms-books:...) as the https page of the
    // same host, path and query, which the store's web site serves; an
    // invalid URL for anything else (file:, javascript:, data:, no host).
    static QUrl webForm(const QUrl &url);
    static QUrl webForm(const QString &address);

    // mailto:?body=<text>, the body percent-encoded with line breaks as CRLF.
    static QUrl mailtoUrl(const QString &body);

Q_SIGNALS:
    void canSendMailChanged();
    // Text was copied (here or by a screen's own copy action).
    void copied();

private:
    ShareService *m_share;
    SchemeHandlers *m_handlers;
    bool m_canSendMail = false;
};

/*
 * Turns what the screens share into clipboard text, mailto: addresses and web links, and hands
 * them to the current ShareService. Whether a mail program exists is known process-wide: a query
 * to SchemeHandlers updates the shared answer and then the live Sharing objects, while new objects
 * start from the last answer. The copy action is static and cannot tell which object a screen
 * listens to, so copied() is emitted on all live ones.
 */
#include "app/sharing.h"

#include "app/schemehandlers.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlEngine>

namespace {
class DesktopShareService final : public ShareService
{
public:
    void copyText(const QString &text) override
    {
        // The clipboard needs a GUI application; under a plain QCoreApplication, or with none, the
        // text is dropped.
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QGuiApplication::clipboard()->setText(text);
    }
    bool openUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

ShareService *&currentLayer()
{
    static DesktopShareService desktop;
    static ShareService *layer = &desktop;
    return layer;
}
} // namespace

ShareService *ShareService::current()
{
    return currentLayer();
}

ShareService *ShareService::install(ShareService *layer)
{
    ShareService *previous = currentLayer();
    currentLayer() = layer;
    return previous;
}

namespace {
QList<Sharing *> &liveObjects()
{
    static QList<Sharing *> objects;
    return objects;
}
// False until the first query is answered.
bool &mailProgramKnown()
{
    static bool known = false;
    return known;
}
} // namespace

Sharing::Sharing(QObject *parent)
    : QObject(parent)
    , m_canSendMail(mailProgramKnown())
{
    // The list holds plain pointers, so the destructor has to take each object out again.
    liveObjects().append(this);
}

Sharing::~Sharing()
{
    liveObjects().removeOne(this);
}

Sharing *Sharing::instance()
{
    static Sharing *instance = new Sharing();
    return instance;
}

Sharing *Sharing::create(QQmlEngine *, QJSEngine *)
{
    // C++ ownership keeps the engine from deleting an object that instance() goes on returning.
    QQmlEngine::setObjectOwnership(instance(), QQmlEngine::CppOwnership);
    // The screens offer "E-mail" only with a mail program to take it.
    instance()->refreshMailAvailability();
    return instance();
}

void Sharing::refreshMailAvailability()
{
    // Passing this object as the context drops the answer if it is destroyed first.
    SchemeHandlers::current()->queryHandler(QStringLiteral("mailto"), this, [](bool hasHandler) {
        mailProgramKnown() = hasHandler;
        for (Sharing *sharing : std::as_const(liveObjects())) {
            if (sharing->m_canSendMail == hasHandler)
                continue;
            sharing->m_canSendMail = hasHandler;
            Q_EMIT sharing->canSendMailChanged();
        }
    });
}

void Sharing::notifyCopied()
{
    // Creating the shared object first puts it in the list before the loop runs.
    instance(); // at least one hears it
    for (Sharing *sharing : std::as_const(liveObjects()))
        Q_EMIT sharing->copied();
}

void Sharing::copy(const QString &text)
{
    ShareService::current()->copyText(text);
    notifyCopied();
}

QUrl Sharing::mailtoUrl(const QString &body)
{
    QString text = body;
    // Pairs go first, or one CRLF would become two breaks. For example, "a\r\nb\rc" becomes
    // "a\nb\nc" and then "a\r\nb\r\nc".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // The body is encoded before it joins the address, so an "&" or "%" in the text stays part of
    // the body.
    return QUrl::fromEncoded("mailto:?body=" + QUrl::toPercentEncoding(text), QUrl::StrictMode);
}

bool Sharing::canEmail(const QString &text)
{
    // The limit applies to the encoded address, not the text: a space counts as three characters
    // and a line break as six.
    return mailtoUrl(text).toEncoded().size() <= MaximumMailtoLength;
}

bool Sharing::email(const QString &text)
{
    const QUrl url = mailtoUrl(text);
    if (url.toEncoded().size() > MaximumMailtoLength)
        return false;
    return ShareService::current()->openUrl(url);
}

bool Sharing::isWebLink(const QString &address)
{
    // Text without a scheme, such as "example.com/a", parses as a relative path with no host and
    // is not a web link.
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
    // Refused addresses come back from webForm() as an empty URL, which is not valid.
    if (!url.isValid())
        return false;
    return ShareService::current()->openUrl(url);
}

/*
 * Builds the support mail as a mailto: URL in separate steps: choose the recipient, lay out the
 * body, encode the whole. The recipient may come from a preference, so it has to pass a strict
 * pattern before it is used. Callers pass the results of supportAddress() and body() on to
 * mailtoUrl().
 */
#include "support/supportmail.h"

#include "app/appconfig.h"
#include "app/platforminfo.h"

#include <QRegularExpression>

namespace SupportMail {

bool isPlainAddress(const QString &address)
{
    // One address, nothing that could add a recipient or a header field.
    static const QRegularExpression plain(
        QStringLiteral(R"(^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$)"));
    return plain.match(address).hasMatch();
}

QString supportAddress(const Preferences &preferences)
{
    const QString configured =
        AppConfig::setting(preferences, AddressSetting, nullptr, QLatin1String(DefaultAddress)).trimmed();
    return isPlainAddress(configured) ? configured : QLatin1String(DefaultAddress);
}

QString body(const QString &appName, const QString &appVersion, const QString &deviceModel,
             const QString &osVersion)
{
    return QStringLiteral("\n\n\n\n\n\n\n\n\n\n\n\n------------------------------------\n\n"
                          "Please don't remove the info below for debug purposes:\n\n") +
           appName + QStringLiteral(" Version: ") + appVersion + QStringLiteral("\nDevice Type: ") +
           deviceModel + QStringLiteral("\nOS Version: ") + osVersion;
}

QString body(const QString &appName)
{
    return body(appName, PlatformInfo::appVersionString(), PlatformInfo::deviceModelIdentifier(),
                PlatformInfo::osVersionString());
}

QUrl mailtoUrl(const QString &recipient, const QString &subject, const QString &body)
{
    QString crlf = body;
    // CRLF is first reduced to LF so that the second replacement cannot double the carriage
    // return: "a\r\nb" becomes "a\nb" and then "a\r\nb" again, not "a\r\r\nb".
    crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // Encoding each part by itself keeps a "&" or "=" in the subject or body from being read as
    // the start of another field: "Q&A" travels as "Q%26A". Only the "@" of the recipient is left
    // as it is.
    const QByteArray encoded = "mailto:" + QUrl::toPercentEncoding(recipient, "@") +
                               "?subject=" + QUrl::toPercentEncoding(subject) +
                               "&body=" + QUrl::toPercentEncoding(crlf);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

} // namespace SupportMail

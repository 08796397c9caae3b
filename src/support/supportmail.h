#pragma once

#include <QString>
#include <QUrl>

// The support mail: one recipient, a subject and a plain-text body whose
// lower half carries device details, handed to the user's mail program as a
// mailto: URL.
class Preferences;

namespace SupportMail {

// The preference that may name another support mailbox.
inline constexpr const char *AddressSetting = "supportEmailAddress";
inline constexpr const char *DefaultAddress = "support@tomely.app";

// The support mailbox: the setting when it holds one plain address, else
// the default.
QString supportAddress(const Preferences &preferences);
bool isPlainAddress(const QString &address);

// Room for the user's own text, then the details for diagnosis.
QString body(const QString &appName, const QString &appVersion, const QString &deviceModel,
             const QString &osVersion);
// The same with the details of this build and system.
QString body(const QString &appName);

// mailto:<recipient>?subject=...&body=... with subject and body
// percent-encoded and line breaks sent as CRLF, as mailto: URLs require.
QUrl mailtoUrl(const QString &recipient, const QString &subject, const QString &body);

} // namespace SupportMail

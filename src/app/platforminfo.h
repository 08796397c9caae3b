#pragma once

#include <QString>
#include <QVariant>

// Facts about the app build and the running system.
namespace PlatformInfo {

// A value of the app information compiled into the binary; an invalid
// QVariant when the key is missing.
QVariant appInfoValue(const QString &key);

// The app's short version string ("1.0.0"); empty when missing or not text.
QString appVersionString();

// The usage-analytics application identifier; empty when missing or not text.
QString analyticsAppID();

// The running system's version as major.minor.patch ("6.1.0"), the patch
// included even when 0.
QString osVersionString();

// The `uname` machine field (for example x86_64), or the value of
// SIMULATOR_MODEL_IDENTIFIER when the environment holds it.
QString deviceModelIdentifier();

// Turns a release text such as "6.1.0-18-amd64" or "12.4" into
// major.minor.patch with missing parts as 0.
QString normalizedVersion(const QString &release);

} // namespace PlatformInfo

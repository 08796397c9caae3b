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

// The operating system and its version as the system names them, then the
// kernel release: "Debian GNU/Linux 12 (kernel 6.1.0-18-amd64)". Read from
// os-release(5); where that file is missing, the kernel's major.minor.patch.
QString osVersionString();

// The description above from the text of an os-release file and a kernel
// release.
QString osDescription(const QString &osRelease, const QString &kernelRelease);

// The `uname` machine field (for example x86_64), or the value of
// SIMULATOR_MODEL_IDENTIFIER when the environment holds it.
QString deviceModelIdentifier();

// Turns a release text such as "6.1.0-18-amd64" or "12.4" into
// major.minor.patch with missing parts as 0.
QString normalizedVersion(const QString &release);

} // namespace PlatformInfo

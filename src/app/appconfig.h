#pragma once

#include <QString>

// Which servers the app talks to. Every server
// address is a setting with a built-in default that an environment variable
// overrides (tests point them at local servers).
class Preferences;

namespace AppConfig {

// The value of environment variable `envName` when set and not empty, else
// the preference `settingKey` when it holds a text, else `fallback`.
QString setting(const Preferences &preferences, const char *settingKey, const char *envName,
                const QString &fallback);

} // namespace AppConfig

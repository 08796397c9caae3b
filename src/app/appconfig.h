#pragma once

#include <QString>

// Where the app keeps its files and which servers it talks to. Every server
// address is a setting with a built-in default that an environment variable
// overrides (tests point them at local servers).
namespace AppConfig {

// TOMELY_DATA_DIR, else the platform's application data folder.
QString dataDirectory();

// The value of environment variable `envName` when set and not empty, else
// the preference `settingKey` when it holds a text, else `fallback`.
QString setting(const char *settingKey, const char *envName, const QString &fallback);

} // namespace AppConfig

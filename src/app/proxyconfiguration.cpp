/*
 * Keeps one process-wide state behind static methods. The first configure() fixes the
 * configuration, and clientIdentifier() reads it to choose between an identifier kept in the
 * preferences and one kept in memory. Before configure() runs, the default configuration already
 * answers.
 */
#include "app/proxyconfiguration.h"

#include "app/preferences.h"

#include <QUuid>

namespace {
struct State
{
    bool configured = false;
    ProxyConfiguration configuration;
    QString processIdentifier;
};

State &state()
{
    static State s;
    return s;
}

const char *const IdentifierKey = "proxyClientIdentifier";
} // namespace

bool ProxyConfiguration::configure(const ProxyConfiguration &configuration)
{
    if (state().configured)
        return false;
    state().configured = true;
    state().configuration = configuration;
    return true;
}

bool ProxyConfiguration::isConfigured()
{
    return state().configured;
}

ProxyConfiguration ProxyConfiguration::current()
{
    return state().configuration;
}

QString ProxyConfiguration::clientIdentifier(Preferences *preferences)
{
    // Without preferences, even a stable configuration falls through to the per-process
    // identifier.
    if (state().configuration.stableClientIdentifier && preferences) {
        Preferences *prefs = preferences;
        QString id = prefs->stringValue(QString::fromLatin1(IdentifierKey));
        // Empty and malformed text both parse to the null UUID, so either is replaced and stored.
        if (QUuid::fromString(id).isNull()) {
            id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            prefs->setValue(QString::fromLatin1(IdentifierKey), id);
        }
        return id;
    }
    if (state().processIdentifier.isEmpty())
        state().processIdentifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return state().processIdentifier;
}

void ProxyConfiguration::resetForTesting()
{
    // This drops the per-process identifier too.
    state() = State();
}

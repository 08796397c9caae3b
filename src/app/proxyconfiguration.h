#pragma once

#include <QString>

class Preferences;

// The process-wide configuration of the chat-model proxy client, made once
// at startup before the first request.
struct ProxyConfiguration
{
    // The client logs each request and its end in "tomely.ai.proxy"; the
    // bodies also go there as debug messages, when asked for here and when
    // the category's debug messages are on.
    bool printRequestBodies = false;
    bool printResponseBodies = false;
    bool stableClientIdentifier = false;

    // Accepted once per process; later calls are ignored and return false.
    static bool configure(const ProxyConfiguration &configuration);
    static bool isConfigured();
    static ProxyConfiguration current();

    // The identifier sent with every proxy request: with a stable identifier a
    // random UUID made once per installation and kept with the preferences,
    // otherwise one made once per process. Never logged.
    static QString clientIdentifier(Preferences *preferences);

    // Forgets the configuration (tests only).
    static void resetForTesting();
};

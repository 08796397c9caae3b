#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>
#include <cstdio>

// The debug log: the app's categories, one per area. Their messages are plain
// lines on standard output, never shown to the user; QT_LOGGING_RULES turns
// areas and levels on and off (for example "tomely.sync.info=false" or
// "tomely.records.debug=true"). Debug messages are off unless a rule turns
// them on. Never pass a secret (keys, passwords, client identifiers) to them.
Q_DECLARE_LOGGING_CATEGORY(lcApp)       // start-up, the app's folders
Q_DECLARE_LOGGING_CATEGORY(lcStore)     // the library store: load, saves, deletes
Q_DECLARE_LOGGING_CATEGORY(lcSync)      // the sync engine
Q_DECLARE_LOGGING_CATEGORY(lcAi)        // answers from the AI service
Q_DECLARE_LOGGING_CATEGORY(lcProxy)     // the AI service's requests ("[Proxy] " lines)
Q_DECLARE_LOGGING_CATEGORY(lcCatalogue) // the ebook catalogue's search
Q_DECLARE_LOGGING_CATEGORY(lcCovers)    // cover pictures
Q_DECLARE_LOGGING_CATEGORY(lcSpeech)    // reading answers aloud
Q_DECLARE_LOGGING_CATEGORY(lcUi)        // the screens and their view models
// Whole records as saved, many lines long: debug only.
Q_DECLARE_LOGGING_CATEGORY(lcRecords)

namespace tomely {

// Secrets that must never reach the log, whatever else does: every message,
// of any category and level, is searched for them, as they are and in the
// forms they take on the wire (JSON \u escapes, percent-encoding, HTML
// character references, base64 alone as in a Basic authorization or inside a
// longer encoded text), and each is replaced by "[redacted]". They stay
// registered for the life of the process. Texts shorter than three characters
// are not searched for.
void registerSecret(const QString &secret);
// A user name and password, also as the Basic authorization carries them.
void registerCredentials(const QString &userName, const QString &password);
// The text with every registered secret replaced.
QString redactSecrets(const QString &text);

// One of the app's own categories ("tomely.*"), whose messages are the plain
// log lines; anything else comes from Qt or a library.
bool isAppCategory(const char *category);

// Installs the process's message handler, once at start: the app's messages
// are written to `out` as plain lines, every other message goes on to the
// handler installed before (Qt's writes to standard error); both with the
// secrets redacted. Returns the handler installed before.
QtMessageHandler installMessageHandler(FILE *out = stdout);

} // namespace tomely

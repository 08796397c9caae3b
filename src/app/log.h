#pragma once

#include <QString>
#include <functional>

namespace tomely {

// The debug log: plain lines on standard output, never shown to the user.
// Never pass a secret (keys, passwords, client identifiers) to it.
void logLine(const QString &line);

// A whole record as saved, many lines long: logged only when debug lines of
// the "tomely.records" category are on (QT_LOGGING_RULES="tomely.records.debug=true").
void logRecord(const QString &dump);
// Secrets that must never reach the log, whatever else does: every line is
// searched for them, as they are and in the forms they take on the wire
// (JSON \u escapes, percent-encoding, base64 as in a Basic authorization),
// and each is replaced by "[redacted]". They stay registered for the life of
// the process. Texts shorter than three characters are not searched for.
void registerSecret(const QString &secret);
// A user name and password, also as the Basic authorization carries them.
void registerCredentials(const QString &userName, const QString &password);
// The text with every registered secret replaced.
QString redactSecrets(const QString &text);

// Tests capture the log by installing a sink; an empty function restores
// standard output. Returns the sink that was installed before.
using LogSink = std::function<void(const QString &)>;
LogSink setLogSink(LogSink sink);

} // namespace tomely

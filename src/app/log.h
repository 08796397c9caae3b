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

// Tests capture the log by installing a sink; an empty function restores
// standard output. Returns the sink that was installed before.
using LogSink = std::function<void(const QString &)>;
LogSink setLogSink(LogSink sink);

} // namespace tomely

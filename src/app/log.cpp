#include "app/log.h"

#include <QLoggingCategory>
#include <cstdio>

namespace tomely {

namespace {
Q_LOGGING_CATEGORY(lcRecords, "tomely.records", QtInfoMsg)

LogSink &currentSink()
{
    static LogSink sink;
    return sink;
}
} // namespace

void logLine(const QString &line)
{
    if (const auto &sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void logRecord(const QString &dump)
{
    if (lcRecords().isDebugEnabled())
        logLine(dump);
}

LogSink setLogSink(LogSink sink)
{
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace tomely

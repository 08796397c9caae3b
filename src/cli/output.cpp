/*
 * Writes bytes to a C stream and keeps the errno of the first failed write to standard output, so
 * that one late call to finish can tell the reason. A failure on standard error shows in the
 * return value of write and is not kept.
 */
#include "cli/output.h"

#include "cli/commandline.h"

#include <cerrno>
#include <cstring>

namespace CliOutput {

namespace {

int failedWrite = 0; // errno of the first failed write to standard output

} // namespace

bool write(std::FILE *to, QByteArrayView bytes, bool flush)
{
    // Cleared first because a successful call may leave an old errno in place; a failure that sets
    // none is kept as EIO.
    errno = 0;
    // (An empty view may have no data at all.)
    const bool written =
        (bytes.isEmpty() || std::fwrite(bytes.data(), 1, size_t(bytes.size()), to) == size_t(bytes.size())) &&
        (!flush || std::fflush(to) == 0);
    if (!written && to == stdout && !failedWrite)
        failedWrite = errno ? errno : EIO;
    return written;
}

void say(const QString &line)
{
    write(stdout, line + QLatin1Char('\n'));
}

int fail(const QString &why)
{
    write(stderr, QStringLiteral("tomely: ") + why + QLatin1Char('\n'));
    return CommandLine::Failed;
}

QString finish()
{
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && !failedWrite)
        failedWrite = errno ? errno : EIO;
    if (!failedWrite)
        return {};
    return QStringLiteral("Standard output couldn’t be written: ") +
           QString::fromLocal8Bit(std::strerror(failedWrite));
}

} // namespace CliOutput

#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstdio>

// Standard output and error of the commands. A write that fails (a full
// disk, a closed pipe) is remembered, so that the command ends with exit
// code 1 and a message instead of reporting success.
namespace CliOutput {

// Writes the bytes; flushes when asked (a streaming answer is seen as it
// comes). False when the write failed.
bool write(std::FILE *to, QByteArrayView bytes, bool flush = true);
inline bool write(std::FILE *to, const QByteArray &bytes, bool flush = true)
{
    return write(to, QByteArrayView(bytes), flush);
}
inline bool write(std::FILE *to, const QString &text, bool flush = true)
{
    return write(to, QByteArrayView(text.toUtf8()), flush);
}

// A line on standard output.
void say(const QString &line);
// "tomely: " and the reason on standard error; returns the exit code 1.
int fail(const QString &why);

// After the command: flushes standard output; the reason when any write to
// it failed, empty otherwise.
QString finish();

} // namespace CliOutput

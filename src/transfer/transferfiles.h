#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class QFile;
class QIODevice;

// The files the library is moved in and out by. Paths are the system's own
// bytes, so a name that is not valid UTF-8 is still found; what is not a
// regular file is named for what it is.
namespace TransferFiles {

// The last part of `path` as text, for messages.
QString shownName(const QByteArray &path);

// Opens a regular file to read (or one of the program's resources, ":/…");
// otherwise why not: it doesn't exist, or it is a folder, a named pipe, a
// device or a socket.
std::optional<QString> openToRead(const QByteArray &path, QFile &file);

// Writes what `write` puts into the device to `path`, returning why it
// failed. A new name, a regular file or a symbolic link to one is replaced in
// one step by a new file (written beside it, then renamed over it: never
// through a link, and never half written); a named pipe, or a link to one, is
// written into; a folder, device or socket (or a link to one) is refused.
// `write` returns false when it failed.
std::optional<QString> writeFile(const QByteArray &path, const std::function<bool(QIODevice &)> &write);

} // namespace TransferFiles

/*
 * Opens files for reading and replaces files in one step, turning each failure into a text that
 * names the file. Both ways in look at the kind of file first and refuse what is not a regular
 * file, except that writing also accepts a named pipe. A write goes to a temporary file in the
 * same folder, which is flushed, synced and then renamed over the old name, so a failure before
 * the rename leaves the old file untouched.
 */
#include "transfer/transferfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TransferFiles {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why a file of this kind is not read or written; nothing for a regular file.
std::optional<QString> refusedKind(mode_t mode, const QString &name)
{
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISDIR(mode))
        return QCoreApplication::translate("TransferFiles", "“%1” is a folder, not a file.").arg(name);
    if (S_ISFIFO(mode))
        return QCoreApplication::translate("TransferFiles", "“%1” is a named pipe, not a file.").arg(name);
    if (S_ISSOCK(mode))
        return QCoreApplication::translate("TransferFiles", "“%1” is a socket, not a file.").arg(name);
    return QCoreApplication::translate("TransferFiles", "“%1” is a device, not a file.").arg(name);
}

// A bare “a.json” gives “.”, “/a.json” gives “/” and “/x/a.json” gives “/x”, so the result is
// never empty.
QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

} // namespace

// Slashes at the end are dropped first, so “/home/books/” shows as “books”; the root stays “/”.
QString shownName(const QByteArray &path)
{
    QByteArray name = path;
    while (name.size() > 1 && name.endsWith('/'))
        name.chop(1);
    const qsizetype slash = name.lastIndexOf('/');
    return QFile::decodeName(slash < 0 || name.size() == 1 ? name : name.mid(slash + 1));
}

std::optional<QString> openToRead(const QByteArray &path, QFile &file)
{
    const QString name = shownName(path);
    // The app's own samples, inside the program.
    if (path.startsWith(":/")) {
        file.setFileName(QString::fromUtf8(path));
        if (file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QCoreApplication::translate("TransferFiles", "The file “%1” doesn’t exist.").arg(name);
    }
    struct stat info = {};
    if (::stat(path.constData(), &info) != 0) {
        // ENOTDIR means that an earlier part of the path is not a folder, so no such file can
        // exist.
        if (errno == ENOENT || errno == ENOTDIR)
            return QCoreApplication::translate("TransferFiles", "The file “%1” doesn’t exist.").arg(name);
        return QCoreApplication::translate("TransferFiles", "The file “%1” couldn’t be opened: %2")
            .arg(name, systemError(errno));
    }
    if (auto refused = refusedKind(info.st_mode, name))
        return refused;
    // Not blocking: should the name have become a pipe meanwhile, opening it
    // does not wait for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return QCoreApplication::translate("TransferFiles", "The file “%1” couldn’t be opened: %2")
            .arg(name, systemError(errno));
    // Asks again on the open descriptor, since the name may have come to mean something else after
    // stat(). If fstat() itself fails, `info` still describes a regular file, refusedKind() gives
    // nothing and the general text is used.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refusedKind(info.st_mode, name)
            .value_or(
                QCoreApplication::translate("TransferFiles", "The file “%1” couldn’t be opened.").arg(name));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success `file` owns the descriptor and closes it; on failure it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QCoreApplication::translate("TransferFiles", "The file “%1” couldn’t be opened: %2")
            .arg(name, file.errorString());
    }
    return std::nullopt;
}

std::optional<QString> writeFile(const QByteArray &path, const std::function<bool(QIODevice &)> &write)
{
    const QString name = shownName(path);
    struct stat info = {};
    bool exists = ::lstat(path.constData(), &info) == 0;
    if (!exists && errno != ENOENT)
        return QCoreApplication::translate("TransferFiles", "“%1” couldn’t be written: %2")
            .arg(name, systemError(errno));
    // A link is replaced, unless it leads to a pipe (as /dev/stdout may) or
    // to what is refused anyway (a device, a folder).
    struct stat target = {};
    // lstat() describes the link itself, so its target needs a stat() of its own. A link that
    // leads nowhere fails that stat(), is neither pipe nor refused, and gets replaced below.
    const bool fifo =
        S_ISFIFO(info.st_mode) || (exists && S_ISLNK(info.st_mode) &&
                                   ::stat(path.constData(), &target) == 0 && S_ISFIFO(target.st_mode));
    if (exists && S_ISLNK(info.st_mode) && ::stat(path.constData(), &target) == 0 &&
        !S_ISREG(target.st_mode) && !S_ISFIFO(target.st_mode))
        return refusedKind(target.st_mode, name);
    if (exists && fifo) {
        // Without O_NONBLOCK this waits until a reader has opened the pipe.
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        QFile pipe;
        if (fd < 0 || !pipe.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            return QCoreApplication::translate("TransferFiles", "“%1” couldn’t be written: %2")
                .arg(name, systemError(error));
        }
        if (!write(pipe) || !pipe.flush())
            return QCoreApplication::translate("TransferFiles", "“%1” couldn’t be written: %2")
                .arg(name, pipe.errorString());
        return std::nullopt;
    }
    if (exists && !S_ISLNK(info.st_mode)) {
        if (auto refused = refusedKind(info.st_mode, name))
            return refused;
    }

    // A new file beside the old name, renamed over it once complete.
    const QByteArray folder = folderOf(path);
    // The same folder keeps the rename within one file system, where it replaces the name in one
    // step. mkstemp() fills in the X's in place, so `temporary` then holds the real name.
    QByteArray temporary = folder + "/.tomely-" + QByteArray::number(::getpid()) + "-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return QCoreApplication::translate("TransferFiles", "“%1” couldn’t be written: %2")
            .arg(name, systemError(errno));
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // mkstemp() makes the file private to its owner, so the mode is set by hand. A replaced
    // regular file passes on its permission bits; otherwise the umask applies, and 022 turns 0666
    // into 0644. The umask can be read only by setting it, hence the second call that puts it
    // back.
    mode_t mode = 0;
    if (exists && S_ISREG(info.st_mode)) {
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(temporary.constData());
        return QCoreApplication::translate("TransferFiles", "“%1” couldn’t be written: %2")
            .arg(name, file.errorString());
    }
    // The order matters: flush() empties Qt's buffer into the file, and fsync() then brings it to
    // disk before the rename can make it visible.
    const bool written = write(file) && file.flush() && ::fsync(fd) == 0;
    // Taken before close() and unlink(), which may change both errors.
    const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : systemError(errno);
    file.close();
    if (!written) {
        ::unlink(temporary.constData());
        return QCoreApplication::translate("TransferFiles", "“%1” couldn’t be written: %2").arg(name, reason);
    }
    if (::rename(temporary.constData(), path.constData()) != 0) {
        // Saved because unlink() may overwrite errno.
        const int error = errno;
        ::unlink(temporary.constData());
        return QCoreApplication::translate("TransferFiles", "“%1” couldn’t be written: %2")
            .arg(name, systemError(error));
    }
    return std::nullopt;
}

} // namespace TransferFiles

/*
 * Stores each cover as one file named by a hash of its address and checks every path with lstat
 * before touching it. read() checks once more on the opened descriptor, and data() wraps its
 * result for callers that need a device. store() writes, adds to a running byte count and calls
 * trim() when that count is unknown or past the limit; trim() then recounts the folder and deletes
 * the oldest files. The count has no lock, so calls to store() must not overlap.
 */
#include "app/coverdiskcache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QLatin1String Suffix(".cover");

bool lstatPath(const QString &path, struct stat &st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}
} // namespace

CoverDiskCache::CoverDiskCache(const QString &directory, qint64 maxBytes, qint64 maxEntryBytes)
    : m_directory(directory)
    , m_maxBytes(maxBytes)
    , m_maxEntryBytes(maxEntryBytes)
{
}

// Addresses that differ only in fragment or user info share an entry, while a different query
// makes another one. The hash in hex is 64 plain characters, so an address of any length or
// content gives a valid name directly in the folder.
QString CoverDiskCache::pathFor(const QUrl &url) const
{
    const QByteArray name =
        QCryptographicHash::hash(url.adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo).toEncoded(),
                                 QCryptographicHash::Sha256)
            .toHex();
    return m_directory + QLatin1Char('/') + QString::fromLatin1(name) + Suffix;
}

bool CoverDiskCache::folderUsable(bool create) const
{
    struct stat st;
    if (lstatPath(m_directory, st))
        return S_ISDIR(st.st_mode); // a link to a folder elsewhere is not ours
    // errno still belongs to the lstat() above, so no call may come between. Only a missing folder
    // is created; other failures, such as a refused permission, make the cache unusable for this
    // call.
    return create && errno == ENOENT && QDir().mkpath(m_directory);
}

std::optional<QByteArray> CoverDiskCache::read(const QUrl &url)
{
    if (!folderUsable(false))
        return std::nullopt;
    const QString path = pathFor(url);
    const QByteArray localPath = QFile::encodeName(path);
    struct stat st;
    if (!lstatPath(path, st))
        return std::nullopt;
    // Unlinking takes away a link itself, not its target, and frees the name for the next store().
    // A directory is left alone and simply counts as no entry.
    if (!S_ISREG(st.st_mode) || st.st_size > m_maxEntryBytes) {
        if (!S_ISDIR(st.st_mode))
            ::unlink(localPath.constData());
        return std::nullopt;
    }
    // Opened without following a link or waiting on a FIFO, in case the entry
    // was swapped since the look above; what was opened is checked again.
    const int fd = ::open(localPath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    struct stat opened;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size <= m_maxEntryBytes) {
        bytes.resize(qsizetype(opened.st_size));
        qsizetype done = 0;
        // read() may return less than asked for. An interrupted call is repeated; an error or an
        // early end stops the loop, and the buffer is cut to what arrived.
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        bytes.truncate(done);
    }
    ::close(fd);
    // An empty file counts as no entry, in line with contains() and with store(), which refuses
    // empty data.
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

QIODevice *CoverDiskCache::data(const QUrl &url)
{
    std::optional<QByteArray> bytes = read(url);
    if (!bytes)
        return nullptr;
    auto *buffer = new QBuffer();
    buffer->setData(*bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

bool CoverDiskCache::contains(const QUrl &url) const
{
    struct stat st;
    return folderUsable(false) && lstatPath(pathFor(url), st) && S_ISREG(st.st_mode) && st.st_size > 0;
}

void CoverDiskCache::store(const QUrl &url, const QByteArray &data)
{
    if (data.isEmpty() || data.size() > m_maxEntryBytes || !folderUsable(true))
        return;
    const QString path = pathFor(url);
    struct stat st;
    if (lstatPath(path, st) && S_ISDIR(st.st_mode))
        return;
    // Written beside it and renamed into place: a link or FIFO in the entry's
    // place is replaced, not written through.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return;
    // Overwriting adds the new size without taking off the old one, and remove() subtracts
    // nothing, so the count can run high. That only brings trim() on early, and trim() sets the
    // true total.
    if (m_storedBytes >= 0)
        m_storedBytes += data.size();
    if (m_storedBytes < 0 || m_storedBytes > m_maxBytes)
        trim();
}

void CoverDiskCache::remove(const QUrl &url)
{
    const QString path = pathFor(url);
    struct stat st;
    if (lstatPath(path, st) && !S_ISDIR(st.st_mode))
        ::unlink(QFile::encodeName(path).constData());
}

void CoverDiskCache::trim()
{
    struct Entry
    {
        QString path;
        qint64 size;
        qint64 written;
    };
    QList<Entry> entries;
    qint64 total = 0;
    const QDir dir(m_directory);
    // System also lists broken links, FIFOs and sockets, which the loop unlinks. Every regular
    // file counts towards the total, whatever its suffix.
    const QStringList names = dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = m_directory + QLatin1Char('/') + name;
        struct stat st;
        if (!lstatPath(path, st) || S_ISDIR(st.st_mode))
            continue;
        if (!S_ISREG(st.st_mode)) {
            ::unlink(QFile::encodeName(path).constData());
            continue;
        }
        entries.append({path, qint64(st.st_size), qint64(st.st_mtime)});
        total += st.st_size;
    }
    if (total > m_maxBytes) {
        std::sort(entries.begin(), entries.end(),
                  [](const Entry &a, const Entry &b) { return a.written < b.written; });
        // Going down to nine tenths leaves room, so that the next store() does not trim again at
        // once: a limit of 1000 bytes trims to 900. A file that cannot be removed stays in the
        // total.
        const qint64 target = m_maxBytes / 10 * 9;
        for (const Entry &entry : std::as_const(entries)) {
            if (total <= target)
                break;
            if (QFile::remove(entry.path))
                total -= entry.size;
        }
    }
    m_storedBytes = total;
}

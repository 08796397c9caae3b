#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

class QIODevice;

// Encoded cover images on disk: one file per address, directly in one folder,
// the least recently written dropped beyond a size limit. Only regular files
// of that folder are ever opened: a link, FIFO, device or socket found in an
// entry's place is removed, never followed or read, and a folder that is a
// link is not used at all.
class CoverDiskCache
{
public:
    CoverDiskCache(const QString &directory, qint64 maxBytes, qint64 maxEntryBytes);

    QString directory() const { return m_directory; }

    // The stored bytes of `url`; nothing when there are none (or they could
    // not be read, or were larger than an entry may be).
    std::optional<QByteArray> read(const QUrl &url);
    // The same as a device the caller owns; null when there is nothing.
    QIODevice *data(const QUrl &url);
    bool contains(const QUrl &url) const;
    void store(const QUrl &url, const QByteArray &data);
    void remove(const QUrl &url);

    // The file of an entry (tests plant things there).
    QString pathFor(const QUrl &url) const;

private:
    bool folderUsable(bool create) const;
    void trim();

    QString m_directory;
    qint64 m_maxBytes;
    qint64 m_maxEntryBytes;
    qint64 m_storedBytes = -1; // unknown until the folder was looked at
};

/*
 * Gives the program one entry to the index of attached copies and emits `changed` after each
 * successful write, so that listeners can read the state again. Reads and the two setters go
 * through index(), which opens the file on demand. Attaching is different: a CopyJob gets the
 * paths, not the index object held here.
 */
#include "copy/owncopies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

OwnCopies::OwnCopies(QString indexPath, QString copiesArea, QObject *parent)
    : QObject(parent)
    , m_index(std::move(indexPath))
    , m_copiesArea(std::move(copiesArea))
{
}

OwnCopies::~OwnCopies() = default;

QString OwnCopies::indexPathIn(const QString &dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("Copies.sqlite"));
}

QString OwnCopies::copiesAreaIn(const QString &dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("Copies"));
}

CopyIndex &OwnCopies::index()
{
    // Opened when first needed: a library without copies never makes the file.
    if (QFileInfo::exists(m_index.path()))
        m_index.open();
    return m_index;
}

std::unique_ptr<CopyJob> OwnCopies::attach(const QString &book, const QString &file, bool reference)
{
    // A first attach may find no index file yet, so its folder is made before the job can need it.
    QDir().mkpath(QFileInfo(m_index.path()).absolutePath());
    auto job =
        std::make_unique<CopyJob>(CopyJob::Request{book, file, m_index.path(), m_copiesArea, reference});
    connect(job.get(), &CopyJob::finished, this, [this, book](bool attached) {
        if (attached)
            Q_EMIT changed(book);
    });
    return job;
}

bool OwnCopies::detach(const QString &book)
{
    // Read before the removal for two reasons: the copy's path comes from this entry, and info()
    // goes through index(), which opens the index that m_index.remove() then uses directly.
    const std::optional<CopyInfo> copy = info(book);
    if (!copy || !m_index.remove(book))
        return false;
    // The closing slash keeps sibling folders out: with the area /data/Copies/, a file in
    // /data/Copies-old/ does not match and stays on disk.
    const QString area = QFileInfo(m_copiesArea).absoluteFilePath() + u'/';
    if (QFileInfo(copy->file).absoluteFilePath().startsWith(area))
        QFile::remove(copy->file);
    Q_EMIT changed(book);
    return true;
}

std::optional<CopyInfo> OwnCopies::info(const QString &book)
{
    return index().info(book);
}

bool OwnCopies::setGrounding(const QString &book, bool on)
{
    const bool done = index().setGrounding(book, on);
    if (done)
        Q_EMIT changed(book);
    return done;
}

bool OwnCopies::setReadUpTo(const QString &book, int chapter)
{
    const bool done = index().setReadUpTo(book, chapter);
    if (done)
        Q_EMIT changed(book);
    return done;
}

QList<CheckedQuote> OwnCopies::check(const QString &book, const QString &answer)
{
    return QuoteCheck::check(index(), book, answer);
}

QString OwnCopies::addition(const QString &book, GroundingKind kind, const QString &question)
{
    return Grounding::addition(index(), book, kind, question);
}

QList<FoundPassage> OwnCopies::around(const QString &book, int position, int before, int after)
{
    return index().around(book, position, before, after);
}

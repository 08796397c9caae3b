/*
 * Runs one attach on a worker thread: reads the source, indexes its text and, unless it is only
 * referenced, keeps a copy of the file. What run reports goes back as queued calls to the thread
 * the job lives in. One shared flag cancels both the reading and the indexing, and is looked at
 * again to choose the ending. The file waits under a .part name until the index has committed.
 */
#include "copy/copyjob.h"

#include "copy/copyindex.h"
#include "copy/copyreader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>

CopyJob::CopyJob(Request request, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
{
}

CopyJob::~CopyJob()
{
    // The reading stops at its next check; the thread is waited for so it
    // never outlives what it reports to.
    cancel();
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

bool CopyJob::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

void CopyJob::cancel()
{
    m_cancelled->store(true);
}

QString CopyJob::copyPath(const QString &copiesArea, const QString &book, const QString &source)
{
    // Only the book's own letters and digits name the file: the identifier
    // never reaches outside the copies area.
    QString name = book;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    const QString suffix = QFileInfo(source).suffix().toLower();
    const bool known =
        suffix == QLatin1String("epub") || suffix == QLatin1String("pdf") || suffix == QLatin1String("txt");
    // Book "a:b" from "Story.EPUB" is kept as a_b.epub; an ending other than these three becomes
    // .copy.
    return QDir(copiesArea).filePath(name + u'.' + (known ? suffix : QStringLiteral("copy")));
}

void CopyJob::start()
{
    // A job runs once: the thread stays set after it ends, so a second start does nothing.
    if (m_thread)
        return;
    m_thread = QThread::create([this] { run(); });
    m_thread->start();
}

void CopyJob::run()
{
    const Request request = m_request;
    const auto cancelled = m_cancelled;
    const auto report = [this](double share) {
        // This is called on the worker thread; the queued call has the signal emitted where the
        // job lives.
        QMetaObject::invokeMethod(
            this, [this, share] { Q_EMIT progressed(share); }, Qt::QueuedConnection);
    };
    const auto end = [this](bool attached, bool wasCancelled, const QString &reason) {
        QMetaObject::invokeMethod(
            this, [this, attached, wasCancelled, reason] { Q_EMIT finished(attached, wasCancelled, reason); },
            Qt::QueuedConnection);
    };

    report(0.0);
    const CopyReadResult read = CopyReader::read(request.source, cancelled.get());
    // Asked before the refusal, because a cancelled read also comes back as one, with an empty
    // reason.
    if (cancelled->load())
        return end(false, true, {});
    if (const auto *refusal = std::get_if<CopyRefusal>(&read))
        return end(false, false, refusal->reason);
    const CopyText &text = std::get<CopyText>(read);
    report(0.3);

    QString kept = QFileInfo(request.source).absoluteFilePath();
    QString part;
    if (!request.reference) {
        kept = copyPath(request.copiesArea, request.book, request.source);
        part = kept + QStringLiteral(".part");
        // QFile::copy doesn't overwrite, so a part left by an interrupted attach would make it
        // fail.
        QFile::remove(part);
        if (!QDir().mkpath(request.copiesArea) || !QFile::copy(request.source, part))
            return end(false, false, QStringLiteral("The copy couldn’t be saved in the data folder."));
    }
    CopyIndex index(request.indexPath);
    CopyInfo info;
    info.format = text.format;
    info.file = kept;
    info.originalName = QFileInfo(request.source).fileName();
    // Reading counts for the first 0.3 and indexing for the rest: half indexed is reported as
    // 0.65.
    const bool stored = index.store(request.book, info, text, cancelled.get(),
                                    [&](double share) { report(0.3 + 0.7 * share); });
    if (!stored) {
        if (!part.isEmpty())
            QFile::remove(part);
        if (cancelled->load())
            return end(false, true, {});
        return end(false, false, QStringLiteral("The copy couldn’t be indexed: %1").arg(index.error()));
    }
    if (!part.isEmpty()) {
        // Copies of the same book under another name go.
        const QString stem = QFileInfo(kept).completeBaseName();
        // The old files go before the renaming, since QFile::rename doesn't replace an existing
        // one. The new part matches the pattern as well and has to be spared.
        for (const QFileInfo &other : QDir(request.copiesArea).entryInfoList({stem + QStringLiteral(".*")}))
            if (other.absoluteFilePath() != QFileInfo(part).absoluteFilePath())
                QFile::remove(other.absoluteFilePath());
        if (!QFile::rename(part, kept))
            return end(false, false, QStringLiteral("The copy couldn’t be saved in the data folder."));
    }
    end(true, false, {});
}

/*
 * Keeps a snapshot of one book's copy and of the checked quotations of one answer, for properties
 * to read. Setters on the copy do not touch the snapshot: they write through OwnCopies, whose
 * `changed` signal leads back to reload(). reload() ends in recheck(), since the quotation marks
 * depend on both the copy and the answer. At most one attach job is held at a time, from attach()
 * until its `finished` signal arrives.
 */
#include "copy/owncopyvm.h"

#include "copy/owncopies.h"

#include <QFileInfo>
#include <algorithm>

OwnCopyVM::OwnCopyVM(QObject *parent)
    : QObject(parent)
{
}

OwnCopyVM::OwnCopyVM(const Services &services, QObject *parent)
    : QObject(parent)
{
    // Named with its class because virtual calls in a constructor do not reach further derived
    // classes anyway.
    OwnCopyVM::useServices(&services);
}

OwnCopyVM::~OwnCopyVM() = default;

void OwnCopyVM::useServices(const Services *services)
{
    m_copies = services ? services->get<OwnCopies>() : nullptr;
    if (!m_copies)
        return;
    // The signal comes for whichever book changed, so others than the one shown are ignored.
    connect(m_copies, &OwnCopies::changed, this, [this](const QString &book) {
        if (book == m_bookID)
            reload();
    });
    reload();
}

void OwnCopyVM::setBookID(const QString &id)
{
    if (id == m_bookID)
        return;
    // The running job was started for the old book, so it is cancelled before the id changes.
    cancelAttach();
    m_bookID = id;
    Q_EMIT bookIDChanged();
    reload();
}

void OwnCopyVM::setAnswer(const QString &answer)
{
    if (answer == m_answer)
        return;
    m_answer = answer;
    Q_EMIT answerChanged();
    recheck();
}

// Without services, a book id or an attached copy, every field falls back to its empty value, so
// nothing of the previous book remains. The fields are all set before copyChanged goes out,
// because one signal serves them all.
void OwnCopyVM::reload()
{
    const std::optional<CopyInfo> info =
        m_copies && !m_bookID.isEmpty() ? m_copies->info(m_bookID) : std::optional<CopyInfo>();
    m_attached = info.has_value();
    m_fileName = info ? info->originalName : QString();
    m_chapterTitles = info ? info->chapterTitles : QStringList();
    m_grounding = info && info->grounding;
    m_readUpTo = info ? info->readUpTo : 0;
    Q_EMIT copyChanged();
    recheck();
}

void OwnCopyVM::recheck()
{
    QVariantList quotations;
    int found = 0;
    if (m_attached && !m_answer.isEmpty()) {
        for (const CheckedQuote &quote : m_copies->check(m_bookID, m_answer)) {
            found += quote.found ? 1 : 0;
            const QString mark = quote.found ? tr("In your copy · Chapter %1").arg(quote.chapter)
                                             : tr("Not found in your copy");
            quotations.append(QVariantMap{{QStringLiteral("quote"), quote.quotation.text},
                                          {QStringLiteral("found"), quote.found},
                                          {QStringLiteral("chapter"), quote.chapter},
                                          {QStringLiteral("chapterTitle"), quote.chapterTitle},
                                          {QStringLiteral("position"), quote.position},
                                          {QStringLiteral("mark"), mark}});
        }
    }
    // The list and its count change together before the signal, as summary() combines the two.
    m_quotations = quotations;
    m_found = found;
    Q_EMIT quotationsChanged();
}

QString OwnCopyVM::summary() const
{
    if (m_quotations.isEmpty())
        return {};
    return tr("%1 of %2 quotations found in your copy").arg(m_found).arg(m_quotations.size());
}

void OwnCopyVM::setGrounding(bool on)
{
    // m_grounding is left alone here; it follows through `changed` and reload() once the index has
    // taken the value. If the write fails, the old value stays.
    if (m_copies && m_attached && on != m_grounding)
        m_copies->setGrounding(m_bookID, on);
}

void OwnCopyVM::setReadUpTo(int chapter)
{
    // 0 means no chapter chosen and the last chapter is the upper limit: with 12 chapters, 15 is
    // stored as 12 and -1 as 0.
    if (m_copies && m_attached && chapter != m_readUpTo)
        m_copies->setReadUpTo(m_bookID, std::clamp(chapter, 0, int(m_chapterTitles.size())));
}

QString OwnCopyVM::readUpToChip() const
{
    return m_readUpTo > 0 ? tr("Read up to %1").arg(chapterLabel(m_readUpTo)) : QString();
}

QStringList OwnCopyVM::chapterChoices() const
{
    // The first entry takes index 0, so an entry's index equals its readUpTo value: index 3 is
    // chapter 3.
    QStringList choices{tr("The End")};
    for (int chapter = 1; chapter <= m_chapterTitles.size(); ++chapter)
        choices.append(chapterLabel(chapter));
    return choices;
}

QString OwnCopyVM::chapterLabel(int chapter) const
{
    // Chapters count from 1 and the list from 0. value() gives an empty string outside the list,
    // so such a chapter gets its bare number. For chapter 3, "The Storm" becomes "Chapter 3: The
    // Storm", while "Chapter 3: The Storm" stays as it is, whether it matches the translated or
    // the English prefix.
    const QString title = m_chapterTitles.value(chapter - 1);
    const QString number = tr("Chapter %1").arg(chapter);
    // Titles that already say "Chapter 3" are not doubled.
    if (title.isEmpty() || title.startsWith(number, Qt::CaseInsensitive) ||
        title.startsWith(QStringLiteral("Chapter %1").arg(chapter), Qt::CaseInsensitive))
        return title.isEmpty() ? number : title;
    return number + QStringLiteral(": ") + title;
}

bool OwnCopyVM::isAttaching() const
{
    return m_job != nullptr;
}

void OwnCopyVM::setFailure(const QString &failure)
{
    if (failure == m_failure)
        return;
    m_failure = failure;
    Q_EMIT failureChanged();
}

void OwnCopyVM::attach(const QUrl &file)
{
    if (!m_copies || m_bookID.isEmpty() || m_job)
        return;
    // A plain path has no file scheme, so it is not a local file URL and is taken as its text.
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    setFailure(QString());
    m_progress = 0;
    Q_EMIT progressChanged();
    m_job = m_copies->attach(m_bookID, path);
    // Both connections are made before start(), so no signal of the job can be missed.
    connect(m_job.get(), &CopyJob::progressed, this, [this](double share) {
        m_progress = share;
        Q_EMIT progressChanged();
    });
    connect(m_job.get(), &CopyJob::finished, this, [this](bool, bool, const QString &reason) {
        // A cancellation is never shown.
        setFailure(reason);
        // This runs inside the job's own signal, so the job must not be deleted on the spot.
        // release() empties m_job at once, which makes isAttaching() false before attachingChanged
        // is emitted.
        m_job.release()->deleteLater();
        Q_EMIT attachingChanged();
    });
    m_job->start();
    Q_EMIT attachingChanged();
}

void OwnCopyVM::cancelAttach()
{
    // Only asks the job to stop. m_job stays set until `finished` arrives, and attach() does
    // nothing until then.
    if (m_job)
        m_job->cancel();
}

void OwnCopyVM::detach()
{
    if (m_copies && m_attached)
        m_copies->detach(m_bookID);
}

QVariantList OwnCopyVM::passage(int position) const
{
    QVariantList out;
    // A quotation that was not found carries position -1 and so has no passage to show.
    if (!m_copies || position < 0)
        return out;
    const QList<FoundPassage> around = m_copies->around(m_bookID, position, 2, 2);
    // The wanted passage decides the chapter; if it is not among the results, the loop below adds
    // nothing.
    const auto current = std::find_if(around.cbegin(), around.cend(),
                                      [position](const FoundPassage &p) { return p.position == position; });
    for (const FoundPassage &p : around) {
        // The text around it within its own chapter.
        if (current == around.cend() || p.chapter != current->chapter)
            continue;
        out.append(QVariantMap{{QStringLiteral("text"), p.text},
                               {QStringLiteral("chapter"), p.chapter + 1},
                               {QStringLiteral("chapterTitle"), p.chapterTitle},
                               {QStringLiteral("current"), p.position == position}});
    }
    return out;
}

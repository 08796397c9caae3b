/*
 * Adapts the catalogue's search tasks to the callback form an import uses, and collects the titles
 * of the answers stored on a book. The look-up keeps only the manager's pointer, so the manager
 * must outlive every look-up made from it.
 */
#include "root/transfercatalogue.h"

#include "assistant/booktool.h"
#include "search/itunessearchmanager.h"

#include <QCoreApplication>

CatalogueLookup catalogueLookupOf(iTunesSearchManager *catalogue)
{
    return [catalogue](const QString &term, std::function<void(CatalogueAnswer)> answer) {
        iTunesSearchTask *task = catalogue->search(term, 10, QCoreApplication::instance());
        // Connecting after search() has returned misses nothing, because even an unusable address
        // is reported through the event loop.
        QObject::connect(task, &iTunesSearchTask::finished, task, [task, answer = std::move(answer)] {
            // This slot runs inside the task's own signal and still reads its error and response,
            // so the deletion has to wait.
            task->deleteLater();
            if (const auto &error = task->error()) {
                answer(error->httpStatus == 429 ? CatalogueAnswer::rateLimited()
                                                : CatalogueAnswer::failed(error->logText()));
                return;
            }
            CatalogueAnswer reply;
            for (const ISResult &r : task->response().results) {
                reply.results.append({r.trackID.value_or(0), r.trackName.value_or(QString()),
                                      r.artistName.value_or(QString()), r.artworkUrl100.value_or(QString()),
                                      r.releaseDate.value_or(QString()), r.trackViewURL.value_or(QString())});
            }
            answer(reply);
        });
    };
}

QHash<TMBook::Attribute, QString> answerTitles()
{
    // Inserting replaces, so a tool whose attribute is About or Synopsis puts its own title over
    // the fixed one.
    QHash<TMBook::Attribute, QString> titles;
    titles.insert(TMBook::About, QCoreApplication::translate("MarkdownExport", "About"));
    titles.insert(TMBook::Synopsis, QCoreApplication::translate("MarkdownExport", "Synopsis"));
    for (const BookToolType type : allBookToolTypes()) {
        if (const auto attribute = storedAttribute(type))
            titles.insert(*attribute, BookTool::shared(type).title);
    }
    return titles;
}

TransferSupport makeTransferSupport(iTunesSearchManager *catalogue)
{
    return {catalogueLookupOf(catalogue), answerTitles()};
}

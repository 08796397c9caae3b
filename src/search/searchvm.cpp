/*
 * Drives the search screen from typed text to changes in the library. An edit restarts a
 * single-shot timer; when it runs out, runSearch() starts a catalogue task, and searchFinished()
 * turns its outcome into results, a nothing-found state or an error message. m_task points to the
 * one search whose outcome may still reach the screen, so replacing a search means clearing that
 * pointer. A tapped row goes through addBook(), which saves a new book or raises the removal alert
 * for one already held. start() must have run before searching or saving, since both use the
 * services it checks.
 */
#include "search/searchvm.h"

#include "app/analytics.h"
#include "app/haptics.h"
#include "app/log.h"
#include "app/preferences.h"
#include "app/services.h"
#include "search/descriptiontext.h"
#include "search/itunessearchmanager.h"
#include "store/bookactions.h"
#include "store/bookfetchmodel.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/tmbook.h"

#include <QJSValue>
#include <QJsonObject>

// The delegated constructor does the timer and signal wiring, leaving just the service lookup,
// which a model made without services gets later through useServices().
SearchVM::SearchVM(const Services &services, QObject *parent)
    : SearchVM(parent)
{
    m_uses = Uses(&services);
    start();
}

SearchVM::SearchVM(QObject *parent)
    : QObject(parent)
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(DebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &SearchVM::runSearch);
    // contentState() is computed from the loading flag, the nothing-found flag and the row count,
    // so a change in one of these three has to be passed on as a change of state.
    connect(this, &SearchVM::isLoadingChanged, this, &SearchVM::contentStateChanged);
    connect(this, &SearchVM::nothingFoundChanged, this, &SearchVM::contentStateChanged);
    connect(&m_books, &SearchResultsModel::countChanged, this, &SearchVM::contentStateChanged);
}

SearchVM::Uses::Uses(const Services *services)
    : store(Services::lookup<PersistenceController>(services))
    , analytics(Services::lookup<AnalyticsClient>(services))
    , catalogue(Services::lookup<iTunesSearchManager>(services))
    , preferences(Services::lookup<Preferences>(services))
    , haptics(Services::lookup<Haptics>(services))
{
}

void SearchVM::useServices(const Services *services)
{
    m_uses = Uses(services);
    start();
}

void SearchVM::start()
{
    // A wiring fault of the app, not a state the screen could show.
    if (!m_uses.store || !m_uses.analytics || !m_uses.catalogue || !m_uses.preferences)
        qFatal("The search model was made without a store, catalogue client, analytics or preferences.");
    // The store is certain to exist here, as qFatal() ends the program.
    m_viewContext = m_uses.store->viewContext();
}

// Deleting the task here, not through the QObject parent, makes it go while the model's members
// still exist. Between searches m_task is null and the delete does nothing.
SearchVM::~SearchVM()
{
    // An unfinished request goes quietly with its task.
    delete m_task;
}

void SearchVM::setSearchText(const QString &text)
{
    // Stores the text without searching; editSearchText() is the path that also schedules a
    // request.
    if (m_searchText == text)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
}

void SearchVM::editSearchText(const QString &text)
{
    setSearchText(text);
    if (text.isEmpty()) {
        setNothingFound(false);
        m_books.setResults({});
    }
    // Called even when the text is unchanged, so repeating the same term restarts the pause and
    // searches again.
    scheduleSearch();
}

bool SearchVM::applyStartTerm(const QVariant &term)
{
    if (term.typeId() != QMetaType::QString)
        return false;
    const QString text = term.toString();
    // Trimming serves the test alone: " dune " reaches the field with its spaces, while "   " is
    // refused.
    if (text.trimmed().isEmpty())
        return false;
    editSearchText(text);
    return true;
}

SearchVM::ContentState SearchVM::contentState() const
{
    // Has to come first, because rows of the previous search stay in the model while a new one
    // runs.
    if (m_isLoading)
        return ContentState::Loading;
    if (m_books.count() > 0)
        return ContentState::Results;
    if (m_nothingFound)
        return ContentState::NothingFound;
    return ContentState::Prompt;
}

QString SearchVM::deleteAlertTitle() const
{
    return BookActions::removalTitle(m_activeBook);
}

void SearchVM::scheduleSearch()
{
    cancelPendingSearch();
    // A cancelled search leaves the loading flag as it was, so with no new search to follow it
    // must be cleared here.
    if (m_searchText.isEmpty()) {
        m_books.setResults({});
        setIsLoading(false);
        return;
    }
    m_debounce.start();
}

void SearchVM::cancelPendingSearch()
{
    // During the wait nothing has happened yet: stopping the timer is all.
    m_debounce.stop();
    // The pointer is cleared before cancel(), so if finished() is emitted during that call,
    // searchFinished() already sees a task that is no longer current. The local copy keeps the
    // task reachable.
    if (iTunesSearchTask *task = m_task) {
        m_task = nullptr;
        task->cancel();
    }
}

void SearchVM::runSearch()
{
    setNothingFound(false);
    setIsLoading(true);
    iTunesSearchTask *task = m_uses.catalogue->search(m_searchText, ResultLimit, this);
    m_task = task;
    // Connected after search() returns, so the task must not emit finished() before then; the
    // outcome would be missed and the loading flag would stay set.
    connect(task, &iTunesSearchTask::finished, this, [this, task] { searchFinished(task); });
}

void SearchVM::searchFinished(iTunesSearchTask *task)
{
    // The task is still emitting its signal, so it cannot be deleted on the spot; deferring also
    // keeps its error and response readable below.
    task->deleteLater();
    // An older task that finishes late must not clear the pointer to its successor.
    const bool current = m_task == task;
    if (current)
        m_task = nullptr;

    const std::optional<TMError> &error = task->error();
    if (error && error->isCancellation()) {
        // A newer search replaced this one; it sets the state when it runs.
        qCInfo(lcCatalogue, "%s",
               qUtf8Printable(QStringLiteral("Request was cancelled by the user: ") +
                              error->localizedDescription()));
        return;
    }
    // Only the current search may change what the screen shows.
    if (!current)
        return;
    if (!error) {
        qCInfo(lcCatalogue, "Searching");
        setIsLoading(false);
        const QList<ISResult> &results = task->response().results;
        if (!results.isEmpty()) {
            m_books.setResults(results);
            Haptics::notify(m_uses.haptics, Haptics::Notification::Success);
        } else {
            setNothingFound(true);
            Haptics::notify(m_uses.haptics, Haptics::Notification::Error);
        }
        return;
    }
    qCWarning(lcCatalogue, "%s", qUtf8Printable(error->logText()));
    // Set before the failure flag, so a handler of fetchFailedChanged() reads the message of this
    // failure.
    setErrorMessage(error->localizedDescription());
    setIsLoading(false);
    setFetchFailed(true);
    Haptics::notify(m_uses.haptics, Haptics::Notification::Error);
}

void SearchVM::selectResult(int row)
{
    if (row < 0 || row >= m_books.count() || !m_library)
        return;
    // A copy, not a reference, so the result outlives a change of the row list while the book is
    // being added.
    const ISResult result = m_books.results().at(row);
    selectResult(result, &m_library->books());
}

void SearchVM::selectResult(const ISResult &result, const QList<TMBook *> *library)
{
    if (!library)
        return;
    addBook(result, *library);
    Haptics::selection(m_uses.haptics);
}

void SearchVM::toggleExpanded(int row)
{
    if (row < 0 || row >= m_books.count())
        return;
    const ISResult &result = m_books.results().at(row);
    // Compares identity, not full content, so the row collapses even if other fields differ from
    // the stored result. Expanding another row replaces the stored one, leaving a single expanded
    // result.
    if (m_expandedBook && SearchResultsModel::isSameResult(*m_expandedBook, result))
        setExpandedBook(std::nullopt);
    else
        setExpandedBook(result);
}

void SearchVM::addBook(const ISResult &result, const QList<TMBook *> &library)
{
    if (TMBook *book = BookActions::inLibrary(library, result.trackID)) {
        // The alert takes its title from the active book, so the book is set before the alert is
        // presented.
        setActiveBook(book);
        setDeleteAlertPresented(true);
        return;
    }
    saveBook(result);
}

void SearchVM::saveBook(const ISResult &result)
{
    // The callback captures a guarded analytics pointer and not this model, so it can run after
    // the screen has gone.
    BookActions::addCatalogueBook(
        m_viewContext, result.bookFields(),
        [analytics = QPointer<AnalyticsClient>(m_uses.analytics)](const StoreResult &outcome) {
            if (!outcome && analytics)
                analytics->signal(QStringLiteral("addedBook"));
        });
}

void SearchVM::deleteBook(TMBook *book)
{
    // Accepts only books of this model's own context; a null book, or a context that has been
    // destroyed, ends here too.
    if (!book || !m_viewContext || book->context() != m_viewContext)
        return;
    BookActions::removeBook(book);
}

QString SearchVM::plainText(const QString &html)
{
    return DescriptionText::plainText(html);
}

void SearchVM::setIsLoading(bool value)
{
    // Unchanged values emit nothing, and the new value is stored before the signal, so handlers
    // read the current state. The setters below follow the same pattern.
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    Q_EMIT isLoadingChanged();
}

void SearchVM::setNothingFound(bool value)
{
    if (m_nothingFound == value)
        return;
    m_nothingFound = value;
    Q_EMIT nothingFoundChanged();
}

void SearchVM::setErrorMessage(const QString &value)
{
    if (m_errorMessage == value)
        return;
    m_errorMessage = value;
    Q_EMIT errorMessageChanged();
}

void SearchVM::setFetchFailed(bool value)
{
    if (m_fetchFailed == value)
        return;
    m_fetchFailed = value;
    Q_EMIT fetchFailedChanged();
}

void SearchVM::setDeleteAlertPresented(bool value)
{
    if (m_deleteAlertPresented == value)
        return;
    m_deleteAlertPresented = value;
    Q_EMIT deleteAlertPresentedChanged();
}

void SearchVM::setActiveBook(TMBook *book)
{
    if (m_activeBook == book)
        return;
    // Drops the link to the previous book, whose later destruction would otherwise announce a
    // change of the current one.
    if (m_activeBook)
        m_activeBook->disconnect(this);
    m_activeBook = book;
    // The book goes away once its deletion is saved; the property follows.
    if (book)
        connect(book, &QObject::destroyed, this, &SearchVM::activeBookChanged);
    Q_EMIT activeBookChanged();
}

void SearchVM::setExpandedBook(const std::optional<ISResult> &result)
{
    // Full comparison, unlike toggleExpanded(): a result with the same identifier but changed
    // fields is still stored and announced.
    if (m_expandedBook == result)
        return;
    m_expandedBook = result;
    m_books.setExpanded(result);
    Q_EMIT expandedBookChanged();
}

QVariant SearchVM::expandedBookValue() const
{
    return m_expandedBook ? QVariant(m_expandedBook->toVariantMap()) : QVariant();
}

void SearchVM::setExpandedBookValue(const QVariant &value)
{
    if (value.isNull() || !value.isValid()) {
        setExpandedBook(std::nullopt);
        return;
    }
    // From QML the result arrives as a script object.
    const QVariantMap map =
        value.canConvert<QJSValue>() ? value.value<QJSValue>().toVariant().toMap() : value.toMap();
    setExpandedBook(ISResult::fromJson(QJsonObject::fromVariantMap(map)));
}

void SearchVM::setLibrary(BookFetchModel *library)
{
    if (m_library == library)
        return;
    m_library = library;
    // The rows get the new list before libraryChanged() is emitted, so handlers find the
    // in-library values up to date.
    m_books.setLibrary(library);
    Q_EMIT libraryChanged();
}

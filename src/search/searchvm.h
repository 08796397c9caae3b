#pragma once

#include "app/services.h"
#include "search/isresult.h"
#include "search/itunessearchmanager.h"
#include "search/searchresultsmodel.h"
#include "store/bookfetchmodel.h"
#include "store/tmbook.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AnalyticsClient;
class Haptics;
class Preferences;
class ObjectContext;
class PersistenceController;
class iTunesSearchManager;
class iTunesSearchTask;

// The search screen's model: waits for a pause in typing, asks the catalogue,
// keeps the results and the loading, nothing-found and failure states, and
// turns a tapped result into a book of the library (or offers to remove the
// book when the library holds it already).
class SearchVM : public QObject, public ServicesClient
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(SearchResultsModel *books READ booksModel CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool nothingFound READ nothingFound WRITE setNothingFound NOTIFY nothingFoundChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool fetchFailed READ fetchFailed WRITE setFetchFailed NOTIFY fetchFailedChanged)
    Q_PROPERTY(bool deleteAlertPresented READ deleteAlertPresented WRITE setDeleteAlertPresented NOTIFY
                   deleteAlertPresentedChanged)
    Q_PROPERTY(TMBook *activeBook READ activeBook NOTIFY activeBookChanged)
    // The expanded result as a map of its JSON keys, or null.
    Q_PROPERTY(
        QVariant expandedBook READ expandedBookValue WRITE setExpandedBookValue NOTIFY expandedBookChanged)
    // The library's live list; without one, tapping a result does nothing.
    Q_PROPERTY(BookFetchModel *library READ library WRITE setLibrary NOTIFY libraryChanged)
    // What the list shows: exactly one of the four states.
    Q_PROPERTY(ContentState contentState READ contentState NOTIFY contentStateChanged)
    // The removal alert's title: "Remove <title>?", "Remove Book?" without one.
    Q_PROPERTY(QString deleteAlertTitle READ deleteAlertTitle NOTIFY activeBookChanged)

public:
    // In order of precedence: a spinner while a search runs, the results,
    // the nothing-found message, else the first-use prompt.
    enum class ContentState { Loading, Results, NothingFound, Prompt };
    Q_ENUM(ContentState)

    static constexpr int DebounceMs = 500;
    static constexpr int ResultLimit = iTunesSearchManager::ResultLimit;

    // Made by QML: works on the view context of the engine's store, with
    // the engine's catalogue client and analytics (see classBegin).
    explicit SearchVM(QObject *parent = nullptr);
    explicit SearchVM(const Services &services, QObject *parent = nullptr);
    ~SearchVM() override;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    SearchResultsModel *booksModel() { return &m_books; }
    const QList<ISResult> &books() const { return m_books.results(); }
    bool isLoading() const { return m_isLoading; }
    bool nothingFound() const { return m_nothingFound; }
    void setNothingFound(bool value);
    QString errorMessage() const { return m_errorMessage; }
    bool fetchFailed() const { return m_fetchFailed; }
    void setFetchFailed(bool value);
    bool deleteAlertPresented() const { return m_deleteAlertPresented; }
    void setDeleteAlertPresented(bool value);
    TMBook *activeBook() const { return m_activeBook; }
    const std::optional<ISResult> &expandedBook() const { return m_expandedBook; }
    void setExpandedBook(const std::optional<ISResult> &result);
    BookFetchModel *library() const { return m_library; }
    void setLibrary(BookFetchModel *library);
    ContentState contentState() const;
    QString deleteAlertTitle() const;

    // The start term handed in by the library, applied once when the screen
    // appears: a text that is more than white space goes into the field as
    // it is and is searched (after the usual pause). Returns whether it did.
    Q_INVOKABLE bool applyStartTerm(const QVariant &term);

    // Cancels the pending search and, when there is text, schedules a new
    // one that runs after half a second without a newer call.
    Q_INVOKABLE void scheduleSearch();
    // The pause before a search (tests shorten it).
    void setDebounceInterval(int ms) { m_debounce.setInterval(ms); }
    // The search field changed: takes the text, clears the results when it
    // is empty, and schedules the search.
    Q_INVOKABLE void editSearchText(const QString &text);

    // A result row was tapped: adds the book, or offers its removal, then
    // gives the selection haptic. Does nothing without a library list.
    Q_INVOKABLE void selectResult(int row);
    void selectResult(const ISResult &result, const QList<TMBook *> *library);
    // Expands the row's description, or collapses it when it is expanded.
    Q_INVOKABLE void toggleExpanded(int row);

    void addBook(const ISResult &result, const QList<TMBook *> &library);
    void saveBook(const ISResult &result);
    Q_INVOKABLE void deleteBook(TMBook *book);

    // The catalogue's HTML description as plain text: tags dropped, entities
    // decoded, line and paragraph breaks kept as line breaks.
    static QString plainText(const QString &html);

Q_SIGNALS:
    void searchTextChanged();
    void isLoadingChanged();
    void nothingFoundChanged();
    void errorMessageChanged();
    void fetchFailedChanged();
    void deleteAlertPresentedChanged();
    void activeBookChanged();
    void expandedBookChanged();
    void libraryChanged();
    void contentStateChanged();

private:
    void runSearch();
    void searchFinished(iTunesSearchTask *task);
    void cancelPendingSearch();
    void setIsLoading(bool value);
    void setErrorMessage(const QString &value);
    void setActiveBook(TMBook *book);
    QVariant expandedBookValue() const;
    void setExpandedBookValue(const QVariant &value);

    // The services this model works with, looked up once.
    struct Uses
    {
        Uses() = default;
        explicit Uses(const Services *services);
        PersistenceController *store = nullptr;
        AnalyticsClient *analytics = nullptr;
        iTunesSearchManager *catalogue = nullptr;
        Preferences *preferences = nullptr;
        const Haptics *haptics = nullptr;
    };
    void useServices(const Services *services) override;
    void start();

    Uses m_uses;
    QPointer<ObjectContext> m_viewContext;
    QString m_searchText;
    SearchResultsModel m_books;
    bool m_isLoading = false;
    bool m_nothingFound = false;
    QString m_errorMessage;
    bool m_fetchFailed = false;
    bool m_deleteAlertPresented = false;
    QPointer<TMBook> m_activeBook;
    std::optional<ISResult> m_expandedBook;
    QPointer<BookFetchModel> m_library;

    // The debounced search: the wait, then the request it started.
    QTimer m_debounce;
    QPointer<iTunesSearchTask> m_task;
};

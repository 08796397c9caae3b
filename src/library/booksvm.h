#pragma once

#include "app/services.h"
#include "library/booklistmodel.h"
#include "library/librarysort.h"
#include "store/bookfetchmodel.h"
#include "store/tmbook.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class ObjectContext;
class PersistenceController;
class Haptics;
class Preferences;

// The library screen's model: the search text, which sheet or cover is
// shown, the sort choice (kept in the preferences), launch counting and the
// first-run rule, and the two book lists the grid shows.
class BooksVM : public QObject, public ServicesClient
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool addBookViewPresented READ addBookViewPresented WRITE setAddBookViewPresented NOTIFY
                   addBookViewPresentedChanged)
    Q_PROPERTY(bool settingsViewPresented READ settingsViewPresented WRITE setSettingsViewPresented NOTIFY
                   settingsViewPresentedChanged)
    Q_PROPERTY(bool onboardingViewPresented READ onboardingViewPresented WRITE setOnboardingViewPresented
                   NOTIFY onboardingViewPresentedChanged)
    // A text, or null for none.
    Q_PROPERTY(
        QVariant prefilledSearch READ prefilledSearch WRITE setPrefilledSearch NOTIFY prefilledSearchChanged)
    Q_PROPERTY(QStringList sortOptions READ sortOptions CONSTANT)
    Q_PROPERTY(QString selectedSortingOption READ selectedSortingOption WRITE setSelectedSortingOption NOTIFY
                   selectedSortingOptionChanged)
    Q_PROPERTY(QStringList orderOptions READ orderOptions CONSTANT)
    Q_PROPERTY(QString selectedOrderOption READ selectedOrderOption WRITE setSelectedOrderOption NOTIFY
                   selectedOrderOptionChanged)
    Q_PROPERTY(int appOpenCount READ appOpenCount WRITE setAppOpenCount NOTIFY appOpenCountChanged)
    Q_PROPERTY(bool firstAppOpen READ firstAppOpen WRITE setFirstAppOpen NOTIFY firstAppOpenChanged)
    Q_PROPERTY(
        bool onboardingShown READ onboardingShown WRITE setOnboardingShown NOTIFY onboardingShownChanged)
    Q_PROPERTY(bool bookInfoCaptionDisplayed READ bookInfoCaptionDisplayed WRITE setBookInfoCaptionDisplayed
                   NOTIFY bookInfoCaptionDisplayedChanged)
    // One adaptive column: { minimumWidth: 100, spacing: 12 } (no maximum).
    Q_PROPERTY(QVariantMap bookColumns READ bookColumns CONSTANT)

    Q_PROPERTY(BookFetchModel *books READ books CONSTANT)
    Q_PROPERTY(BookListModel *sortedBooks READ sortedBooks CONSTANT)
    Q_PROPERTY(BookListModel *filteredBooks READ filteredBooks CONSTANT)
    Q_PROPERTY(ContentState contentState READ contentState NOTIFY contentStateChanged)
    // Why the store could not be opened (empty texts when it opened), where
    // its file is, and whether it is damaged (a new library can then start).
    Q_PROPERTY(QString storeProblemTitle READ storeProblemTitle NOTIFY storeProblemChanged)
    Q_PROPERTY(QString storeProblemMessage READ storeProblemMessage NOTIFY storeProblemChanged)
    Q_PROPERTY(QString storeFilePath READ storeFilePath NOTIFY storeProblemChanged)
    Q_PROPERTY(bool storeDamaged READ storeDamaged NOTIFY storeProblemChanged)

public:
    // What the screen's scroll view shows, chosen in this order.
    // StoreUnavailable takes the empty library's place when the store could
    // not be opened.
    enum ContentState { EmptyLibrary, Grid, NoResults, StoreUnavailable };
    Q_ENUM(ContentState)

    // Made by QML: on the store and preferences of the engine's services
    // (see classBegin).
    explicit BooksVM(QObject *parent = nullptr);
    // On the context of the services' store, telling its load failure.
    explicit BooksVM(const Services &services, QObject *parent = nullptr);
    ~BooksVM() override;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool addBookViewPresented() const { return m_addBookViewPresented; }
    void setAddBookViewPresented(bool presented);
    bool settingsViewPresented() const { return m_settingsViewPresented; }
    void setSettingsViewPresented(bool presented);
    bool onboardingViewPresented() const { return m_onboardingViewPresented; }
    void setOnboardingViewPresented(bool presented);
    // The text, or a null pointer (null in QML) for none.
    QVariant prefilledSearch() const
    {
        return m_prefilledSearch.isValid() ? m_prefilledSearch : QVariant::fromValue(nullptr);
    }
    void setPrefilledSearch(const QVariant &text);

    QStringList sortOptions() const;
    QString selectedSortingOption() const;
    void setSelectedSortingOption(const QString &option);
    QStringList orderOptions() const;
    QString selectedOrderOption() const;
    void setSelectedOrderOption(const QString &option);
    int appOpenCount() const;
    void setAppOpenCount(int count);
    bool firstAppOpen() const;
    void setFirstAppOpen(bool value);
    bool onboardingShown() const;
    void setOnboardingShown(bool value);
    bool bookInfoCaptionDisplayed() const;
    void setBookInfoCaptionDisplayed(bool value);
    QVariantMap bookColumns() const;

    BookFetchModel *books() const { return m_books; }
    BookListModel *sortedBooks() { return &m_sorted; }
    BookListModel *filteredBooks() { return &m_filtered; }
    ContentState contentState() const;
    QString storeProblemTitle() const;
    QString storeProblemMessage() const;
    QString storeFilePath() const;
    bool storeDamaged() const;

    // Called each time the library screen is shown: counts this process's
    // launch once and, 0.2 s later, shows the onboarding if it never was.
    Q_INVOKABLE void handleAppOpen();
    static constexpr int OnboardingDelayMs = 200;
    Q_INVOKABLE void presentOnboardingIfNeeded();
    // The "Show/Hide Book Caption" menu item.
    Q_INVOKABLE void toggleBookInfoCaption();
    // The add-book button: a selection haptic, then the search sheet.
    Q_INVOKABLE void presentAddBook();
    // The find shortcut: a selection haptic, then the search sheet starting
    // with the library's search text.
    Q_INVOKABLE void findInCatalogue();
    // The search sheet was dismissed, by any means.
    Q_INVOKABLE void addBookViewDismissed();
    Q_INVOKABLE void presentSettings() { setSettingsViewPresented(true); }
    // The title of the alert that asks before `book` is removed.
    Q_INVOKABLE QString removalTitle(TMBook *book) const;
    // Removes `book` from the library and saves.
    Q_INVOKABLE void removeBook(TMBook *book);
    // The store problem's buttons: show the folder of the store's file; move
    // a damaged file aside (it is never deleted) and start an empty library.
    Q_INVOKABLE void openStoreFolder();
    Q_INVOKABLE void startNewLibrary();

Q_SIGNALS:
    void searchTextChanged();
    void addBookViewPresentedChanged();
    void settingsViewPresentedChanged();
    void onboardingViewPresentedChanged();
    void prefilledSearchChanged();
    void selectedSortingOptionChanged();
    void selectedOrderOptionChanged();
    void appOpenCountChanged();
    void firstAppOpenChanged();
    void onboardingShownChanged();
    void bookInfoCaptionDisplayedChanged();
    void contentStateChanged();
    void storeProblemChanged();

private:
    void resort();
    void reorder();
    void scheduleResort();
    // Filters the sorted books again, or (Narrow) only the ones shown now.
    enum class Refilter { All, Narrow };
    void refilter(Refilter scope = Refilter::All);
    void onBookChanged(TMBook *book, int attribute);
    void updateContentState();
    void prepareSearchKeys();

    // The services this model works with, looked up once.
    struct Uses
    {
        Uses() = default;
        explicit Uses(const Services *services);
        PersistenceController *store = nullptr;
        Preferences *preferences = nullptr;
        const Haptics *haptics = nullptr;
    };
    void useServices(const Services *services) override;
    void start();

    Uses m_uses;
    BookFetchModel *m_books = nullptr;
    BookKeyCache m_keys;
    QTimer m_prepareKeys;
    qsizetype m_keysPrepared = 0; // books of m_sorted whose search key is derived
    // What the last few search texts found in m_sorted as it is now (lower
    // case text first): deleting a letter goes back to one of them.
    QList<std::pair<QString, QList<TMBook *>>> m_recentResults;
    BookListModel m_sorted;
    BookListModel m_filtered;
    QString m_searchText;
    bool m_addBookViewPresented = false;
    bool m_settingsViewPresented = false;
    bool m_onboardingViewPresented = false;
    QVariant m_prefilledSearch;
    ContentState m_contentState = EmptyLibrary;
    bool m_resortPending = false;
};

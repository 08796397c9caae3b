/*
 * Keeps the library screen's two book lists in step with the live fetch, the sort choice and the
 * search text. Changes reach it as signals wired in start() and end in one of three paths:
 * resort() rebuilds both lists, reorder() rearranges the same books, and refilter() changes only
 * the filtered list. The filtered list is derived from the sorted one, so the sorted list is set
 * first. The paths share the key cache, the recent search results and the pending-resort flag. The
 * preference accessors dereference their service unchecked, so the services must be in place
 * before they are called.
 */
#include "library/booksvm.h"

#include "app/haptics.h"
#include "app/log.h"
#include "app/preferences.h"
#include "app/services.h"
#include "store/bookactions.h"
#include "store/bookfetchmodel.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

namespace {
// Books whose search key is derived in one turn of the event loop while the
// app is idle (about a third of a millisecond).
constexpr qsizetype KeysPerTurn = 1000;
// Search results kept for going back to a shorter text.
constexpr qsizetype RecentResults = 8;
} // namespace

// Leaves the model without services or a fetch model; useServices() supplies them later and then
// runs start().
BooksVM::BooksVM(QObject *parent)
    : QObject(parent)
{
}

BooksVM::BooksVM(const Services &services, QObject *parent)
    : QObject(parent)
    , m_uses(&services)
{
    start();
}

// start() insists on the store and the preferences; haptics is not checked there.
BooksVM::Uses::Uses(const Services *services)
    : store(Services::lookup<PersistenceController>(services))
    , preferences(Services::lookup<Preferences>(services))
    , haptics(Services::lookup<Haptics>(services))
{
}

// Meant to run once per object: start() makes a new fetch model and a new set of connections each
// time it is called.
void BooksVM::useServices(const Services *services)
{
    m_uses = Uses(services);
    start();
}

void BooksVM::start()
{
    // A wiring fault of the app, not a state the screen could show.
    if (!m_uses.store || !m_uses.preferences)
        qFatal("The library model was made without a store or preferences.");
    ObjectContext *context = m_uses.store->viewContext();
    m_books = new BookFetchModel(context, this);
    Preferences *prefs = m_uses.preferences;
    // The property's signal goes out before the lists are rearranged, so a direct handler of it
    // still sees the old order.
    connect(prefs, &Preferences::bookSortingOptionChanged, this, [this] {
        Q_EMIT selectedSortingOptionChanged();
        reorder();
    });
    connect(prefs, &Preferences::bookOrderOptionChanged, this, [this] {
        Q_EMIT selectedOrderOptionChanged();
        reorder();
    });
    connect(prefs, &Preferences::appOpenCountChanged, this, &BooksVM::appOpenCountChanged);
    connect(prefs, &Preferences::firstAppOpenChanged, this, &BooksVM::firstAppOpenChanged);
    connect(prefs, &Preferences::onboardingPresentedChanged, this, &BooksVM::onboardingShownChanged);
    connect(prefs, &Preferences::bookInfoCaptionDisplayedChanged, this,
            &BooksVM::bookInfoCaptionDisplayedChanged);

    // The lists follow every change of the fetch: books coming, going or
    // moving, and changes of the attributes they sort and filter by. A book
    // that goes leaves the lists at once; arrivals and changes are gathered
    // and sorted in once, right after the code that made them (a sync run
    // or a new book with its attributes) has finished.
    connect(m_books, &BookFetchModel::rowsRemoved, this, &BooksVM::resort);
    // A reset is taken up at once too: the lists hold bare TMBook pointers, and a reset may have
    // dropped some of those books.
    connect(m_books, &BookFetchModel::modelReset, this, &BooksVM::resort);
    connect(m_books, &BookFetchModel::rowsInserted, this, &BooksVM::scheduleResort);
    connect(m_books, &BookFetchModel::rowsMoved, this, &BooksVM::scheduleResort);
    if (context) {
        connect(context, &ObjectContext::bookChanged, this, &BooksVM::onBookChanged);
        // The cache is keyed by the book's address. An entry left behind could answer for a later
        // book that is allocated at the same place.
        connect(context, &ObjectContext::bookRemoved, this, [this](TMBook *book) { m_keys.forget(book); });
    }
    // The first keystroke of a search would otherwise derive every book's
    // search key: they are derived ahead, a slice at a time, after each
    // sort.
    m_prepareKeys.setSingleShot(true);
    // An interval of 0 fires once the waiting events are handled. The timer is single-shot, so
    // prepareSearchKeys() starts it again for each further slice.
    m_prepareKeys.setInterval(0);
    connect(&m_prepareKeys, &QTimer::timeout, this, &BooksVM::prepareSearchKeys);
    resort();
    updateContentState();
}

BooksVM::~BooksVM() = default;

void BooksVM::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    // A text that holds the previous one finds a part of what that found:
    // only those books need a look (the common case of typing on).
    const bool narrows = !m_resortPending && text.toLower().contains(m_searchText.toLower());
    // The comparison above needs the old text, so it comes before this assignment. Going from
    // "har" to "harry" narrows, while going back to "har" does not and takes the full path. While
    // a resort is pending nothing narrows, because a book whose title just changed may match now
    // without being among the shown ones.
    m_searchText = text;
    Q_EMIT searchTextChanged();
    refilter(narrows ? Refilter::Narrow : Refilter::All);
}

void BooksVM::setAddBookViewPresented(bool presented)
{
    if (m_addBookViewPresented == presented)
        return;
    m_addBookViewPresented = presented;
    Q_EMIT addBookViewPresentedChanged();
}

void BooksVM::setSettingsViewPresented(bool presented)
{
    if (m_settingsViewPresented == presented)
        return;
    m_settingsViewPresented = presented;
    Q_EMIT settingsViewPresentedChanged();
}

void BooksVM::setOnboardingViewPresented(bool presented)
{
    if (m_onboardingViewPresented == presented)
        return;
    m_onboardingViewPresented = presented;
    Q_EMIT onboardingViewPresentedChanged();
}

void BooksVM::setPrefilledSearch(const QVariant &text)
{
    // Anything but a text means none.
    const QVariant value = text.typeId() == QMetaType::QString ? text : QVariant();
    // Validity is compared as well, so that no text and an empty text count as different values:
    // prefilledSearch() reports the first as null and the second as a string.
    if (m_prefilledSearch == value && m_prefilledSearch.isValid() == value.isValid())
        return;
    m_prefilledSearch = value;
    Q_EMIT prefilledSearchChanged();
}

QStringList BooksVM::sortOptions() const
{
    return {LibrarySort::DateAdded, LibrarySort::Name, LibrarySort::ReleaseDate};
}

QString BooksVM::selectedSortingOption() const
{
    return m_uses.preferences->bookSortingOption();
}

// Only writes the preference. The signal and the new order follow when the preferences report the
// change, so a change made elsewhere takes the same path.
void BooksVM::setSelectedSortingOption(const QString &option)
{
    m_uses.preferences->setBookSortingOption(option);
}

QStringList BooksVM::orderOptions() const
{
    return {LibrarySort::Ascending, LibrarySort::Descending};
}

QString BooksVM::selectedOrderOption() const
{
    return m_uses.preferences->bookOrderOption();
}

void BooksVM::setSelectedOrderOption(const QString &option)
{
    m_uses.preferences->setBookOrderOption(option);
}

int BooksVM::appOpenCount() const
{
    return m_uses.preferences->appOpenCount();
}

void BooksVM::setAppOpenCount(int count)
{
    m_uses.preferences->setAppOpenCount(count);
}

bool BooksVM::firstAppOpen() const
{
    return m_uses.preferences->firstAppOpen();
}

void BooksVM::setFirstAppOpen(bool value)
{
    m_uses.preferences->setFirstAppOpen(value);
}

bool BooksVM::onboardingShown() const
{
    return m_uses.preferences->onboardingPresented();
}

void BooksVM::setOnboardingShown(bool value)
{
    m_uses.preferences->setOnboardingPresented(value);
}

bool BooksVM::bookInfoCaptionDisplayed() const
{
    return m_uses.preferences->bookInfoCaptionDisplayed();
}

void BooksVM::setBookInfoCaptionDisplayed(bool value)
{
    m_uses.preferences->setBookInfoCaptionDisplayed(value);
}

QVariantMap BooksVM::bookColumns() const
{
    return {{QStringLiteral("minimumWidth"), 100}, {QStringLiteral("spacing"), 12}};
}

BooksVM::ContentState BooksVM::contentState() const
{
    return m_contentState;
}

// firstAppOpen() marks a launch that is already counted. With 4 launches stored, the first call
// stores 5 and sets the mark, and further calls return early while it stays set.
void BooksVM::handleAppOpen()
{
    if (firstAppOpen())
        return;
    const int count = appOpenCount() + 1;
    setAppOpenCount(count);
    qCInfo(lcUi, "App Open Count: %d", count);
    // The timer is tied to this object, so nothing fires after its destruction. Whether onboarding
    // is needed is decided when the delay ends, not here.
    QTimer::singleShot(BooksVM::OnboardingDelayMs, this, &BooksVM::presentOnboardingIfNeeded);
    setFirstAppOpen(true);
}

// Only opens the view and does not record it as shown. Until setOnboardingShown(true) or the
// preference itself says so, the next call opens it again.
void BooksVM::presentOnboardingIfNeeded()
{
    if (!onboardingShown())
        setOnboardingViewPresented(true);
}

void BooksVM::toggleBookInfoCaption()
{
    setBookInfoCaptionDisplayed(!bookInfoCaptionDisplayed());
}

void BooksVM::presentAddBook()
{
    Haptics::selection(m_uses.haptics);
    setAddBookViewPresented(true);
}

void BooksVM::findInCatalogue()
{
    Haptics::selection(m_uses.haptics);
    // Set before the sheet is presented, so that whatever reacts to the presentation already finds
    // the text.
    setPrefilledSearch(m_searchText);
    setAddBookViewPresented(true);
}

void BooksVM::addBookViewDismissed()
{
    setAddBookViewPresented(false);
    // Without this, a later presentAddBook(), which sets no text itself, would open with the text
    // of the last catalogue search.
    setPrefilledSearch(QVariant());
}

// Gathers a burst of changes into one sort: if 50 books arrive in one go, the first call queues
// the work and the other 49 return at the flag.
void BooksVM::scheduleResort()
{
    if (m_resortPending)
        return;
    m_resortPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A removal or a new sort choice may have run resort() since this was queued. The flag
            // is then clear and the lists are already current.
            if (m_resortPending)
                resort();
        },
        Qt::QueuedConnection);
}

void BooksVM::resort()
{
    m_resortPending = false;
    // The kept results are in the old order and may point to books that are gone, so none may
    // outlive a sort.
    m_recentResults.clear();
    // The current moment once per sort: a comparator must answer the same
    // way throughout one sort.
    m_sorted.setBooks(LibrarySort::sorted(m_books->books(), selectedSortingOption(), selectedOrderOption(),
                                          QDateTime::currentDateTimeUtc(), m_keys));
    m_filtered.setBooks(LibrarySort::filtered(m_sorted.books(), m_searchText, m_keys));
    updateContentState();
    // The count is a position in m_sorted, which has just changed, so preparation starts over.
    // Books whose keys are still cached cost only a lookup.
    m_keysPrepared = 0;
    m_prepareKeys.start();
}

// Works through m_sorted from where the last slice stopped. With 2500 books the slices end at
// 1000, 2000 and 2500, and then the timer is not started again; an empty list ends at once.
void BooksVM::prepareSearchKeys()
{
    const QList<TMBook *> &books = m_sorted.books();
    const qsizetype end = std::min(books.size(), m_keysPrepared + KeysPerTurn);
    // The returned keys are not used: the call is made to fill the cache that the search filter
    // reads.
    for (; m_keysPrepared < end; ++m_keysPrepared)
        m_keys.keys(books.at(m_keysPrepared), BookKeyCache::LowerTitlePart);
    if (m_keysPrepared < books.size())
        m_prepareKeys.start();
}

void BooksVM::reorder()
{
    // With a resort pending the fetch may hold other books than the lists do, and setOrder() takes
    // only the same books in another order.
    if (m_resortPending) {
        resort();
        return;
    }
    // A new sort choice: the same books in both lists, in a new order.
    m_recentResults.clear();
    // Neither list changes its size, so the content state stays as it is and is not worked out
    // again.
    m_sorted.setOrder(LibrarySort::sorted(m_books->books(), selectedSortingOption(), selectedOrderOption(),
                                          QDateTime::currentDateTimeUtc(), m_keys));
    m_filtered.setOrder(LibrarySort::filtered(m_sorted.books(), m_searchText, m_keys));
}

void BooksVM::refilter(Refilter scope)
{
    // Same order as before: only rows come and go.
    const QString needle = m_searchText.toLower();
    QList<TMBook *> next;
    // Results are found by lower-cased text, so "Har" and "har" share one. After "h", "ha" and
    // "har", deleting a letter finds "ha" here without filtering. While a resort is pending,
    // titles may have changed since a result was kept, so results are neither used nor added.
    if (const auto known = std::find_if(m_recentResults.cbegin(), m_recentResults.cend(),
                                        [&](const auto &entry) { return entry.first == needle; });
        !m_resortPending && known != m_recentResults.cend()) {
        next = known->second;
    } else {
        next = LibrarySort::filtered(scope == Refilter::Narrow ? m_filtered.books() : m_sorted.books(),
                                     m_searchText, m_keys);
        if (!m_resortPending) {
            // The entry added first goes, however recently it was used, since a hit does not move
            // an entry.
            if (m_recentResults.size() == RecentResults)
                m_recentResults.removeFirst();
            m_recentResults.append({needle, next});
        }
    }
    // The new rows must be a part of the second list, in its order. When narrowing, that list is
    // the one being changed, and books() returns a reference to it, so a copy is passed to keep it
    // steady during the walk.
    m_filtered.setSubsequence(next, scope == Refilter::Narrow ? QList<TMBook *>(m_filtered.books())
                                                              : m_sorted.books());
    updateContentState();
}

void BooksVM::onBookChanged(TMBook *book, int attribute)
{
    switch (attribute) {
    case TMBook::Title:
    case TMBook::ReleaseDate:
    case TMBook::Timestamp:
        // Forgotten before the sort is queued, or the book would be placed and searched by its old
        // title or date.
        m_keys.forget(book);
        scheduleResort();
        break;
    default:
        break;
    }
    // The tile is told at once for every attribute. A move to another place, or in or out of the
    // search result, waits for the queued sort.
    m_sorted.bookChanged(book);
    m_filtered.bookChanged(book);
}

QString BooksVM::storeProblemTitle() const
{
    if (!m_uses.store || !m_uses.store->loadError())
        return {};
    return tr("Your Library Couldn’t Be Opened");
}

QString BooksVM::storeProblemMessage() const
{
    if (!m_uses.store || !m_uses.store->loadError())
        return {};
    QString what;
    switch (m_uses.store->loadError()->kind) {
    case StoreError::Kind::Damaged:
        what = tr("The library file is damaged.");
        break;
    case StoreError::Kind::NewerVersion:
        what = tr("The library was saved by a newer version of Tomely. Update Tomely to open it.");
        break;
    case StoreError::Kind::Unreadable:
        what = tr("Tomely can’t read the library’s file or folder.");
        break;
    case StoreError::Kind::DiskFull:
        what = tr("The disk is full. Free some space, then start Tomely again.");
        break;
    // These kinds have no wording here; the store's own description is shown as it is.
    case StoreError::Kind::Busy:
    case StoreError::Kind::Other:
        what = m_uses.store->loadError()->description;
        break;
    }
    return what + QLatin1Char(' ') + tr("The file was left untouched. Changes made now are not saved.");
}

QString BooksVM::storeFilePath() const
{
    return m_uses.store ? m_uses.store->container().storePath() : QString();
}

bool BooksVM::storeDamaged() const
{
    return m_uses.store && m_uses.store->loadError() &&
           m_uses.store->loadError()->kind == StoreError::Kind::Damaged;
}

void BooksVM::openStoreFolder()
{
    // Takes the folder from the path alone: "/data/books.db" opens "/data".
    if (m_uses.store)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(storeFilePath()).absolutePath()));
}

void BooksVM::startNewLibrary()
{
    // This also covers a missing store, so the pointer can be used below.
    if (!storeDamaged())
        return;
    const auto outcome = m_uses.store->startNewLibrary();
    if (const auto *error = std::get_if<StoreError>(&outcome))
        qCWarning(lcStore, "%s",
                  qUtf8Printable(QStringLiteral("Unresolved error ") + error->description +
                                 QStringLiteral(", ") + error->details));
    // Sent after a failure as well, so that the screen reads the store's present problem again.
    Q_EMIT storeProblemChanged();
    updateContentState();
}

// The order of the tests decides. An empty library with a search text typed is NoResults, even
// when the store failed to open; with 3 books, a search matching none is NoResults and one
// matching a single book is Grid.
void BooksVM::updateContentState()
{
    ContentState state = Grid;
    if (m_sorted.count() == 0 && m_searchText.isEmpty())
        state = m_uses.store && m_uses.store->loadError() ? StoreUnavailable : EmptyLibrary;
    else if (m_filtered.count() == 0)
        state = NoResults;
    if (state == m_contentState)
        return;
    m_contentState = state;
    Q_EMIT contentStateChanged();
}

QString BooksVM::removalTitle(TMBook *book) const
{
    return BookActions::removalTitle(book);
}

// The lists are not touched here; they follow when the fetch model reports the row as removed.
void BooksVM::removeBook(TMBook *book)
{
    BookActions::removeBook(book);
}

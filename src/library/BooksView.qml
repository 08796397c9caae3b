// The detail screen and the sheets are read from their files when first
// shown: the library is on screen sooner.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// The home screen and root of the window: a navigation stack whose first
// page is the library, and the sheets it presents (catalogue search,
// settings, the first-run onboarding). Keyboard: Ctrl+F searches the
// library, Ctrl+N adds a book, Escape closes a sheet or goes back.
Item {
    id: root
    objectName: "booksView"

    readonly property BooksVM model: BooksVM {}
    readonly property alias navigation: stack
    readonly property alias searchSheet: searchSheet
    readonly property alias settingsSheet: settingsSheet
    readonly property alias onboardingCover: onboardingCover
    readonly property bool presenting: searchSheet.visible || settingsSheet.visible || onboardingCover.visible

    // Pushes the detail screen of `book`.
    function openBook(book: TMBook) {
        if (!book)
            return
        const page = stack.push(Qt.resolvedUrl("../assistant/BookDetailView.qml"), { book: book })
        if (page)
            page.aiServiceSettingsRequested.connect(root.openAIServiceSettings)
    }
    // Opens the settings sheet at its "AI Service" section.
    function openAIServiceSettings() {
        root.settingsAtAIService = true
        root.model.settingsViewPresented = true
    }
    property bool settingsAtAIService: false

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: LibraryPage {
            model: root.model
            onBookOpened: book => root.openBook(book)
        }
    }

    SheetPresenter {
        id: searchSheet
        objectName: "searchSheet"
        presented: root.model.addBookViewPresented
        onDismissed: root.model.addBookViewDismissed()
        source: Qt.resolvedUrl("../search/SearchView.qml")
        properties: ({ prefilledSearch: root.model.prefilledSearch, books: root.model.books })
    }

    SheetPresenter {
        id: settingsSheet
        objectName: "settingsSheet"
        presented: root.model.settingsViewPresented
        onDismissed: {
            root.model.settingsViewPresented = false
            root.settingsAtAIService = false
        }
        source: Qt.resolvedUrl("../settings/SettingsView.qml")
        properties: ({ showsAIService: root.settingsAtAIService })
    }

    SheetPresenter {
        id: onboardingCover
        objectName: "onboardingCover"
        fullScreen: true
        dismissible: false
        presented: root.model.onboardingViewPresented
        onDismissed: root.model.onboardingViewPresented = false
        source: Qt.resolvedUrl("../onboarding/OnboardingView.qml")
    }

    Shortcut {
        sequences: [StandardKey.Find] // qmllint disable unqualified
        enabled: stack.depth === 1 && !root.presenting
        onActivated: (stack.currentItem as LibraryPage).focusSearch()
    }
    Shortcut {
        sequences: [StandardKey.New] // qmllint disable unqualified
        enabled: stack.depth === 1 && !root.presenting
        onActivated: root.model.presentAddBook()
    }
    Shortcut {
        sequences: [StandardKey.Back, "Escape"] // qmllint disable unqualified
        enabled: stack.depth > 1 && !root.presenting
        onActivated: stack.pop()
    }
}

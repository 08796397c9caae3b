import QtQuick
import Tomely

// Brings up the app's screens one by name, on the window's library: for the
// self-test, which shows each once. Names: library, no-results, sort-menu,
// search, settings, sync-server (the sync server sheet over the settings),
// support (the support sheet over the settings), onboarding; detail (the first book) and alert (the library's removal alert
// for the first book) need a book.
QtObject {
    id: tour

    required property Window window
    readonly property BooksView books: (window as Main)?.books ?? null

    function showScreen(name: string): bool {
        return showMainScreen(name)
    }

    function showMainScreen(name: string): bool {
        switch (name) {
        case "library":
            return true
        case "no-results":
            books.model.searchText = "Dune"
            return true
        case "sort-menu":
            (books.navigation.currentItem as LibraryPage).openSortMenu()
            return true
        case "search":
            books.model.addBookViewPresented = true
            return true
        case "settings":
            books.model.settingsViewPresented = true
            return true
        case "sync-server":
            books.model.settingsViewPresented = true
            after(500, () => {
                const row = findIn(books.settingsSheet.view, "syncServerRow")
                if (row)
                    row.clicked()
            })
            return true
        case "support":
            books.model.settingsViewPresented = true
            after(500, () => {
                if (books.settingsSheet.view)
                    books.settingsSheet.view.viewModel.supportViewPresented = true
            })
            return true
        case "onboarding":
            books.model.onboardingViewPresented = true
            return true
        case "detail":
            books.openBook(books.model.filteredBooks.bookAt(0))
            return books.navigation.depth > 1
        case "alert":
            return (books.navigation.currentItem as LibraryPage).askToRemove(0)
        }
        return false
    }

    // Closes whatever showScreen() brought up.
    function resetScreens() {
        books.model.addBookViewPresented = false
        books.model.settingsViewPresented = false
        books.model.onboardingViewPresented = false
        books.model.searchText = ""
        books.navigation.pop(null)
        const page = books.navigation.currentItem as LibraryPage
        page.closeSortMenu()
        page.closeRemoveAlert()
    }

    // The item named `name` in the tree under `item`.
    function findIn(item: Item, name: string): Item {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findIn(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    // Runs `action` once after `ms` milliseconds.
    function after(ms: int, action: var) {
        delayed.action = action
        delayed.interval = ms
        delayed.restart()
    }
    property Timer delayed: Timer {
        property var action
        onTriggered: (action as Function)()
    }
}

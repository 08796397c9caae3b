// No "pragma ComponentBehavior: Bound" here: Qt 6.4 then refuses to create
// the loaders' components ("outside its creation context").
import QtQuick
import QtQuick.Controls.Basic
import Tomely

ApplicationWindow {
    id: window

    width: 430
    height: 900
    minimumWidth: 320
    minimumHeight: 480
    visible: true
    title: qsTr("Tomely")
    color: Theme.groupedBackgroundColor
    font: Theme.bodyFont

    // The library with its books, sheets and menus is built right after the
    // window's first frame (showLibrary), which shows the library's launch
    // view meanwhile: the window is there at once, whatever the size of the
    // library.
    readonly property Item books: library.item

    // Builds the library; true once it is there.
    function showLibrary(): bool {
        library.active = true
        return library.status === Loader.Ready
    }

    Loader {
        anchors.fill: parent
        active: library.status !== Loader.Ready
        sourceComponent: LibraryLaunchView {}
    }
    Loader {
        id: library
        anchors.fill: parent
        focus: true
        active: false
        source: Qt.resolvedUrl("library/BooksView.qml")
    }

    // Brings up one screen by name, for screenshots and the self-test:
    // library, no-results, sort-menu, search, reopened-search, settings,
    // reopened-settings, sync-server, onboarding, detail, alert (the last two
    // need a book); the search-* and detail-* states need the demo services
    // (--seed-demo).
    function showScreen(name: string): bool {
        if (name.startsWith("search-"))
            return showSearchState(name.substring(7))
        if (name.startsWith("detail-"))
            return showDetailState(name.substring(7))
        switch (name) {
        case "library":
            return true
        case "no-results":
            books.model.searchText = "Dune"
            return true
        case "sort-menu":
            books.navigation.currentItem.openSortMenu()
            return true
        case "search":
            books.model.addBookViewPresented = true
            return true
        case "settings":
            books.model.settingsViewPresented = true
            return true
        case "reopened-search":
        case "reopened-settings": {
            // Opened, closed and opened again, as a person does.
            const search = name === "reopened-search"
            const sheet = search ? books.searchSheet : books.settingsSheet
            const present = shown => {
                if (search)
                    books.model.addBookViewPresented = shown
                else
                    books.model.settingsViewPresented = shown
            }
            present(true)
            after(500, () => {
                present(false)
                after(500, () => present(true))
            })
            return true
        }
        case "sync-server":
            books.model.settingsViewPresented = true
            after(500, () => {
                const row = findIn(books.settingsSheet.view, "syncServerRow")
                if (row)
                    row.clicked()
            })
            return true
        case "onboarding":
            books.model.onboardingViewPresented = true
            return true
        case "detail":
            books.openBook(books.model.filteredBooks.bookAt(0))
            return books.navigation.depth > 1
        case "alert":
            // The library's removal alert, for its first book.
            return books.navigation.currentItem.askToRemove(0)
        }
        return false
    }

    function showSearchState(state: string): bool {
        const terms = { results: "classics", expanded: "classics", remove: "classics",
                        loading: "slow", nothing: "zzz", error: "error" }
        if (!(state in terms))
            return false
        books.model.prefilledSearch = terms[state]
        books.model.addBookViewPresented = true
        // The sample answer lands about half a second after the sheet opens.
        if (state === "expanded")
            after(1000, () => books.searchSheet.view.model.toggleExpanded(0))
        else if (state === "remove")
            after(1000, () => books.searchSheet.view.model.selectResult(0))
        return true
    }

    function showDetailState(state: string): bool {
        Preferences.isBookDetailExpanded = false
        books.openBook(books.model.filteredBooks.bookAt(0))
        if (books.navigation.depth < 2)
            return false
        const detail = books.navigation.currentItem
        const vm = detail.model
        switch (state) {
        case "answer":
        case "streaming":
        case "generating":
        case "error":
        case "long-error":
            vm.startGeneration()
            return true
        case "expanded":
            vm.startGeneration()
            after(900, () => vm.isExpanded = true)
            return true
        case "share":
            vm.startGeneration()
            after(900, () => detail.shareAnswer())
            return true
        case "question":
            vm.selectTool(vm.tools[0])
            vm.generateTapped()
            vm.questionPrompt = qsTr("Why does Darcy change his mind?")
            return true
        case "ask-answer":
            vm.selectTool(vm.tools[0])
            vm.questionPrompt = qsTr("Why does Darcy change his mind?")
            vm.startGeneration()
            after(1300, () => detail.scrollToTop())
            return true
        case "wait":
            vm.startGeneration()
            vm.selectTool(vm.tools[3])
            return true
        case "length":
        case "sources":
            vm.startGeneration()
            after(1300, () => detail.scrollToAnswerEnd())
            return true
        case "stopped":
            // A saved answer, then a new one stopped half-way.
            vm.saveResponse(detail.book, vm.selectedTool,
                            "Elizabeth Bennet and Mr. Darcy overcome pride and prejudice on the way to marriage.")
            vm.appeared()
            vm.startGeneration()
            after(900, () => {
                vm.cancelGeneration()
                detail.scrollToAnswerEnd()
            })
            return true
        case "remove":
            vm.deleteAlertPresented = true
            return true
        case "options":
            detail.openOptions()
            return true
        }
        return false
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
    Timer {
        id: delayed
        property var action
        onTriggered: action()
    }

    // Closes whatever showScreen() brought up.
    function resetScreens() {
        books.model.addBookViewPresented = false
        books.model.settingsViewPresented = false
        books.model.onboardingViewPresented = false
        books.model.searchText = ""
        books.navigation.pop(null)
        books.navigation.currentItem.closeSortMenu()
        books.navigation.currentItem.closeRemoveAlert()
    }
}

import QtQuick
import QtTest
import Tomely
import TomelyTest

TestCase {
    id: testCase
    name: "BooksView"
    width: 430
    height: 900
    visible: true
    when: windowShown

    Component {
        id: viewComponent
        BooksView {
            width: testCase.width
            height: testCase.height
        }
    }

    function init() {
        StoreFixture.removeAll()
        Preferences.onboardingPresented = true
        Preferences.bookInfoCaptionDisplayed = false
        Preferences.bookSortingOption = "dateAdded"
        Preferences.bookOrderOption = "ascending"
    }

    function makeView() {
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        waitForRendering(view)
        return view
    }
    function page(view) { return view.navigation.currentItem }
    function menuItem(menu, name) {
        for (let i = 0; i < menu.count; ++i)
            if (menu.itemAt(i).objectName === name)
                return menu.itemAt(i)
        return null
    }
    function tileAt(view, index) {
        const grid = page(view).grid
        grid.forceLayout()
        const cell = grid.itemAtIndex(index)
        return cell ? findChild(cell, "bookTile") : null
    }
    function typeSearch(view, text) {
        const field = findChild(page(view).grid.headerItem, "librarySearch")
        mouseClick(field)
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
        compare(view.model.searchText, text)
    }

    function test_emptyLibrary() {
        const view = makeView()
        tryVerify(() => findChild(page(view), "emptyLibrary"))
        const empty = findChild(page(view), "emptyLibrary")
        compare(findChild(empty, "emptyTitle").text, "No Books Yet")
        const button = findChild(page(view), "addBookButton")
        verify(button.visible)
        compare(button.text, " Add Book")
        mouseClick(button)
        verify(view.model.addBookViewPresented)
        tryCompare(view.searchSheet, "opened", true)
    }

    function test_noResultsOffersTheCatalogue() {
        StoreFixture.addBook("Emma")
        const view = makeView()
        typeSearch(view, "zz")
        tryVerify(() => findChild(page(view), "findShortcut"))
        const shortcut = findChild(page(view), "findShortcut")
        compare(shortcut.text, " Find \"zz\"")
        verify(findChild(page(view), "noResults"))
        mouseClick(shortcut)
        compare(view.model.prefilledSearch, "zz")
        tryCompare(view.searchSheet, "opened", true)
        compare(findChild(view.searchSheet.view, "catalogueSearch").text, "zz")

        // Closing the sheet forgets the start term; the next one starts empty.
        mouseClick(findChild(view.searchSheet.view, "closeButton"))
        tryCompare(view.searchSheet, "visible", false)
        verify(!view.model.addBookViewPresented)
        compare(view.model.prefilledSearch, null)
        view.model.presentAddBook()
        tryCompare(view.searchSheet, "opened", true)
        compare(findChild(view.searchSheet.view, "catalogueSearch").text, "")

        // Escape closes it too.
        keyClick(Qt.Key_Escape)
        tryCompare(view.searchSheet, "visible", false)
        verify(!view.model.addBookViewPresented)
    }

    function test_emptiedSearchBringsBackTheGrid() {
        StoreFixture.addBook("Emma")
        const view = makeView()
        typeSearch(view, "q")
        tryVerify(() => findChild(page(view), "noResults"))
        keyClick(Qt.Key_Backspace)
        compare(view.model.searchText, "")
        compare(page(view).grid.count, 1)
        verify(tileAt(view, 0))
    }

    // Each key changes the results (three, two, then one book, then all of
    // them again): the field keeps the focus and every key, whether it was
    // reached by a click or by Ctrl+F, and the grid stays at its top, though
    // the last book found is far down once the search is cleared.
    function test_typingKeepsTheFocusInTheField_data() {
        return [ { tag: "click", shortcut: false }, { tag: "find", shortcut: true } ]
    }
    function test_typingKeepsTheFocusInTheField(data) {
        const titles = ["Pride and Prejudice", "The Little Prince", "Persuasion", "Emma", "Middlemarch"]
        for (let i = 1; i <= 15; ++i)
            titles.unshift("Book " + i)
        for (const [i, title] of titles.entries())
            StoreFixture.addBook(title, null, null, i + 1)
        const view = makeView()
        const grid = page(view).grid
        const field = findChild(grid.headerItem, "librarySearch")
        if (data.shortcut)
            keySequence(StandardKey.Find)
        else
            mouseClick(field)
        verify(field.activeFocus)
        const counts = [3, 2, 2, 1]
        for (let i = 0; i < 4; ++i) {
            keyClick("prin"[i])
            tryCompare(grid, "count", counts[i])
            grid.forceLayout()
            verify(field.activeFocus, "focus left the field after " + (i + 1) + " keys")
            verify(!tileAt(view, 0).focusShown)
        }
        compare(field.text, "prin")
        compare(view.model.searchText, "prin")
        for (let i = 0; i < 4; ++i)
            keyClick(Qt.Key_Backspace)
        tryCompare(grid, "count", 20)
        grid.forceLayout()
        compare(field.text, "")
        verify(field.activeFocus)
        verify(!tileAt(view, 0).focusShown)
        compare(grid.contentY, grid.originY)
    }

    // Without a cover a tile shows its title and author (captions are off),
    // cut for display however long they are: a title of a hundred thousand
    // letters without a space would keep the window busy for seconds.
    function test_tileWithoutCoverShowsTitleAndAuthor() {
        const huge = "x".repeat(100000)
        StoreFixture.addBook("Emma", null, null, 1, "Jane Austen")
        StoreFixture.addBook(huge, null, null, 2, huge)
        const view = makeView()
        const first = tileAt(view, 0)
        compare(findChild(first, "placeholderTitle").text, "Emma")
        compare(findChild(first, "placeholderAuthor").text, "Jane Austen")
        verify(findChild(first, "placeholderTitle").visible)
        verify(!findChild(first, "captionTitle").visible)
        const second = tileAt(view, 1)
        for (const name of ["placeholderTitle", "placeholderAuthor", "captionTitle"]) {
            const text = findChild(second, name).text
            verify(text.length <= 301 && text.startsWith("xxx"), name + " of " + text.length)
        }
        verify(second.Accessible.name.length <= 301)
    }

    function test_captions() {
        StoreFixture.addBook("Dune", "1965-08-01T12:00:00Z", null, 1)
        StoreFixture.addBook(null, null, null, 2)
        StoreFixture.addBook("", null, null, 3)
        const view = makeView()
        const first = tileAt(view, 0)
        verify(!findChild(first, "captionTitle").visible)

        const sortMenu = findChild(page(view), "sortMenu")
        mouseClick(sortMenu)
        tryCompare(sortMenu.menu, "opened", true)
        const toggle = menuItem(sortMenu.menu, "captionToggle")
        compare(toggle.text, "Show Book Caption")
        mouseClick(toggle)
        verify(Preferences.bookInfoCaptionDisplayed)
        verify(findChild(first, "captionTitle").visible)
        compare(findChild(first, "captionTitle").text, "Dune")
        compare(findChild(first, "captionYear").text, "1965")
        const second = tileAt(view, 1)
        compare(findChild(second, "captionTitle").text, "Untitled")
        verify(!findChild(second, "captionYear").visible)
        // An empty title is shown as a missing one.
        compare(findChild(tileAt(view, 2), "captionTitle").text, "Untitled")

        mouseClick(sortMenu)
        tryCompare(sortMenu.menu, "opened", true)
        compare(menuItem(sortMenu.menu, "captionToggle").text, "Hide Book Caption")
        mouseClick(menuItem(sortMenu.menu, "captionToggle"))
        verify(!findChild(tileAt(view, 0), "captionTitle").visible)
    }

    TextMetrics { id: titleMetrics }

    function test_captionShowsTitlesAsWritten() {
        // Markup in a title is text: no bold, no image fetched.
        const title = "<b>A</b><img src=\"image://cover/aHR0cHM6Ly9leGFtcGxlLmNvbS94LmpwZw\">"
        StoreFixture.addBook(title, null, null, 1)
        Preferences.bookInfoCaptionDisplayed = true
        const view = makeView()
        const caption = findChild(tileAt(view, 0), "captionTitle")
        compare(caption.text, title)
        titleMetrics.font = caption.font
        titleMetrics.text = title
        fuzzyCompare(caption.implicitWidth, titleMetrics.advanceWidth, 2)
    }

    function test_sortMenuReordersAtOnce() {
        StoreFixture.addBook("Alpha", null, null, 1)
        StoreFixture.addBook("Beta", null, null, 2)
        StoreFixture.addBook("Gamma", null, null, 3)
        const view = makeView()
        compare(tileAt(view, 0).title, "Alpha")

        const sortMenu = findChild(page(view), "sortMenu")
        mouseClick(sortMenu)
        tryCompare(sortMenu.menu, "opened", true)
        verify(menuItem(sortMenu.menu, "sortOption0").checked)
        // The menu shows labels; the stored value is the key.
        compare(menuItem(sortMenu.menu, "sortOption1").text, "Name")
        compare(menuItem(sortMenu.menu, "orderOption1").text, "Descending")
        mouseClick(menuItem(sortMenu.menu, "sortOption1"))
        compare(Preferences.bookSortingOption, "name")
        verify(menuItem(sortMenu.menu, "sortOption1").checked)
        compare(tileAt(view, 0).title, "Gamma")             // "Ascending": Z before A
        compare(tileAt(view, 2).title, "Alpha")

        mouseClick(sortMenu)
        tryCompare(sortMenu.menu, "opened", true)
        mouseClick(menuItem(sortMenu.menu, "orderOption1"))  // Descending
        compare(tileAt(view, 0).title, "Alpha")
    }

    function test_keyboard() {
        StoreFixture.addBook("Emma")
        const view = makeView()
        keySequence(StandardKey.Find)
        verify(findChild(page(view).grid.headerItem, "librarySearch").activeFocus)
        keyClick(Qt.Key_Escape)
        keySequence(StandardKey.New)
        verify(view.model.addBookViewPresented)
        tryCompare(view.searchSheet, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(view.searchSheet, "visible", false)
    }

    // Tab walks the library in reading order, Shift+Tab the same way back:
    // settings, sort menu, search field, the grid (one stop), Add Book.
    function test_tabOrder() {
        for (const [i, title] of ["Alpha", "Beta"].entries())
            StoreFixture.addBook(title, null, null, i + 1)
        const view = makeView()
        const grid = page(view).grid
        const stops = [findChild(page(view), "settingsButton"), findChild(page(view), "sortMenu"),
                       findChild(grid.headerItem, "librarySearch"), grid, findChild(page(view), "addBookButton")]
        const focused = stop => stop === grid ? grid.keysOnTiles : stop.activeFocus
        stops[0].forceActiveFocus(Qt.TabFocusReason)
        for (let i = 1; i < stops.length; ++i) {
            keyClick(Qt.Key_Tab)
            verify(focused(stops[i]), "Tab reaches stop " + i)
        }
        for (let i = stops.length - 2; i >= 0; --i) {
            keyClick(Qt.Key_Backtab)
            verify(focused(stops[i]), "Shift+Tab reaches stop " + i)
        }
    }

    // The grid is one Tab stop; the arrows move in reading order, Return
    // and Space open, Delete asks before removing.
    function test_gridKeyboard() {
        for (const [i, title] of ["Alpha", "Beta", "Gamma", "Delta"].entries())
            StoreFixture.addBook(title, null, null, i + 1)
        const view = makeView()
        const grid = page(view).grid
        compare(grid.columns, 3)
        const field = findChild(grid.headerItem, "librarySearch")
        mouseClick(field)
        // Keys of the search field are not the tiles'.
        verify(!tileAt(view, 0).focusShown)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Delete)
        compare(view.navigation.depth, 1)
        verify(!findChild(page(view), "removeAlert").visible)
        keyClick(Qt.Key_Tab)
        verify(grid.activeFocus)
        compare(grid.currentIndex, 0)
        verify(tileAt(view, 0).focusShown)
        const steps = [[Qt.Key_Right, 1], [Qt.Key_Right, 2], [Qt.Key_Right, 3], [Qt.Key_Up, 0],
                       [Qt.Key_Down, 3], [Qt.Key_Left, 2]]
        for (const [key, index] of steps) {
            keyClick(key)
            compare(grid.currentIndex, index)
            verify(tileAt(view, index).focusShown)
            // The tile itself has the focus: a screen reader follows it.
            verify(tileAt(view, index).activeFocus)
        }
        // Tab leaves the grid for the add-book button; Shift+Tab comes back
        // through the search field.
        keyClick(Qt.Key_Tab)
        verify(!grid.activeFocus)
        verify(findChild(page(view), "addBookButton").activeFocus)
        verify(!tileAt(view, 2).focusShown)

        // Return opens the current book.
        grid.focusTiles(Qt.OtherFocusReason)
        keyClick(Qt.Key_Return)
        tryCompare(view.navigation, "depth", 2)
        compare(findChild(view.navigation.currentItem, "detailTitle").text, "Gamma")
        view.navigation.pop()
        tryCompare(view.navigation, "depth", 1)
        tryCompare(view.navigation, "busy", false)

        // Delete asks first; Cancel keeps the book, Remove removes it.
        grid.focusTiles(Qt.OtherFocusReason)
        grid.currentIndex = 1
        const alert = findChild(page(view), "removeAlert")
        keyClick(Qt.Key_Delete)
        tryCompare(alert, "opened", true)
        compare(alert.title, "Remove Beta?")
        keyClick(Qt.Key_Escape)
        tryCompare(alert, "visible", false)
        compare(grid.count, 4)
        keyClick(Qt.Key_Delete)
        tryCompare(alert, "opened", true)
        mouseClick(findChild(alert.contentItem, "alertButton1"))
        tryCompare(grid, "count", 3)
        tryVerify(() => StoreFixture.bookCount() === 3)
        compare(tileAt(view, 1).title, "Gamma")

        // Space opens too.
        grid.focusTiles(Qt.OtherFocusReason)
        grid.currentIndex = 0
        keyClick(Qt.Key_Space)
        tryCompare(view.navigation, "depth", 2)
    }

    // Wide windows: covers grow with the window (at least 100 points, 12
    // apart, as many as fit) and the search field keeps a readable width.
    function test_wideWindow_data() {
        return [
            { tag: "430", w: 430, h: 900, columns: 3, widest: 140 },
            { tag: "1000", w: 1000, h: 800, columns: 7, widest: 160 },
            { tag: "1920", w: 1920, h: 1080, columns: 11, widest: 175 }
        ]
    }
    function test_wideWindow(data) {
        const window = testCase.Window.window
        testCase.width = data.w
        testCase.height = data.h
        window.width = data.w
        window.height = data.h
        tryCompare(window, "width", data.w)
        StoreFixture.addBook("Emma")
        const view = makeView()
        const grid = page(view).grid
        compare(grid.columns, data.columns)
        verify(grid.tileWidth >= 100)
        verify(grid.tileWidth <= data.widest, "tile " + grid.tileWidth)
        const field = findChild(grid.headerItem, "librarySearch")
        verify(field.width <= Style.readableWidth)
        testCase.width = 430
        testCase.height = 900
        window.width = 430
        window.height = 900
    }

    function test_tileOpensTheBook() {
        StoreFixture.addBook("Middlemarch")
        const view = makeView()
        mouseClick(tileAt(view, 0))
        tryCompare(view.navigation, "depth", 2)
        tryCompare(view.navigation, "busy", false)
        compare(findChild(view.navigation.currentItem, "detailTitle").text, "Middlemarch")
        mouseClick(findChild(view.navigation.currentItem, "backButton"))
        tryCompare(view.navigation, "depth", 1)
    }

    function test_settingsButtonOpensSettings() {
        const view = makeView()
        mouseClick(findChild(page(view), "settingsButton"))
        verify(view.model.settingsViewPresented)
        tryCompare(view.settingsSheet, "opened", true)
        mouseClick(findChild(view.settingsSheet.view, "closeButton"))
        tryCompare(view.settingsSheet, "visible", false)
        verify(!view.model.settingsViewPresented)
    }
}

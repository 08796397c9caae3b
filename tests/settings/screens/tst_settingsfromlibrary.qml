import QtQuick
import QtTest
import Tomely
import TomelyTest

// The settings sheet as the library presents it: its switches change what
// the library shows and whether the library's taps give haptics.
TestCase {
    id: testCase
    name: "SettingsFromLibrary"
    width: 430
    height: 900
    visible: true
    when: windowShown

    Component {
        id: booksComponent
        BooksView {
            width: testCase.width
            height: testCase.height
        }
    }

    function init() {
        StoreFixture.removeAll()
        Preferences.onboardingPresented = true
        Preferences.bookInfoCaptionDisplayed = false
        Preferences.hapticFeedback = true
    }

    function openSettings() {
        StoreFixture.addBook("Dune", "1965-08-01T07:00:00Z")
        const books = createTemporaryObject(booksComponent, testCase)
        verify(books)
        waitForRendering(books)
        mouseClick(findChild(books.navigation.currentItem, "settingsButton"))
        tryCompare(books.settingsSheet, "opened", true)
        return books
    }

    function tile(books) {
        const grid = books.navigation.currentItem.grid
        grid.forceLayout()
        return findChild(grid.itemAtIndex(0), "bookTile")
    }

    function closeSettings(books) {
        mouseClick(findChild(books.settingsSheet.view, "closeButton"))
        tryCompare(books.settingsSheet, "visible", false)
        verify(!books.model.settingsViewPresented)
    }

    function test_captionSwitch() {
        const books = openSettings()
        verify(!findChild(tile(books), "captionTitle").visible)
        mouseClick(findChild(findChild(books.settingsSheet.view, "captionRow"), "switch"))
        closeSettings(books)
        const caption = findChild(tile(books), "captionTitle")
        tryCompare(caption, "visible", true)
        compare(caption.text, "Dune")
    }

    function test_hapticsSwitch() {
        const books = openSettings()
        mouseClick(findChild(findChild(books.settingsSheet.view, "hapticsRow"), "switch"))
        closeSettings(books)
        const addBook = findChild(books.navigation.currentItem, "addBookButton")
        const before = driver.hapticsFired()
        mouseClick(addBook)
        tryCompare(books.searchSheet, "opened", true)
        compare(driver.hapticsFired(), before)
        books.model.addBookViewPresented = false
        tryCompare(books.searchSheet, "visible", false)

        // Back on: the very next tap gives its haptic, without a restart.
        Preferences.hapticFeedback = true
        mouseClick(addBook)
        compare(driver.hapticsFired(), before + 1)
    }
}

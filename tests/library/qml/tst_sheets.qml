import QtQuick
import QtTest
import Tomely
import TomelyTest

// Every sheet of the library, opened, closed and opened again as a person
// does it, at the window sizes people use: each opening must put the sheet
// on screen, opaque, with its controls where a click or typing reaches them.
TestCase {
    id: testCase
    name: "Sheets"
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
    }

    function resizeWindow(w, h) {
        const window = testCase.Window.window
        testCase.width = w
        testCase.height = h
        window.width = w
        window.height = h
        tryCompare(window, "width", w)
        tryCompare(window, "height", h)
    }

    function makeView(w, h) {
        resizeWindow(w, h)
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        waitForRendering(view)
        return view
    }

    // The sheet has finished opening and lies wholly inside the window, opaque.
    function verifyShown(sheet, what) {
        tryCompare(sheet, "opened", true)
        const window = testCase.Window.window
        const onScreen = () => sheet.opacity === 1 && sheet.y >= 0 && sheet.y + sheet.height <= window.height + 0.5
        try {
            tryVerify(onScreen, 2000, what + ": on screen")
        } catch (e) {
            console.log(what, sheet.opacity, sheet.x, sheet.y, sheet.width, sheet.height, window.width, window.height, testCase.width)
            throw e
        }
        verify(sheet.x >= 0 && sheet.x + sheet.width <= window.width + 0.5, what + ": inside the window")
        verify(sheet.height > window.height / 3, what + ": tall enough to use")
    }

    // `item` is drawn inside the window, where a click reaches it.
    function verifyReachable(item, what) {
        const window = testCase.Window.window
        const p = item.mapToItem(null, item.width / 2, item.height / 2)
        verify(item.visible, what + " visible")
        verify(p.x > 0 && p.x < window.width && p.y > 0 && p.y < window.height,
               what + " at " + p.x + "," + p.y + " inside " + window.width + "x" + window.height)
    }

    function typeText(text) {
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    function test_reopen_data() {
        return [
            { tag: "320x600", w: 320, h: 600 },
            { tag: "400x800", w: 400, h: 800 },
            { tag: "430x900", w: 430, h: 900 },
            { tag: "1000x800", w: 1000, h: 800 },
            { tag: "1920x1080", w: 1920, h: 1080 }
        ]
    }

    function test_reopen(data) {
        const view = makeView(data.w, data.h)
        for (let round = 1; round <= 3; ++round) {
            // The add-book sheet, closed by its close button.
            mouseClick(findChild(view.navigation.currentItem, "addBookButton"))
            verifyShown(view.searchSheet, "add book, round " + round)
            const field = findChild(view.searchSheet.view, "catalogueSearch")
            verifyReachable(field, "catalogue search field")
            mouseClick(field)
            typeText("emma")
            compare(field.text, "emma")
            const close = findChild(view.searchSheet.view, "closeButton")
            verifyReachable(close, "close button")
            mouseClick(close)
            tryCompare(view.searchSheet, "visible", false)
            verify(!view.model.addBookViewPresented)

            // Settings, closed by Escape.
            mouseClick(findChild(view.navigation.currentItem, "settingsButton"))
            verifyShown(view.settingsSheet, "settings, round " + round)
            verifyReachable(findChild(view.settingsSheet.view, "closeButton"), "settings close button")
            keyClick(Qt.Key_Escape)
            tryCompare(view.settingsSheet, "visible", false)
            verify(!view.model.settingsViewPresented)

            // The full-screen onboarding cover, closed by its model.
            view.model.onboardingViewPresented = true
            verifyShown(view.onboardingCover, "onboarding, round " + round)
            compare(view.onboardingCover.y, 0)
            view.model.onboardingViewPresented = false
            tryCompare(view.onboardingCover, "visible", false)
        }
    }

    // A sheet closed at one width and opened at another: a narrow window
    // slides its sheets, a wide one fades them.
    function test_reopenAfterResize() {
        const view = makeView(1000, 800)
        const sizes = [[430, 900], [1000, 800], [320, 600], [1920, 1080], [430, 900]]
        for (const size of sizes) {
            view.model.presentSettings()
            verifyShown(view.settingsSheet, "settings at " + size)
            keyClick(Qt.Key_Escape)
            tryCompare(view.settingsSheet, "visible", false)
            resizeWindow(size[0], size[1])
        }
        view.model.presentSettings()
        verifyShown(view.settingsSheet, "settings at the end")
        // Resized while open, it keeps to the window.
        for (const size of sizes) {
            resizeWindow(size[0], size[1])
            verifyShown(view.settingsSheet, "settings resized to " + size)
        }
    }

    // The sheets and alerts that the settings sheet opens, twice each.
    function test_nestedSheetsReopen() {
        const view = makeView(430, 900)
        view.model.presentSettings()
        verifyShown(view.settingsSheet, "settings")
        const settings = view.settingsSheet.view
        const support = findChild(settings, "supportSheet")
        const server = findChild(settings, "syncServerRow")
        for (let round = 1; round <= 2; ++round) {
            settings.viewModel.supportViewPresented = true
            verifyShown(support, "support, round " + round)
            verifyReachable(findChild(support.view, "closeButton"), "support close button")
            mouseClick(findChild(support.view, "closeButton"))
            tryCompare(support, "visible", false)
            verify(!settings.viewModel.supportViewPresented)

            server.clicked()
            verifyShown(server.sheet, "sync server, round " + round)
            const address = findChild(server.sheet.view, "addressField")
            verifyReachable(address, "server address field")
            tryVerify(() => address.activeFocus)
            typeText("https://couch.example.com")
            compare(server.viewModel.serverAddress, "https://couch.example.com")
            keyClick(Qt.Key_Escape)
            tryCompare(server.sheet, "visible", false)
            // Escape closed the inner sheet only.
            verify(view.settingsSheet.opened)
        }
        // Ctrl+W closes the sheet on top, then the one under it.
        server.clicked()
        verifyShown(server.sheet, "sync server for Ctrl+W")
        keySequence(StandardKey.Close)
        tryCompare(server.sheet, "visible", false)
        verify(view.settingsSheet.opened)
        keySequence(StandardKey.Close)
        tryCompare(view.settingsSheet, "visible", false)
        verify(!view.model.settingsViewPresented)
    }
}

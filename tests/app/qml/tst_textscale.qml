import QtQuick
import QtTest
import Tomely
import TomelyTest

// The main screens at 150 % text, phone and desktop width: no text leaves
// its own box, its button or what clips it (where it is not meant to be cut
// short), no button is cut by what clips it, and menu rows are whole.
TestCase {
    id: testCase
    name: "TextScale"
    width: 430
    height: 900
    visible: true
    when: windowShown

    readonly property string results: JSON.stringify({ resultCount: 2, results: [
        { kind: "ebook", trackId: 11, trackName: "Frankenstein; or, The Modern Prometheus",
          artistName: "Mary Wollstonecraft Shelley", releaseDate: "1818-01-01T07:00:00Z",
          description: "A young scientist builds a living being and abandons it." },
        { kind: "ebook", trackId: 12, trackName: "Emma", artistName: "Jane Austen",
          releaseDate: "1815-12-23T07:00:00Z", description: "Emma Woodhouse meddles in the love lives of others." }
    ] })

    Component { id: serverComponent; FakeServer {} }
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
        Theme.textScale = 1.5
    }
    function cleanup() {
        Theme.textScale = 1
    }

    function makeView(w) {
        const window = testCase.Window.window
        testCase.width = w
        window.width = w
        window.height = 900
        tryCompare(window, "width", w)
        StoreFixture.addBook("The Strange Case of Dr Jekyll and Mr Hyde", "1886-01-05T12:00:00Z")
        StoreFixture.addBook("Emma", "1815-12-23T12:00:00Z")
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        waitForRendering(view)
        return view
    }

    function isText(item) {
        return "truncated" in item && "elide" in item && "contentWidth" in item
    }
    function isButton(item) {
        return "pressed" in item && "checkable" in item && "autoRepeat" in item
    }
    function isFlickable(item) {
        return "contentX" in item && "flicking" in item
    }
    // Where the text's lines are drawn, in window coordinates.
    function paintedRect(text) {
        let x = 0
        let y = 0
        if (text.effectiveHorizontalAlignment === Text.AlignRight)
            x = text.width - text.contentWidth
        else if (text.effectiveHorizontalAlignment === Text.AlignHCenter)
            x = (text.width - text.contentWidth) / 2
        if (text.verticalAlignment === Text.AlignBottom)
            y = text.height - text.contentHeight
        else if (text.verticalAlignment === Text.AlignVCenter)
            y = (text.height - text.contentHeight) / 2
        return text.mapToItem(null, x, y, text.contentWidth, text.contentHeight)
    }
    function describe(item) {
        return (item.objectName || String(item).split("(")[0]) + (isText(item) ? " \"" + item.text + "\"" : "")
    }
    // `inner` lies inside `outer` along the axes asked for (a pixel's grace).
    function inside(inner, outer, checkX, checkY) {
        return (!checkX || (inner.x >= outer.x - 1 && inner.x + inner.width <= outer.x + outer.width + 1))
            && (!checkY || (inner.y >= outer.y - 1 && inner.y + inner.height <= outer.y + outer.height + 1))
    }

    // Every fault under `item`: `clips` are the rectangles that cut what is
    // drawn (the window's and each clipping item's) with the axes they hold
    // along, a scrolling view frees its content along its scrolling axis.
    function faultsUnder(item, clips, button, faults) {
        if (!item.visible || item.opacity === 0 || item.width <= 0 || item.height <= 0)
            return faults
        const rect = item.mapToItem(null, 0, 0, item.width, item.height)
        if (isText(item) && item.text.length > 0) {
            const painted = paintedRect(item)
            if (!item.truncated && (item.contentWidth > item.width + 1 || item.contentHeight > item.height + 1))
                faults.push(describe(item) + " needs " + item.contentWidth + "x" + item.contentHeight
                            + " in " + item.width + "x" + item.height)
            if (button && !inside(painted, button.rect, true, true))
                faults.push(describe(item) + " leaves its button " + describe(button.item))
            for (const clip of clips) {
                if (!inside(painted, clip.rect, clip.x, clip.y))
                    faults.push(describe(item) + " is cut by " + clip.name)
            }
        }
        if (isButton(item)) {
            for (const clip of clips) {
                if (!inside(rect, clip.rect, clip.x, clip.y))
                    faults.push("button " + describe(item) + " is cut by " + clip.name)
            }
            button = { item: item, rect: rect }
        }
        let inner = clips
        if (isFlickable(item)) {
            const alongX = item.contentWidth > item.width + 1
            const alongY = item.contentHeight > item.height + 1
            inner = clips.map(c => ({ rect: c.rect, name: c.name, x: c.x && !alongX, y: c.y && !alongY }))
            if (item.clip)
                inner.push({ rect: rect, name: describe(item), x: !alongX, y: !alongY })
        } else if (item.clip) {
            inner = clips.concat([{ rect: rect, name: describe(item), x: true, y: true }])
        }
        for (let i = 0; i < item.children.length; ++i)
            faultsUnder(item.children[i], inner, button, faults)
        return faults
    }

    function verifyHolds(what) {
        const window = testCase.Window.window
        const clips = [{ rect: Qt.rect(0, 0, window.width, window.height), name: "the window", x: true, y: true }]
        let faults = faultsUnder(window.contentItem, clips, null, [])
        // A text may still be laid out at its earlier width for a moment (a
        // slow build): look again until the screen settles; a real fault stays.
        for (let i = 0; i < 40 && faults.length > 0; ++i) {
            wait(50)
            faults = faultsUnder(window.contentItem, clips, null, [])
        }
        verify(faults.length === 0, what + ": " + faults.join("; "))
    }

    function test_screens_data() {
        return [ { tag: "phone", w: 430 }, { tag: "desktop", w: 1440 } ]
    }

    function test_screens(data) {
        const view = makeView(data.w)
        const library = view.navigation.currentItem
        verifyHolds("library")

        library.openSortMenu()
        const menu = findChild(library, "sortMenu").menu
        tryCompare(menu, "opened", true)
        tryCompare(menu, "scale", 1)
        verifyHolds("sort menu")
        for (const name of ["sortOption0", "sortOption1", "sortOption2", "orderOption0", "captionToggle"]) {
            const row = findChild(menu.contentItem, name) || findChild(library, name)
            verify(row, name)
            for (let i = 0; i < row.contentItem.children.length; ++i) {
                const label = row.contentItem.children[i]
                if (isText(label))
                    verify(!label.truncated, name + " whole: " + label.text)
            }
        }
        library.closeSortMenu()
        tryCompare(menu, "visible", false)

        verify(library.askToRemove(0))
        const alert = findChild(library, "removeAlert")
        tryCompare(alert, "opened", true)
        verifyHolds("removal alert")
        library.closeRemoveAlert()
        tryCompare(alert, "visible", false)

        const catalogue = createTemporaryObject(serverComponent, testCase)
        catalogue.serveAs("TOMELY_CATALOGUE_URL", "/search")
        catalogue.answerJsonByDefault(200, results)
        view.model.prefilledSearch = "classics"
        view.model.addBookViewPresented = true
        tryCompare(view.searchSheet, "opened", true)
        tryVerify(() => view.searchSheet.view.list.count === 2, 10000)
        verifyHolds("search results")
        view.model.addBookViewPresented = false
        tryCompare(view.searchSheet, "visible", false)

        view.model.settingsViewPresented = true
        tryCompare(view.settingsSheet, "opened", true)
        verifyHolds("settings")
        const server = findChild(view.settingsSheet.view, "syncServerRow")
        server.clicked()
        tryCompare(server.sheet, "opened", true)
        verifyHolds("sync server")
        keyClick(Qt.Key_Escape)
        tryCompare(server.sheet, "visible", false)
        view.model.settingsViewPresented = false
        tryCompare(view.settingsSheet, "visible", false)

        view.model.onboardingViewPresented = true
        tryCompare(view.onboardingCover, "opened", true)
        verifyHolds("onboarding")
        view.model.onboardingViewPresented = false
        tryCompare(view.onboardingCover, "visible", false)

        view.openBook(view.model.filteredBooks.bookAt(0))
        tryCompare(view.navigation, "busy", false)
        verify(view.navigation.depth === 2)
        verifyHolds("detail")
    }

    // A new text size while a screen is up: its texts take it and it holds.
    function test_changeWhileShown() {
        Theme.textScale = 1
        const view = makeView(430)
        view.model.settingsViewPresented = true
        tryCompare(view.settingsSheet, "opened", true)
        const title = findChild(view.settingsSheet.view, "navigationTitle")
        compare(title.font.pixelSize, 17)
        Theme.textScale = 1.5
        compare(title.font.pixelSize, 26)
        waitForRendering(view)
        verifyHolds("settings after the change")
    }
}

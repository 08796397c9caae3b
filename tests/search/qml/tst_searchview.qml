import QtQuick
import QtTest
import Tomely
import TomelyTest

// The catalogue search sheet against a fake catalogue on 127.0.0.1.
TestCase {
    id: testCase
    name: "SearchView"
    width: 430
    height: 900
    visible: true
    when: windowShown

    readonly property string longText: "It is a truth universally acknowledged, that a single man in possession "
        + "of a good fortune, must be in want of a wife. However little known the feelings or views of such a "
        + "man may be on his first entering a neighbourhood, this truth is so well fixed in the minds."

    function results(coverBase) {
        return JSON.stringify({ resultCount: 3, results: [
            { kind: "ebook", trackId: 11, trackName: "Dune", artistName: "Frank Herbert",
              releaseDate: "1965-08-01T07:00:00Z", artworkUrl100: coverBase + "/11/100x100bb.jpg",
              description: "<b>Bold</b> start &amp; <i>more</i><br>" + longText },
            { kind: "ebook", trackId: 12, trackName: "Emma", artistName: "Jane Austen",
              releaseDate: "not a date", description: "<p>" + longText + "</p><p>" + longText + "</p>" },
            { kind: "ebook", trackName: "" }
        ] })
    }

    Component { id: serverComponent; FakeServer {} }
    Component { id: timerComponent; Timer {} }
    SignalSpy { id: timerSpy; signalName: "triggered" }
    SignalSpy { id: loadingSpy; signalName: "isLoadingChanged" }
    Component { id: libraryComponent; BooksVM {} }
    Component {
        id: viewComponent
        SearchView {
            width: testCase.width
            height: testCase.height
        }
    }

    property var catalogue

    function init() {
        StoreFixture.removeAll()
        catalogue = createTemporaryObject(serverComponent, testCase)
        catalogue.serveAs("TOMELY_CATALOGUE_URL", "/search")
    }

    function makeView(properties) {
        const view = createTemporaryObject(viewComponent, testCase, properties || {})
        verify(view)
        waitForRendering(view)
        return view
    }
    function library() {
        return createTemporaryObject(libraryComponent, testCase).books
    }
    function shown(view, name) {
        const item = findChild(view, name)
        return item !== null && item.visible
    }
    function rowAt(view, index) {
        view.list.forceLayout()
        return view.list.itemAtIndex(index)
    }
    function type(view, text) {
        mouseClick(view.field)
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }
    // Searches for `text` and waits for the results.
    function searchWithResults(view, text) {
        catalogue.answerJsonByDefault(200, results("http://127.0.0.1:9/covers"))
        type(view, text)
        tryVerify(() => view.list.count === 3 && !view.model.isLoading, 10000)
        waitForRendering(view)
    }

    function test_startTerm_data() {
        return [
            { tag: "padded term", term: "  dune  ", field: "  dune  ", requests: 1, sent: "dune" },
            { tag: "only spaces", term: "   ", field: "", requests: 0 },
            { tag: "none", term: null, field: "", requests: 0 }
        ]
    }
    function test_startTerm(data) {
        catalogue.answerJsonByDefault(200, results("http://127.0.0.1:9/covers"))
        const view = makeView({ prefilledSearch: data.term })
        compare(view.field.text, data.field)
        if (data.requests > 0) {
            tryCompare(catalogue, "requestCount", data.requests, 5000)
            verify(catalogue.settle())
            compare(catalogue.requestCount, data.requests)
            compare(catalogue.requestTerm(0), data.sent)
            tryVerify(() => shown(view, "resultsList"))
        } else {
            // No search was started, so nothing will say so. A timer started
            // now with more than the pause before a search (half a second)
            // fires after any pause started by the term, however slow the
            // machine: timers fire in the order of their deadlines.
            loadingSpy.target = view.model
            loadingSpy.clear()
            const later = createTemporaryObject(timerComponent, testCase, { interval: 1000 })
            timerSpy.target = later
            timerSpy.clear()
            later.start()
            timerSpy.wait(60000)
            compare(loadingSpy.count, 0)
            compare(catalogue.requestCount, 0)
            verify(shown(view, "findAnyBook"))
        }
    }

    function test_listStates() {
        const view = makeView()
        verify(shown(view, "findAnyBook"))
        compare(findChild(findChild(view, "findAnyBook"), "emptyTitle").text, "Find Any Book")

        // A slow answer: the spinner, then the results.
        catalogue.answerJson(200, results("http://127.0.0.1:9/covers"), 1500)
        type(view, "dune")
        tryVerify(() => shown(view, "loadingState"), 10000)
        verify(!shown(view, "resultsList") && !shown(view, "findAnyBook"))
        tryVerify(() => shown(view, "resultsList"), 10000)
        compare(view.list.count, 3)
        verify(!shown(view, "loadingState"))

        // Clearing the field brings the prompt back at once.
        mouseClick(findChild(view.field, "clearButton"))
        verify(shown(view, "findAnyBook"))
        verify(!shown(view, "resultsList"))

        catalogue.answerJson(200, JSON.stringify({ resultCount: 0, results: [] }))
        type(view, "zzz")
        tryVerify(() => shown(view, "nothingFound"), 10000)
        compare(findChild(findChild(view, "nothingFound"), "emptyTitle").text, "No Results Found")
    }

    function test_errorAlertTriesAgain() {
        const view = makeView()
        catalogue.answerJson(500, "{}")
        type(view, "dune")
        const alert = findChild(view, "errorAlert")
        tryVerify(() => alert.opened, 10000)
        compare(alert.title, "Error")
        verify(alert.message.length > 0)
        compare(findChild(alert.contentItem, "alertButton0").text, "Cancel")
        catalogue.answerJsonByDefault(200, results("http://127.0.0.1:9/covers"))
        mouseClick(findChild(alert.contentItem, "alertButton1"))
        tryVerify(() => !alert.opened && !view.model.fetchFailed)
        tryCompare(catalogue, "requestCount", 2, 10000)
        tryVerify(() => shown(view, "resultsList"), 10000)
    }

    function test_rows() {
        const view = makeView({ books: library() })
        searchWithResults(view, "dune")
        const first = rowAt(view, 0)
        compare(findChild(first, "resultTitle").text, "Dune")
        compare(findChild(first, "resultByline").text, "Frank Herbert, 1965")
        compare(findChild(first, "resultCover").url, "http://127.0.0.1:9/covers/11/600x600bb.jpg")
        compare(findChild(first, "statusSymbol").symbol, "plus.circle")
        // The catalogue's HTML keeps its formatting, as markup the text item
        // draws, never as tags on screen or in the text.
        const description = findChild(first, "resultDescription")
        compare(description.textFormat, Text.StyledText)
        verify(description.text.startsWith("<b>Bold</b> start &amp; <i>more</i><br>It is a truth"))

        const second = rowAt(view, 1)
        // No year where the result has no date.
        compare(findChild(second, "resultByline").text, "Jane Austen")
        const third = rowAt(view, 2)
        // An empty title is shown as a missing one.
        compare(findChild(third, "resultTitle").text, "Untitled")
        compare(findChild(third, "resultByline").text, "")
        verify(!findChild(third, "resultDescription").parent.visible)
    }

    // A catalogue title and author of a hundred thousand letters without a
    // space are cut for display.
    function test_longTitleIsCutForDisplay() {
        const huge = "x".repeat(100000)
        catalogue.answerJsonByDefault(200, JSON.stringify({ resultCount: 1, results: [
            { kind: "ebook", trackId: 13, trackName: huge, artistName: huge, releaseDate: "1965-08-01T07:00:00Z" }
        ] }))
        const view = makeView({ books: library() })
        type(view, "long")
        tryVerify(() => view.list.count === 1 && !view.model.isLoading, 10000)
        const row = rowAt(view, 0)
        const title = findChild(row, "resultTitle").text
        verify(title.length <= 301 && title.startsWith("xxx"), "title of " + title.length)
        const byline = findChild(row, "resultByline").text
        verify(byline.length <= 310 && byline.endsWith(", 1965"), "byline of " + byline.length)
        verify(row.Accessible.name.length <= 301)
    }

    function test_addAndRemoveThroughTheCheckMark() {
        const view = makeView({ books: library() })
        searchWithResults(view, "dune")
        mouseClick(rowAt(view, 0), 200, 20)
        tryVerify(() => StoreFixture.bookCount() === 1)
        tryCompare(findChild(rowAt(view, 0), "statusSymbol"), "symbol", "checkmark.circle.fill")
        verify(ScreenFixture.haptics.indexOf("selection") >= 0)

        mouseClick(rowAt(view, 0), 200, 20)
        const alert = findChild(view, "removeAlert")
        tryVerify(() => alert.opened)
        compare(alert.title, "Remove Dune?")
        compare(alert.message, "Are you sure you want to remove this book?")
        compare(StoreFixture.bookCount(), 1)
        mouseClick(findChild(alert.contentItem, "alertButton1"))
        tryVerify(() => StoreFixture.bookCount() === 0)
        tryCompare(findChild(rowAt(view, 0), "statusSymbol"), "symbol", "plus.circle")
    }

    function test_descriptionExpansionMovesBetweenRows() {
        const view = makeView({ books: library() })
        searchWithResults(view, "dune")
        const first = findChild(rowAt(view, 0), "resultDescription")
        const second = findChild(rowAt(view, 1), "resultDescription")
        verify(first.truncated)
        verify(second.truncated)

        mouseClick(findChild(rowAt(view, 0), "descriptionTapArea"))
        tryVerify(() => !first.truncated && first.lineCount > 2)
        verify(second.truncated)
        // A tap on the description expands; it adds no book.
        compare(StoreFixture.bookCount(), 0)

        mouseClick(findChild(rowAt(view, 1), "descriptionTapArea"))
        tryVerify(() => !second.truncated && second.lineCount > 2)
        tryVerify(() => first.truncated)

        mouseClick(findChild(rowAt(view, 1), "descriptionTapArea"))
        tryVerify(() => second.truncated)
    }

    function test_keyboard() {
        const view = makeView({ books: library() })
        searchWithResults(view, "dune")
        keyClick(Qt.Key_Down)
        tryVerify(() => rowAt(view, 0).activeFocus)
        // The focused row shows the focus ring.
        verify(findChild(rowAt(view, 0), "focusRing").visible)
        keyClick(Qt.Key_Down)
        tryVerify(() => rowAt(view, 1).activeFocus)
        verify(findChild(rowAt(view, 1), "focusRing").visible)
        verify(!findChild(rowAt(view, 0), "focusRing").visible)
        keyClick(Qt.Key_Return)
        tryVerify(() => StoreFixture.bookCount() === 1)
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Up)
        tryVerify(() => view.field.activeFocus)
    }

    function test_withoutALibraryTapsDoNothing() {
        const view = makeView()
        searchWithResults(view, "dune")
        mouseClick(rowAt(view, 0), 200, 20)
        compare(StoreFixture.bookCount(), 0)
        verify(!view.model.deleteAlertPresented)
        verify(!findChild(view, "removeAlert").opened)
        compare(findChild(rowAt(view, 0), "statusSymbol").symbol, "plus.circle")
    }
}

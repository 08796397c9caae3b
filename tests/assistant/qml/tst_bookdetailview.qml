import QtQuick
import QtTest
import Tomely
import TomelyTest

// The book detail screen, pushed from the library, against a fake AI
// service on 127.0.0.1.
TestCase {
    id: testCase
    name: "BookDetailView"
    width: 430
    height: 900
    visible: true
    when: windowShown

    Component { id: serverComponent; FakeServer {} }
    property bool serverClosed: false
    Component { id: closingServer; FakeServer { Component.onDestruction: testCase.serverClosed = true } }
    Component { id: spyComponent; SignalSpy {} }
    Component {
        id: booksComponent
        BooksView {
            width: testCase.width
            height: testCase.height
        }
    }

    // The whole answer drawn as one text, as the answer component draws it.
    Component {
        id: wholeAnswer
        TextEdit {
            id: edit
            property alias markdown: wholeBinding.markdown
            property alias binding: wholeBinding
            readOnly: true
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.Wrap
            font: Theme.bodyFont
            MarkdownBinding {
                id: wholeBinding
                document: edit.textDocument
                linkColor: Theme.themeColor
                ruleColor: Theme.separatorColor
                codeBackground: Style.fillColor
            }
        }
    }

    property var proxy

    function init() {
        StoreFixture.removeAll()
        ScreenFixture.clearRecords()
        ScreenFixture.setMailProgram(true)
        Preferences.onboardingPresented = true
        Preferences.isBookDetailExpanded = false
        Preferences.hapticFeedback = true
        Theme.dark = false
        serverClosed = false
        proxy = createTemporaryObject(serverComponent, testCase)
        proxy.serveAs("TOMELY_PROXY_URL")
    }

    // Opens the detail screen of a new book "Dune" with the given texts.
    function open(texts) {
        const book = StoreFixture.addBook("Dune", "1965-08-01T07:00:00Z", null)
        ScreenFixture.setText(book, "author", "Frank Herbert")
        for (const name in texts)
            ScreenFixture.setText(book, name, texts[name])
        const library = createTemporaryObject(booksComponent, testCase)
        waitForRendering(library)
        library.openBook(book)
        tryCompare(library.navigation, "busy", false)
        const detail = library.navigation.currentItem
        return { library: library, detail: detail, vm: detail.model, book: book }
    }
    function item(s, name) {
        return findChild(s.detail, name)
    }
    function shown(s, name) {
        const i = item(s, name)
        return i !== null && i.visible
    }
    function answerText(s) {
        return item(s, "answerText").plainText().replace(/\u2029/g, "\n")
    }
    function click(s, name) {
        const i = item(s, name)
        verify(i, name)
        tryVerify(() => i.visible, 2000, name + " shown")
        mouseClick(i)
    }
    function alertButton(alert, index) {
        return findChild(alert.contentItem, "alertButton" + index)
    }
    function openOptions(s) {
        s.detail.openOptions()
        tryVerify(() => item(s, "optionsMenu").menu.opened)
    }
    function chooseTool(s, rawType) {
        const cell = item(s, "tool_" + rawType)
        item(s, "toolMenu").positionViewAtIndex(cell.index, ListView.Center)
        mouseClick(cell)
    }

    function resizeWindow(w, h) {
        const window = testCase.Window.window
        testCase.width = w
        testCase.height = h
        window.width = w
        window.height = h
        tryCompare(window, "width", w)
    }

    // The tool row: Tab scrolls the focused pill into view, an ordinary
    // (vertical) mouse wheel scrolls the row sideways.
    function test_toolRowScrollsToFocusAndWheel() {
        const s = open({})
        const menu = item(s, "toolMenu")
        waitForRendering(s.detail)
        verify(menu.contentWidth > menu.width, "the row overflows at 430 points")
        const x0 = menu.contentX
        // Vertical wheel downwards moves the row towards its end.
        mouseWheel(menu, menu.width / 2, menu.height / 2, 0, -120)
        tryVerify(() => menu.contentX > x0)
        mouseWheel(menu, menu.width / 2, menu.height / 2, 0, 120 * 20)
        tryCompare(menu, "contentX", x0)

        // The row is one Tab stop, as a tab bar: it starts on the chosen
        // tool; the arrows walk through the pills and each one comes into
        // view; Return chooses one; Tab leaves the row.
        menu.forceActiveFocus(Qt.TabFocusReason)
        compare(menu.currentIndex, 1)
        verify(menu.itemAtIndex(1).activeFocus)
        verify(menu.itemAtIndex(1).Accessible.selected)
        keyClick(Qt.Key_Left)
        verify(menu.itemAtIndex(0).activeFocus)
        verify(findChild(menu.itemAtIndex(0), "focusRing").visible)
        for (let i = 1; i < menu.count; ++i) {
            keyClick(Qt.Key_Right)
            const pill = menu.itemAtIndex(i)
            verify(pill.activeFocus, "pill " + i + " has the focus")
            tryVerify(() => {
                const p = pill.mapToItem(menu, 0, 0)
                return p.x >= -0.5 && p.x + pill.width <= menu.width + 0.5
            }, 2000, "pill " + i + " in view")
        }
        const last = menu.itemAtIndex(menu.count - 1)
        keyClick(Qt.Key_Return)
        tryVerify(() => last.selected)
        verify(last.Accessible.selected)
        keyClick(Qt.Key_Tab)
        verify(!menu.activeFocus)
    }

    // The horizontal centre of the tool row's pills in the detail screen.
    function rowCentre(s) {
        const menu = item(s, "toolMenu")
        const first = menu.itemAtIndex(0).mapToItem(s.detail, 0, 0).x
        const last = menu.itemAtIndex(menu.count - 1)
        return (first + last.mapToItem(s.detail, last.width, 0).x) / 2
    }

    // On a wide window the tool row and the answer are centred like the rest
    // of the column, the answer at a readable width: on opening, after a
    // tool is chosen, and after the window grows from a width where the row
    // scrolls.
    function test_wideWindowCentresTheColumn() {
        resizeWindow(1920, 1080)
        const s = open({ summary: "A long answer. ".repeat(80) })
        const menu = item(s, "toolMenu")
        waitForRendering(s.detail)
        tryVerify(() => menu.contentWidth < menu.width)
        tryVerify(() => Math.abs(rowCentre(s) - s.detail.width / 2) < 2, 2000, "row centre " + rowCentre(s))
        const answer = item(s, "answerArea")
        verify(answer.width <= 720, "answer " + answer.width)
        const centre = answer.mapToItem(s.detail, answer.width / 2, 0).x
        verify(Math.abs(centre - s.detail.width / 2) < 2)

        chooseTool(s, "characters")
        compare(s.vm.selectedTool.rawType, "characters")
        const centring = findChild(menu, "toolCentring")
        verify(centring)
        tryVerify(() => !centring.running)
        verify(Math.abs(rowCentre(s) - s.detail.width / 2) < 2, "row centre " + rowCentre(s))

        // Narrow, the row scrolls; wide again, it is centred again.
        resizeWindow(430, 900)
        tryVerify(() => menu.contentWidth > menu.width)
        mouseWheel(menu, menu.width / 2, menu.height / 2, 0, -240)
        tryVerify(() => menu.contentX > -Style.padding, 2000, "row offset " + menu.contentX)
        resizeWindow(1920, 1080)
        tryVerify(() => Math.abs(rowCentre(s) - s.detail.width / 2) < 2, 2000, "row centre " + rowCentre(s))
        resizeWindow(430, 900)
    }

    function test_storedAnswerOnAppearance() {
        const s = open({ summary: "## Stored\n\nThe **stored** answer." })
        compare(item(s, "detailTitle").text, "Dune")
        compare(item(s, "headerByline").text, "Frank Herbert, 1965")
        verify(shown(s, "answerText"))
        compare(answerText(s), "Stored\nThe stored answer.")
        verify(shown(s, "answerActions"))
        verify(!shown(s, "actionArea"))
        verify(!shown(s, "descriptionPlaceholder"))
        verify(item(s, "tool_summary").selected)
        compare(s.vm.timerActive, false)
        // Nothing to wait for: a short pause gives a wrongly sent request time to arrive.
        wait(100)
        compare(proxy.requestCount, 0)
    }

    // The keys a reader expects scroll a long answer; Tab brings each control
    // it reaches (the answer's actions below the text) into view.
    function test_keyboardScrollsTheAnswer() {
        const s = open({ summary: "A long answer that goes on and on. ".repeat(200) })
        const scroller = item(s, "detailScroller")
        waitForRendering(s.detail)
        verify(scroller.contentHeight > 2 * scroller.height)
        s.detail.forceActiveFocus()
        const top = scroller.contentY
        const end = scroller.originY + scroller.contentHeight - scroller.height
        for (const key of [Qt.Key_Down, Qt.Key_PageDown, Qt.Key_Space]) {
            const before = scroller.contentY
            keyClick(key)
            verify(scroller.contentY > before, "key " + key + " scrolls down")
        }
        keyClick(Qt.Key_End)
        fuzzyCompare(scroller.contentY, end, 1)
        keyClick(Qt.Key_Home)
        fuzzyCompare(scroller.contentY, top, 1)
        keyClick(Qt.Key_End, Qt.ControlModifier)
        fuzzyCompare(scroller.contentY, end, 1)
        keyClick(Qt.Key_Home, Qt.ControlModifier)
        fuzzyCompare(scroller.contentY, top, 1)

        // Tab onwards from the tools reaches the answer's actions, which
        // come into view.
        item(s, "toolMenu").forceActiveFocus(Qt.TabFocusReason)
        const window = testCase.Window.window
        let reachedBelow = false
        for (let i = 0; i < 8; ++i) {
            keyClick(Qt.Key_Tab)
            const focused = window.activeFocusItem
            let inside = false
            for (let p = focused; p; p = p.parent)
                inside = inside || p === scroller.contentItem
            if (!inside)
                continue
            const r = focused.mapToItem(scroller, 0, 0, focused.width, focused.height)
            verify(r.y >= -0.5 && r.y + r.height <= scroller.height + 0.5, "focused control in view at " + r.y)
            reachedBelow = reachedBelow || scroller.contentY > top + scroller.height
        }
        verify(reachedBelow, "Tab reached the actions under the answer")
    }

    // Generate pressed with Return gives way to the answer: the focus goes
    // to the tools, not to the hidden button.
    function test_focusAfterGenerateStaysVisible() {
        const s = open({})
        proxy.answerDeltas(["Dune is ", "long."])
        const generate = item(s, "generateButton")
        tryVerify(() => generate.visible)
        generate.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        tryVerify(() => !s.vm.isLoading && shown(s, "answerText"), 10000)
        tryVerify(() => !generate.visible || !generate.activeFocus, 5000)
        const focused = testCase.Window.window.activeFocusItem
        verify(focused && focused.visible, "the focus is on something shown")
        verify(item(s, "toolMenu").activeFocus || focused === generate)
    }

    // A title and author of a hundred thousand letters without a space are
    // cut for display in the header and the bar.
    function test_longTitleIsCutForDisplay() {
        const huge = "x".repeat(100000)
        const s = open({ title: huge, author: huge })
        for (const name of ["detailTitle", "headerByline"]) {
            const text = item(s, name).text
            verify(text.length <= 301 && text.startsWith("xxx"), name + " of " + text.length)
        }
        verify(findChild(s.detail, "detailBar").title.length <= 301)
    }

    // The answer drawn piece by piece as it streams ends exactly as the same
    // answer drawn at once when the screen opens on it: the same sections,
    // each with the same blocks and formats (headings with their inline
    // styles at the heading's size), and the sections together show the text
    // and take the height of the whole answer drawn as one text.
    // A growing text whose last line holds only a mark so far does not turn
    // the line above into a heading for a moment ("Points:\n-" is a heading
    // on its own): the mark waits for the next drawing, and is drawn as it
    // is once nothing more arrives.
    function test_growingTextWaitsForALineOfMarks() {
        const oneShot = createTemporaryObject(wholeAnswer, testCase, { width: 300, markdown: "Points:\n-" })
        tryVerify(() => oneShot.length > 0)
        verify(oneShot.getFormattedText(0, oneShot.length).indexOf("<h2") >= 0)

        const edit = createTemporaryObject(wholeAnswer, testCase, { width: 300, markdown: "Points:" })
        tryVerify(() => edit.length > 0)
        const drawn = createTemporaryObject(spyComponent, testCase, { target: edit.binding, signalName: "rendered" })
        edit.markdown = "Points:\n-"
        drawn.wait(2000)
        compare(edit.getText(0, edit.length), "Points:")
        verify(edit.getFormattedText(0, edit.length).indexOf("<h2") < 0)
        drawn.wait(2000)
        compare(edit.getFormattedText(0, edit.length), oneShot.getFormattedText(0, oneShot.length))

        edit.markdown = "Points:\n- one\n-"
        drawn.wait(2000)
        compare(edit.getText(0, edit.length), "Points:\u2029one")
        verify(edit.getFormattedText(0, edit.length).indexOf("<h2") < 0)
    }

    function test_streamedAnswerDrawsLikeTheStoredOne() {
        const markdown = "# Dune\n\n**Dune** is a novel by *Frank Herbert*; see [the book](https://example.org/dune)."
                + "\n\n## Main **characters** and *places*\n\n- Paul\n  - heir of the house\n\n- Jessica\n"
                + "- Duncan\n\n1. First point\n2. Second point\n\n   more of the second\n\n"
                + "| Who | Role |\n|---|---|\n| Paul | Heir |\n| Jessica | Mother |\n\n## After the table\n\n"
                + "> A quoted line\n\n```\nint main() {\n\n}\n```\n\n"
                + "A closing paragraph that runs on for a while, long enough to end a section of its own when the sections are short.\n\n"
                + "End with `code`."
        const pieces = []
        for (let i = 0; i < markdown.length; i += 4)
            pieces.push(markdown.substr(i, 4))
        const s = open({})
        const answer = item(s, "answerText")
        // Short sections, so that this answer is cut before a heading after a
        // paragraph and before one after a table (and around its quote and
        // its code, as always).
        answer.sectionLength = 40
        proxy.answerDeltas(pieces, 4)
        click(s, "generateButton")
        tryVerify(() => !s.vm.isLoading, 20000)
        tryVerify(() => answerText(s).endsWith("End with code."), 2000, answerText(s))
        compare(ScreenFixture.text(s.book, "summary"), markdown)
        compare(answer.sectionCount, 6)
        const streamed = answer.formattedSections()
        const streamedText = answer.plainText()
        verify(streamed[1].indexOf("characters") > 0, streamed[1])

        const whole = createTemporaryObject(wholeAnswer, testCase, { width: answer.width, markdown: markdown })
        tryVerify(() => whole.length > 0)
        compare(answer.plainText(), whole.getText(0, whole.length))
        fuzzyCompare(answer.height, whole.height, 0.5)

        s.library.navigation.pop()
        tryCompare(s.library.navigation, "busy", false)
        s.library.openBook(s.book)
        tryCompare(s.library.navigation, "busy", false)
        const shownAtOnce = findChild(s.library.navigation.currentItem, "answerText")
        shownAtOnce.sectionLength = 40
        tryVerify(() => shownAtOnce.plainText() === streamedText, 5000, shownAtOnce.plainText())
        compare(shownAtOnce.formattedSections(), streamed)
    }

    // Contrast as WCAG counts it, of a colour drawn over an opaque one.
    function over(top, under) {
        return Qt.rgba(top.r * top.a + under.r * (1 - top.a), top.g * top.a + under.g * (1 - top.a),
                       top.b * top.a + under.b * (1 - top.a), 1)
    }
    function contrast(a, b) {
        const lum = c => [c.r, c.g, c.b].map(v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4))
                                       .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0)
        const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p)
        return (x + 0.05) / (y + 0.05)
    }

    function test_codeAndQuotesAreDrawnAsSuch_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }
    // A code block stands on a background across the whole width that its
    // text reads on, a quote has a bar on its leading side, prose neither;
    // in either appearance.
    function test_codeAndQuotesAreDrawnAsSuch(data) {
        Theme.dark = data.dark
        const markdown = "Some prose.\n\n```\nlet spice = flow()\n\nreturn spice\n```\n\n> A quoted line\n> that goes on\n\nThe end."
        const s = open({ summary: markdown })
        const answer = item(s, "answerText")
        tryVerify(() => answer.sectionCount === 4 && answer.laidOutCount() === 4, 5000)
        const sections = Array.from(answer.children).filter(c => c.edit !== undefined).sort((a, b) => a.index - b.index)
        const kinds = sections.map(c => c.kind)
        compare(kinds, [MarkdownSections.Prose, MarkdownSections.Code, MarkdownSections.Quote, MarkdownSections.Prose])
        const background = Theme.backgroundColor
        for (const section of sections) {
            const edit = section.edit
            tryVerify(() => edit.rendered)
            const code = findChild(section, "codeBackground")
            const bar = findChild(section, "quoteBar")
            compare(code.visible, section.kind === MarkdownSections.Code, section.text)
            compare(bar.visible, section.kind === MarkdownSections.Quote, section.text)
            if (code.visible) {
                compare(code.width, answer.width)
                verify(code.y < edit.y && code.y + code.height > edit.y + edit.height,
                       code.y + "+" + code.height + " around " + edit.y + "+" + edit.height)
                verify(code.radius > 0)
                verify(contrast(edit.color, over(code.color, background)) >= 4.5)
                // It stays within the space between this section's text and
                // its neighbours'.
                const previous = sections[section.index - 1]
                verify(section.y + code.y > previous.y + previous.height - 0.5)
                verify(code.y + code.height < section.height + sections[section.index + 1].spaceHeight)
                // Its letters need no background of their own.
                const fills = edit.getFormattedText(0, edit.length).match(/background-color:[^;"]*/g) || []
                verify(fills.every(f => f === "background-color:transparent"), fills.join())
            }
            if (bar.visible) {
                compare(bar.x, 0)
                compare(bar.y, edit.y)
                compare(bar.height, edit.height)
                verify(contrast(over(bar.color, background), background) >= 3)
                // The text stands clear of the bar.
                const firstLetter = edit.positionToRectangle(0)
                verify(firstLetter.x > bar.width + 4, firstLetter.x)
            }
        }
    }

    // A long stored answer has text items only for the sections near the
    // visible part; the others hold their place. Its text is still whole,
    // scrolling far down lays out the sections there, and sections above the
    // visible part whose height was estimated keep what is seen in place
    // once they are laid out.
    function test_longAnswerLaysOutOnlyWhatIsNearTheView() {
        // Parts of differing density (long paragraphs, lists of short items
        // that grow longer down the answer), so that heights estimated from
        // lengths are off.
        let markdown = ""
        for (let part = 1; part <= 40; ++part) {
            markdown += "## Part " + part + "\n\n"
            if (part % 2) {
                markdown += "Paul walks the sand of Arrakis at night. ".repeat(60).trim() + "\n\n"
            } else {
                for (let i = 0; i < 5 * part; ++i)
                    markdown += "- item " + i + "\n"
                markdown += "\n"
            }
        }
        markdown += "The end."
        const s = open({ summary: markdown })
        const answer = item(s, "answerText")
        const scroller = s.detail.scroller
        tryVerify(() => answer.sectionCount >= 19, 5000, "sections: " + answer.sectionCount)
        tryVerify(() => answer.laidOutCount() > 0)
        verify(answer.laidOutCount() <= 4, "laid out: " + answer.laidOutCount())
        const text = answerText(s)
        verify(text.startsWith("Part 1\nPaul walks"), text.substr(0, 40))
        verify(text.indexOf("Part 40\nitem 0\n") > 0)
        verify(text.endsWith("The end."), text.substr(text.length - 40))

        function section(index) {
            return Array.from(answer.children).find(c => c.index === index && c.edit !== undefined)
        }
        function laidOut(index) {
            const edit = section(index).edit
            return edit !== null && edit.rendered
        }
        // Straight to the end: the middle is never laid out.
        scroller.contentY = scroller.contentHeight - scroller.height
        tryVerify(() => laidOut(answer.sectionCount - 1))
        tryVerify(() => !laidOut(0))
        verify(answer.laidOutCount() <= 4, "laid out: " + answer.laidOutCount())
        waitForRendering(s.detail)

        // Up to a section in the middle, never laid out, at the top of the
        // view: it stays there while the sections above it are laid out.
        const seen = section(Math.floor(answer.sectionCount / 2))
        const above = section(seen.index - 1)
        verify(!laidOut(above.index) && !laidOut(seen.index), "the middle was never laid out")
        const estimated = above.height
        scroller.contentY = seen.mapToItem(scroller.contentItem, 0, 0).y
        const seenAt = seen.mapToItem(scroller, 0, 0).y
        tryVerify(() => laidOut(above.index))
        verify(Math.abs(above.height - estimated) > 2,
               "the estimate " + estimated + " was not the height " + above.height)
        tryVerify(() => Math.abs(seen.mapToItem(scroller, 0, 0).y - seenAt) < 1, 5000,
                  seen.mapToItem(scroller, 0, 0).y + " != " + seenAt)
    }

    function test_generationFollowsTheTable() {
        const s = open({})
        verify(shown(s, "descriptionPlaceholder"))
        compare(findChild(item(s, "descriptionPlaceholder"), "emptyTitle").text, "Summary")
        compare(item(s, "generateButton").text, " Generate")
        verify(!shown(s, "answerActions"))

        proxy.answerDeltas(["# Dune\n\n", "Paul goes ", "to Arrakis."], 400)
        click(s, "generateButton")
        // Nothing arrived yet: the progress placeholder and a round stop button.
        tryVerify(() => shown(s, "progressPlaceholder"))
        compare(item(s, "generateButton").symbol, "stop.fill")
        compare(item(s, "generateButton").text, "")
        // The answer grows; the actions stay hidden, the stop button stays.
        tryVerify(() => shown(s, "answerText") && answerText(s).startsWith("Dune"), 10000)
        verify(s.vm.isLoading)
        verify(shown(s, "actionArea"))
        compare(item(s, "generateButton").symbol, "stop.fill")
        verify(!shown(s, "answerActions"))
        tryVerify(() => !s.vm.isLoading, 10000)
        // Drawn ten times a second: the last piece may land a tenth later.
        tryVerify(() => answerText(s) === "Dune\nPaul goes to Arrakis.", 2000, answerText(s))
        verify(shown(s, "answerActions"))
        verify(!shown(s, "actionArea"))
        compare(ScreenFixture.text(s.book, "summary"), "# Dune\n\nPaul goes to Arrakis.")
        verify(ScreenFixture.haptics.indexOf("success") >= 0)
    }

    function test_stopBeforeAnyText() {
        const s = open({})
        proxy.answerDeltas([], 0, true)
        click(s, "generateButton")
        tryVerify(() => s.vm.isLoading && proxy.requestCount === 1, 10000)
        click(s, "generateButton")
        tryVerify(() => !s.vm.isLoading)
        tryCompare(proxy, "openConnections", 0, 10000)
        verify(shown(s, "descriptionPlaceholder"))
        compare(item(s, "generateButton").text, " Generate")
        verify(!item(s, "errorAlert").opened)
    }

    function test_pleaseWaitGuardsTheTools() {
        const s = open({})
        proxy.answerDeltas(["Some text"], 0, true)
        click(s, "generateButton")
        tryVerify(() => answerText(s) === "Some text", 10000)
        ScreenFixture.clearRecords()
        chooseTool(s, "themes")
        const alert = item(s, "inProgressAlert")
        tryVerify(() => alert.opened)
        compare(alert.title, "Please Wait Until Finished")
        compare(alert.message, "Tomely is still generating content. You can switch tools once this completes.")
        compare(alertButton(alert, 0).text, "Keep Waiting")
        compare(s.vm.selectedTool.title, "Summary")
        compare(ScreenFixture.haptics, ["warning"])

        mouseClick(alertButton(alert, 1)) // "Cancel Generation"
        tryVerify(() => !s.vm.isLoading)
        compare(answerText(s), "Some text")
        chooseTool(s, "themes")
        compare(s.vm.selectedTool.title, "Themes")
    }

    function test_askAIWithTheQuestionAlert() {
        const s = open({})
        chooseTool(s, "chat")
        compare(item(s, "generateButton").text, " Ask AI")
        click(s, "generateButton")
        const alert = item(s, "questionAlert")
        tryVerify(() => alert.opened)
        compare(alert.title, "Ask a Question")
        compare(alert.message, "Enter your question to get instant answers about this book.")
        const field = item(s, "questionField")
        compare(field.text, "")
        compare(field.placeholderText, "Your question")
        tryVerify(() => field.activeFocus)
        for (const c of "Who is Paul?")
            keyClick(c)

        proxy.answerDeltas(["Paul is the heir."])
        mouseClick(alertButton(alert, 1)) // "Submit"
        tryVerify(() => answerText(s) === "Paul is the heir." && !s.vm.isLoading, 10000)
        compare(proxy.requestCount, 1)
        const line = item(s, "questionLine")
        verify(line.visible)
        compare(line.text, "Who is Paul?")
        verify(line.font.italic)
        compare(item(s, "newQuestionButton").text, " New Question")
        compare(ScreenFixture.text(s.book, "summary"), null)

        // While the next question is being written, the old one is hidden.
        click(s, "newQuestionButton")
        tryVerify(() => alert.opened)
        verify(!line.visible)
        compare(item(s, "questionField").text, "")
        mouseClick(alertButton(alert, 0)) // "Cancel"
        tryVerify(() => !alert.opened)
        compare(s.vm.questionPrompt, "")
        // The answer keeps its own question.
        tryVerify(() => line.visible)
        compare(line.text, "Who is Paul?")
        compare(answerText(s), "Paul is the heir.")
    }

    // A follow-up typed under a finished answer streams below it and joins
    // the thread; the thread is cleared only after the confirmation.
    function test_followUpWithKeys() {
        const s = open({ summary: "The stored summary." })
        const field = item(s, "followUpField")
        tryVerify(() => field.visible)
        compare(field.placeholderText, "Ask a Follow-up")
        verify(!shown(s, "clearConversationButton"))
        field.forceActiveFocus()
        for (const c of "Why spice?")
            keyClick(c)
        proxy.answerDeltas(["Because ", "of the worms."])
        keyClick(Qt.Key_Return)
        tryVerify(() => findChild(s.detail, "followUpAnswer") !== null
                  && findChild(s.detail, "followUpAnswer").text === "Because of the worms.", 10000)
        compare(proxy.requestCount, 1)
        compare(item(s, "followUpQuestion").text, "Why spice?")
        compare(field.text, "")
        verify(!shown(s, "followUpStopped"))

        click(s, "clearConversationButton")
        const alert = item(s, "clearConversationAlert")
        tryVerify(() => alert.opened)
        mouseClick(alertButton(alert, 0)) // "Cancel"
        tryVerify(() => !alert.visible)
        verify(item(s, "followUpQuestion") !== null)
        click(s, "clearConversationButton")
        tryVerify(() => alert.opened)
        mouseClick(alertButton(alert, 1)) // "Clear"
        tryVerify(() => item(s, "followUpQuestion") === null)
    }

    // A turn's Share and Speak, pressed with keys, act on that turn's plain
    // text; reading one thing aloud gives way to the next.
    function test_turnShareAndSpeakWithKeys() {
        const s = open({ summary: "The stored summary." })
        const field = item(s, "followUpField")
        tryVerify(() => field.visible)
        field.forceActiveFocus()
        for (const c of "Why spice?")
            keyClick(c)
        proxy.answerDeltas(["**Because** of ", "the worms."])
        keyClick(Qt.Key_Return)
        tryVerify(() => item(s, "followUpAnswer") !== null, 10000)
        const answered = item(s, "followUpAnswer").parent // the answer's turn
        // Drawn from its Markdown, as the answer it follows: no marks on screen.
        const drawn = findChild(item(s, "followUpAnswer"), "turnAnswerText")
        tryVerify(() => drawn.getText(0, drawn.length) === "Because of the worms.")
        verify(drawn.text.indexOf("<b>") >= 0 || drawn.text.indexOf("font-weight:") >= 0, drawn.text)
        const share = item(s, "turnShareMenu")
        const shareTurn = findChild(answered, "shareTurnButton")
        const speakTurn = findChild(answered, "speakTurnButton")
        verify(shareTurn.visible && speakTurn.visible)

        shareTurn.forceActiveFocus()
        keyClick(Qt.Key_Return)
        tryVerify(() => share.opened)
        compare(share.text, "Because of the worms.")
        mouseClick(findChild(share, "shareEmail"))
        compare(ScreenFixture.opened, ["mailto:?body=Because%20of%20the%20worms."])
        tryVerify(() => !share.opened)

        compare(speakTurn.text, "Speak")
        speakTurn.forceActiveFocus()
        keyClick(Qt.Key_Space)
        tryCompare(s.detail.speechManager, "isSpeaking", true)
        compare(ScreenFixture.spoken, ["Because of the worms."])
        tryCompare(speakTurn, "text", "Stop")
        keyClick(Qt.Key_Return)
        tryCompare(s.detail.speechManager, "isSpeaking", false)
        compare(speakTurn.text, "Speak")

        // The answer read aloud stops for the turn, and the turn for the answer.
        click(s, "speakButton")
        tryCompare(s.detail.speechManager, "isSpeaking", true)
        compare(speakTurn.text, "Speak")
        speakTurn.forceActiveFocus()
        keyClick(Qt.Key_Space)
        tryCompare(speakTurn, "text", "Stop")
        compare(ScreenFixture.spoken, ["Because of the worms.", "The stored summary.", "Because of the worms."])
        click(s, "speakButton") // it reads "Stop" while anything is read
        tryCompare(s.detail.speechManager, "isSpeaking", false)
        compare(speakTurn.text, "Speak")
    }

    // Ask AI's answered questions are kept as its history, shown when the
    // screen opens again.
    function test_askAIHistoryIsKept() {
        let s = open({})
        chooseTool(s, "chat")
        click(s, "generateButton")
        const alert = item(s, "questionAlert")
        tryVerify(() => alert.opened)
        tryVerify(() => item(s, "questionField").activeFocus)
        for (const c of "Who is Paul?")
            keyClick(c)
        proxy.answerDeltas(["Paul is the heir."])
        mouseClick(alertButton(alert, 1)) // "Submit"
        tryVerify(() => !s.vm.isLoading, 20000)
        tryVerify(() => item(s, "followUpQuestion") !== null
                  && item(s, "followUpQuestion").text === "Who is Paul?", 20000)
        compare(item(s, "followUpAnswer").text, "Paul is the heir.")

        s.library.navigation.pop()
        tryCompare(s.library.navigation, "busy", false)
        s.library.openBook(s.book)
        tryCompare(s.library.navigation, "busy", false)
        s = { library: s.library, detail: s.library.navigation.currentItem, book: s.book }
        chooseTool(s, "chat")
        tryVerify(() => item(s, "followUpQuestion") !== null
                  && item(s, "followUpQuestion").text === "Who is Paul?")
    }

    // A stopped follow-up says so and keeps nothing.
    function test_stoppedFollowUp() {
        const s = open({ summary: "The stored summary." })
        const field = item(s, "followUpField")
        tryVerify(() => field.visible)
        proxy.answerDeltas(["Half"], 0, true)
        field.forceActiveFocus()
        for (const c of "Why?")
            keyClick(c)
        keyClick(Qt.Key_Return)
        tryVerify(() => item(s, "followUpStreaming").text === "Half", 10000)
        click(s, "stopFollowUpButton")
        tryVerify(() => shown(s, "followUpStopped"))
        compare(item(s, "followUpQuestion"), null)
        verify(field.visible)
    }

    // A new question that fails: the last answer stays under its own
    // question, and Try Again asks the question typed.
    function test_tryAgainAsksTheTypedQuestion() {
        const s = open({})
        chooseTool(s, "chat")
        const alert = item(s, "questionAlert")
        const line = item(s, "questionLine")
        for (const [question, answer] of [["Who is Paul?", "Paul is the heir."], ["Who is Leto?", null]]) {
            click(s, question === "Who is Paul?" ? "generateButton" : "newQuestionButton")
            tryVerify(() => alert.opened && item(s, "questionField").activeFocus)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            for (const c of question)
                keyClick(c)
            if (answer)
                proxy.answerDeltas([answer])
            else
                proxy.answerJson(429, "{\"error\":\"rate\"}")
            keyClick(Qt.Key_Return)
            tryVerify(() => !s.vm.isLoading && proxy.requestCount === (answer ? 1 : 2), 10000)
        }
        const error = item(s, "errorAlert")
        tryVerify(() => error.opened, 10000)
        tryVerify(() => line.visible)
        compare(line.text, "Who is Paul?")
        compare(answerText(s), "Paul is the heir.")
        proxy.answerDeltas(["Leto is the duke."])
        mouseClick(alertButton(error, 1)) // "Try Again"
        tryVerify(() => answerText(s) === "Leto is the duke." && !s.vm.isLoading, 10000)
        compare(line.text, "Who is Leto?")
    }

    function test_errorAlertTriesAgain() {
        const s = open({})
        proxy.answerJson(429, "{\"error\":\"rate\"}")
        click(s, "generateButton")
        const alert = item(s, "errorAlert")
        tryVerify(() => alert.opened, 10000)
        compare(alert.title, "Error")
        compare(alert.message, "You're sending too many requests. Please wait and try again later.\n\nError: {\"error\":\"rate\"}")
        proxy.answerDeltas(["Fine now."])
        mouseClick(alertButton(alert, 1)) // "Try Again"
        tryVerify(() => answerText(s) === "Fine now." && !s.vm.isLoading, 10000)
        compare(proxy.requestCount, 2)
    }

    // A stream that stalls after its first text: the stop button is there
    // and ends it at once, the text stays with its notice.
    function test_stalledStreamCanBeStopped() {
        const s = open({})
        proxy.answerDeltas(["Paul goes "], 0, true)
        click(s, "generateButton")
        tryVerify(() => answerText(s).startsWith("Paul goes"), 10000)
        verify(s.vm.isLoading)
        const stop = item(s, "generateButton")
        verify(shown(s, "actionArea"))
        compare(stop.symbol, "stop.fill")
        compare(stop.Accessible.name, "Stop")
        mouseClick(stop)
        tryVerify(() => !s.vm.isLoading)
        tryCompare(proxy, "openConnections", 0, 10000)
        verify(answerText(s).startsWith("Paul goes"))
        verify(shown(s, "answerNoticeText"))
        verify(!item(s, "errorAlert").opened)
    }

    // The AI service cannot be reached: the alert says so and offers its
    // settings next to Try Again; they open at the "AI Service" section.
    function test_unreachableServiceOffersItsSettings() {
        const s = open({})
        const gone = createTemporaryObject(closingServer, testCase)
        // Twice: going away, it puts back what it found, its own address last.
        gone.serveAs("TOMELY_PROXY_URL")
        gone.serveAs("TOMELY_PROXY_URL")
        gone.destroy()
        tryVerify(() => testCase.serverClosed)
        click(s, "generateButton")
        const alert = item(s, "errorAlert")
        tryVerify(() => alert.opened, 10000)
        verify(alert.message.startsWith("Tomely couldn't reach the AI service. Check your internet connection, "
                                        + "or choose another AI service in Settings.\n\nError: "), alert.message)
        compare(alertButton(alert, 0).text, "Cancel")
        compare(alertButton(alert, 1).text, "AI Service Settings")
        compare(alertButton(alert, 2).text, "Try Again")
        mouseClick(alertButton(alert, 1))
        tryVerify(() => !alert.opened)
        const sheet = s.library.settingsSheet
        tryVerify(() => sheet.view !== null && sheet.visible, 10000)
        verify(sheet.view.showsAIService)
        const section = findChild(sheet.view, "aiServiceSection")
        const list = findChild(sheet.view, "settingsList")
        tryVerify(() => list.contentY > 0 && section.mapToItem(list, 0, 0).y >= 0, 5000)
    }

    // Removed elsewhere (another window's removal reaches this store): the
    // screen goes back to the library instead of showing an empty record.
    function test_bookRemovedElsewhereClosesTheScreen() {
        const s = open({ summary: "Stored" })
        compare(s.library.navigation.depth, 2)
        StoreFixture.removeBook(s.book)
        tryCompare(s.library.navigation, "depth", 1, 5000)
    }

    function test_removalReturnsToTheLibrary() {
        const s = open({})
        openOptions(s)
        mouseClick(item(s, "removeBookItem"))
        const alert = item(s, "removeAlert")
        tryVerify(() => alert.opened)
        compare(alert.title, "Remove Dune?")
        compare(alert.message, "Are you sure you want to remove this book?")
        mouseClick(alertButton(alert, 1)) // "Remove"
        tryCompare(s.library.navigation, "depth", 1)
        compare(StoreFixture.bookCount(), 0)
    }

    function test_expandAndCollapseMoveTheTitle() {
        let s = open({ summary: "An answer." })
        const bar = item(s, "detailBar")
        compare(findChild(bar, "navigationTitle").text, "")
        openOptions(s)
        compare(item(s, "expandItem").text, "Expand Text")
        mouseClick(item(s, "expandItem"))
        tryVerify(() => !item(s, "header").visible)
        compare(findChild(bar, "navigationTitle").text, "Dune")
        verify(Preferences.isBookDetailExpanded)
        compare(item(s, "expandButton").symbol, "rectangle.compress.vertical")

        // The choice holds for the next screen too.
        s.library.navigation.pop()
        tryCompare(s.library.navigation, "busy", false)
        s.library.openBook(s.book)
        tryCompare(s.library.navigation, "busy", false)
        s = { library: s.library, detail: s.library.navigation.currentItem, book: s.book }
        verify(!item(s, "header").visible)
        compare(findChild(item(s, "detailBar"), "navigationTitle").text, "Dune")
        openOptions(s)
        compare(item(s, "expandItem").text, "Collapse Text")
        mouseClick(item(s, "expandItem"))
        tryVerify(() => item(s, "header").height > 200)
        compare(findChild(item(s, "detailBar"), "navigationTitle").text, "")
    }

    function test_followsTheGrowingAnswer() {
        const s = open({})
        const pieces = []
        for (let i = 1; i <= 40; ++i)
            pieces.push("Paragraph " + i + " of a long answer that needs room.\n\n")
        proxy.answerDeltas(pieces, 40, true)
        click(s, "generateButton")
        const scroller = s.detail.scroller
        // About once a second the view scrolls down to the end of the answer.
        tryVerify(() => scroller.contentY > 300, 10000)
        verify(s.vm.isLoading)
        // Expanding scrolls back to the top.
        s.vm.isExpanded = true
        tryCompare(scroller, "contentY", 0, 10000)
        s.vm.cancelGeneration()
        tryVerify(() => !s.vm.isLoading)
    }

    // Scrolled away from the end while the answer streams, the view stays
    // where the person put it; scrolled back to the end, it follows again.
    function test_scrollingAwayStopsFollowing_data() {
        return [
            { tag: "wheel", wheel: true },
            { tag: "contentY", wheel: false },
        ]
    }
    function test_scrollingAwayStopsFollowing(data) {
        const s = open({})
        const pieces = []
        for (let i = 1; i <= 1200; ++i)
            pieces.push("Paragraph " + i + " of a long answer that needs room.\n\n")
        // (Enough pieces to stream for the whole test on a busy machine.)
        proxy.answerDeltas(pieces, 30, true)
        click(s, "generateButton")
        const scroller = s.detail.scroller
        const end = () => scroller.contentHeight - scroller.height
        tryVerify(() => scroller.contentY > 600, 20000)
        const ticks = createTemporaryObject(spyComponent, testCase, { target: s.vm, signalName: "timerTicked" })
        if (data.wheel) {
            for (let i = 0; i < 5; ++i)
                mouseWheel(scroller, scroller.width / 2, scroller.height / 2, 0, 120)
            tryVerify(() => !scroller.moving, 5000)
        } else {
            scroller.contentY -= 400
        }
        const putAt = scroller.contentY
        verify(putAt < end() - 100, putAt + " is near the end")
        // Two ticks later, with the answer grown, the view is where it was.
        ticks.clear()
        tryVerify(() => ticks.count >= 2, 10000)
        verify(s.vm.isLoading)
        fuzzyCompare(scroller.contentY, putAt, 1)
        // Back at the end, the growing answer is followed again.
        scroller.contentY = end()
        const backAt = scroller.contentY
        tryVerify(() => scroller.contentY > backAt + 50, 10000)
        s.vm.cancelGeneration()
        tryVerify(() => !s.vm.isLoading)
    }

    function test_answerFetchesNothing() {
        const images = createTemporaryObject(serverComponent, testCase)
        const s = open({})
        proxy.answerDeltas(["Look ![cover](" + images.url + "/md.png) and <img src=\"" + images.url
                            + "/raw.png\"> then the rest.", "\n\nAfter <b>an open tag.\n\nEnd."])
        click(s, "generateButton")
        // A growing answer is drawn ten times a second: the last piece may
        // land a tenth of a second after the stream ends.
        tryVerify(() => !s.vm.isLoading && answerText(s).endsWith("End."), 10000)
        const text = answerText(s)
        verify(text.indexOf("<img src=") >= 0, text)
        verify(text.indexOf("then the rest.") >= 0, text)
        verify(text.indexOf("After <b>an open tag.") >= 0, text)
        verify(text.endsWith("End."), text)
        // Nothing to wait for: a pause gives a wrongly fetched image time to be asked for.
        wait(500)
        compare(images.requestCount, 0)
    }

    function test_linksOpenOnlyWebAddresses_data() {
        return [
            { tag: "https", link: "https://example.org/a?b=1", opened: true },
            { tag: "http", link: "http://example.org/", opened: true },
            { tag: "file", link: "file:///etc/passwd", opened: false },
            { tag: "script", link: "javascript:alert(1)", opened: false },
            { tag: "mail", link: "mailto:someone@example.org", opened: false }
        ]
    }
    function test_linksOpenOnlyWebAddresses(data) {
        const s = open({ summary: "See [this](" + data.link + ")." })
        const section = findChild(item(s, "answerText"), "answerSection")
        verify(section)
        section.linkActivated(data.link)
        compare(ScreenFixture.opened, data.opened ? [data.link] : [])
    }

    function test_answerActions() {
        const s = open({ summary: "# Title\n\n**Bold** text." })
        click(s, "copyButton")
        // The answer's shape stays: the blank line between its paragraphs.
        compare(ScreenFixture.copied, ["Title\n\nBold text."])
        compare(ScreenFixture.haptics, ["selection"])

        const share = item(s, "answerShareMenu")
        click(s, "shareButton")
        tryVerify(() => share.opened)
        mouseClick(findChild(share, "shareCopy"))
        compare(ScreenFixture.copied, ["Title\n\nBold text.", "Title\n\nBold text."])
        tryVerify(() => !share.opened)
        click(s, "shareButton")
        tryVerify(() => share.opened)
        mouseClick(findChild(share, "shareEmail"))
        compare(ScreenFixture.opened, ["mailto:?body=Title%0D%0A%0D%0ABold%20text."])

        // Reading aloud, stopping, and a tool change stopping it too.
        tryVerify(() => !share.opened)
        click(s, "speakButton")
        tryCompare(s.detail.speechManager, "isSpeaking", true)
        compare(ScreenFixture.spoken, ["Title\nBold text."])
        compare(item(s, "speakButton").symbol, "speaker.slash")
        click(s, "speakButton")
        tryCompare(s.detail.speechManager, "isSpeaking", false)
        compare(item(s, "speakButton").symbol, "speaker.wave.3")
        click(s, "speakButton")
        tryCompare(s.detail.speechManager, "isSpeaking", true)
        chooseTool(s, "themes")
        tryCompare(s.detail.speechManager, "isSpeaking", false)
    }

    function test_optionsForTheStoreLink_data() {
        return [
            { tag: "web address", url: "https://books.example/id1", share: true, store: true,
              page: "https://books.example/id1" },
            { tag: "store-app link", url: "itms-books://books.example/book/id1?mt=11", share: true,
              store: true, page: "https://books.example/book/id1?mt=11" },
            { tag: "not for a desktop", url: "javascript:alert(1)", share: true, store: false },
            { tag: "none", url: null, share: false, store: false }
        ]
    }
    function test_optionsForTheStoreLink(data) {
        const s = open({ storeURL: data.url })
        openOptions(s)
        compare(item(s, "shareBookItem").visible, data.share)
        compare(item(s, "viewInStoreItem").visible, data.store)
        if (data.store) {
            mouseClick(item(s, "viewInStoreItem"))
            compare(ScreenFixture.opened, [data.page])
            openOptions(s)
        }
        if (data.share) {
            mouseClick(item(s, "shareBookItem"))
            const share = item(s, "bookShareMenu")
            tryVerify(() => share.opened)
            mouseClick(findChild(share, "shareCopy"))
            compare(ScreenFixture.copied, [data.url])
        }
    }

    function test_leavingStopsTheStream() {
        const s = open({ summary: "Old answer." })
        proxy.answerDeltas(["New text"], 0, true)
        click(s, "regenerateButton")
        tryVerify(() => answerText(s) === "New text", 10000)
        compare(proxy.openConnections, 1)
        s.library.navigation.pop()
        tryCompare(proxy, "openConnections", 0, 10000)
        // A stopped generation keeps the stored answer.
        compare(ScreenFixture.text(s.book, "summary"), "Old answer.")
    }

    function test_cutStreamKeepsTheSavedAnswer() {
        const s = open({ summary: "Saved answer." })
        proxy.answerStream(["Half of a new"], "cut")
        click(s, "regenerateButton")
        const alert = item(s, "errorAlert")
        tryVerify(() => alert.opened, 10000)
        compare(alert.message, "Something went wrong while generating your content. Please try again.\n\n"
                + "Error: The answer was cut off before it finished.")
        mouseClick(alertButton(alert, 0)) // "Cancel"
        tryVerify(() => !alert.visible)
        tryVerify(() => answerText(s) === "Half of a new", 2000, answerText(s))
        verify(shown(s, "answerNotice"))
        compare(item(s, "answerNoticeText").text, "Stopped before the end. Your saved answer is kept.")
        verify(!shown(s, "noticeRegenerateButton"))
        // The actions take what is shown.
        click(s, "copyButton")
        compare(ScreenFixture.clipboardText(), "Half of a new")
        click(s, "showSavedAnswerButton")
        tryVerify(() => answerText(s) === "Saved answer.", 2000, answerText(s))
        verify(!shown(s, "answerNotice"))
        compare(ScreenFixture.text(s.book, "summary"), "Saved answer.")
        verify(ScreenFixture.haptics.indexOf("success") < 0)
    }

    function test_failureBeforeAnyTextShowsTheSavedAnswer() {
        const s = open({ summary: "Saved answer." })
        proxy.answerJson(503, "{\"error\":\"busy\"}")
        click(s, "regenerateButton")
        const alert = item(s, "errorAlert")
        tryVerify(() => alert.opened, 10000)
        mouseClick(alertButton(alert, 0)) // "Cancel"
        tryVerify(() => !alert.opened)
        tryVerify(() => answerText(s) === "Saved answer.", 2000, answerText(s))
        verify(shown(s, "answerActions"))
        verify(!shown(s, "descriptionPlaceholder"))
        verify(!shown(s, "answerNotice"))
    }

    function test_lengthLimitNotice() {
        const s = open({})
        proxy.answerStream(["A long ", "answer"], "length")
        click(s, "generateButton")
        tryVerify(() => !s.vm.isLoading && shown(s, "answerNotice"), 10000)
        compare(item(s, "answerNoticeText").text, "This answer stopped at the length limit.")
        verify(shown(s, "noticeRegenerateButton"))
        verify(!shown(s, "showSavedAnswerButton"))
        compare(ScreenFixture.text(s.book, "summary"), "A long answer")
        verify(!item(s, "errorAlert").opened)

        proxy.answerStream(["Whole."], "completed")
        click(s, "noticeRegenerateButton")
        tryVerify(() => !s.vm.isLoading && answerText(s) === "Whole.", 10000, answerText(s))
        verify(!shown(s, "answerNotice"))
        compare(proxy.requestCount, 2)
    }

    function test_sourcesRow() {
        const s = open({ themes: "See [the *wiki*](https://wiki.example/dune), <https://plain.example/x> "
                                 + "and [mail](mailto:someone@example.org)." })
        verify(!shown(s, "answerSources"))
        // A streamed answer: its citations, once per address.
        proxy.answerDeltas(["Dune ", "is long."])
        click(s, "generateButton")
        tryVerify(() => !s.vm.isLoading, 10000)
        verify(shown(s, "answerSources"))
        compare(item(s, "sourcesTitle").text, "Sources")
        compare(item(s, "source0").text, "A page about the book")
        compare(item(s, "source1"), null)
        mouseClick(item(s, "source0"))
        compare(ScreenFixture.opened, ["https://example.org/book"])

        // A stored answer: the web links of its text, by title or host.
        chooseTool(s, "themes")
        tryVerify(() => item(s, "source1") !== null && item(s, "source1").visible)
        compare(item(s, "source0").text, "the wiki")
        compare(item(s, "source1").text, "plain.example")
        compare(item(s, "source2"), null)
        // No answer, no row.
        chooseTool(s, "notes")
        tryVerify(() => !shown(s, "answerSources"))
    }

    function test_speechFailureIsShown() {
        const s = open({ summary: "An answer." })
        click(s, "speakButton")
        tryCompare(s.detail.speechManager, "isSpeaking", true)
        ScreenFixture.failSpeaking("Audio streaming error.")
        tryCompare(s.detail.speechManager, "isSpeaking", false)
        compare(item(s, "speakButton").symbol, "speaker.wave.3")
        verify(shown(s, "speechFailure"))
        compare(item(s, "speechFailure").text, "Reading aloud isn't available: Audio streaming error.")
        // Trying again clears it.
        click(s, "speakButton")
        tryCompare(s.detail.speechManager, "isSpeaking", true)
        verify(!shown(s, "speechFailure"))
        click(s, "speakButton")
        tryCompare(s.detail.speechManager, "isSpeaking", false)
    }

    // "Copied" shows in the gap of the answer's actions: over none of the
    // source chips, the buttons or the answer, in a narrow and a wide window.
    function test_copiedNoteCoversNothing_data() {
        return [{ tag: "narrow", width: 430, height: 700 }, { tag: "wide", width: 900, height: 600 }]
    }
    function test_copiedNoteCoversNothing(data) {
        resizeWindow(data.width, data.height)
        const story = "The spice must flow, and the desert keeps its secrets. ".repeat(40)
        const s = open({ summary: story + "See [the wiki](https://wiki.example/dune) and "
                                  + "[a long page about the book](https://pages.example/dune)." })
        tryVerify(() => shown(s, "source1"))
        s.detail.scrollToAnswerEnd()
        const scroller = item(s, "detailScroller")
        tryVerify(() => Math.abs(scroller.contentY - s.detail.answerEndY()) < 1 && scroller.contentY > 0)
        click(s, "copyButton")
        const toast = item(s, "copiedToast")
        tryVerify(() => toast.opened)
        const note = toast.background.mapToItem(null, 0, 0, toast.background.width, toast.background.height)
        const covered = ["source0", "source1", "copyButton", "regenerateButton", "speakButton", "shareButton",
                         "expandButton"]
        for (const name of covered) {
            const other = item(s, name)
            const box = other.mapToItem(null, 0, 0, other.width, other.height)
            const overlaps = note.x < box.x + box.width && box.x < note.x + note.width
                             && note.y < box.y + box.height && box.y < note.y + note.height
            verify(!overlaps, name + " at " + JSON.stringify(box) + " under the note at " + JSON.stringify(note))
        }
        // Within the window, below the last line of the answer.
        const text = item(s, "answerText")
        const textEnd = text.mapToItem(null, 0, text.height).y
        verify(note.y >= textEnd, "the note at " + note.y + " over the answer ending at " + textEnd)
        verify(note.y + note.height <= data.height)
        tryVerify(() => !toast.opened, 5000)
        resizeWindow(430, 900)
    }

    // A new answer is not read in the old one's voice: regenerating stops
    // the reading and drops what the last reading said about itself.
    function test_regenerateEndsTheReading_data() {
        return [
            { tag: "while reading", fails: false },
            { tag: "after a failed reading", fails: true }
        ]
    }
    function test_regenerateEndsTheReading(data) {
        const s = open({ summary: "An answer." })
        click(s, "speakButton")
        tryCompare(s.detail.speechManager, "isSpeaking", true)
        if (data.fails) {
            ScreenFixture.failSpeaking("Audio streaming error.")
            tryVerify(() => shown(s, "speechFailure"))
        }
        proxy.answerDeltas(["New text"], 0, true)
        click(s, "regenerateButton")
        tryCompare(s.detail.speechManager, "isSpeaking", false)
        tryVerify(() => answerText(s) === "New text", 10000)
        compare(s.detail.speechManager.failureMessage, "")
    }

    function test_emailOnlyWithAMailProgramAndCopiesConfirmed() {
        const s = open({ summary: "An answer.", storeURL: "https://books.example/id1" })
        ScreenFixture.setMailProgram(false)
        const share = item(s, "answerShareMenu")
        click(s, "shareButton")
        tryVerify(() => share.opened)
        tryVerify(() => !findChild(share, "shareEmail").visible)
        const toast = item(s, "copiedToast")
        verify(!toast.opened)
        mouseClick(findChild(share, "shareCopy"))
        compare(ScreenFixture.copied, ["An answer."])
        tryVerify(() => toast.opened)
        compare(toast.contentItem.text, "Copied")
        tryVerify(() => !toast.opened, 5000)

        // The book's share menu asks the same.
        openOptions(s)
        mouseClick(item(s, "shareBookItem"))
        const bookShare = item(s, "bookShareMenu")
        tryVerify(() => bookShare.opened)
        verify(!findChild(bookShare, "shareEmail").visible)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !bookShare.visible)

        // The answer's own Copy button is confirmed too.
        click(s, "copyButton")
        tryVerify(() => toast.opened)

        // A mail program that appears is offered at the next opening.
        ScreenFixture.setMailProgram(true)
        click(s, "shareButton")
        tryVerify(() => share.opened)
        tryVerify(() => findChild(share, "shareEmail").visible)
    }
}

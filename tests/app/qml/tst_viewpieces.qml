import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Tomely

TestCase {
    id: testCase
    name: "ViewPieces"
    width: 600
    height: 800
    visible: true
    when: windowShown

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }

    Component {
        id: emptyComponent
        EmptyContentView {
            width: 300
            imageSize: 75
            image: "magnifyingglass.circle"
            title: "No Results Found"
        }
    }
    Component {
        id: toolbarComponent
        Row {
            AppToolbarButton { objectName: "button"; text: "Settings"; symbol: "gearshape" }
            AppToolbarMenu {
                objectName: "menu"; text: "Sort By"; symbol: "arrow.up.arrow.down"
                AppMenuItem { text: "Name" }
            }
            CloseButton { objectName: "close" }
        }
    }
    Component {
        id: alertComponent
        AppAlert {
            id: alert
            property int cancelled: 0
            property int removed: 0
            property int dismissals: 0
            title: "Remove Dune?"
            message: "Are you sure you want to remove this book?"
            onDismissed: { ++dismissals; presented = false }
            actions: [
                AlertAction { text: "Cancel"; role: AlertAction.Cancel; onTriggered: ++alert.cancelled },
                AlertAction { text: "Remove"; role: AlertAction.Destructive; onTriggered: ++alert.removed }
            ]
        }
    }
    Component {
        id: retryAlertComponent
        AppAlert {
            id: retryAlert
            property int retried: 0
            title: "Error"
            message: "The request timed out."
            onDismissed: presented = false
            actions: [
                AlertAction { text: "Cancel"; role: AlertAction.Cancel },
                AlertAction { text: "Try Again"; onTriggered: ++retryAlert.retried }
            ]
        }
    }
    Component {
        id: coverComponent
        SheetPresenter {
            dismissible: false
            fullScreen: true
            sheet: Component { Rectangle { color: "white" } }
        }
    }
    Component {
        id: capsuleComponent
        Item {
            width: 900
            CapsuleButton { objectName: "capsule"; text: "Add"; width: Math.min(parent.width, maximumWidth) }
        }
    }

    function texts(item) {
        let found = []
        if (item.text !== undefined && item instanceof Text && item.visible)
            found.push(item.text)
        for (let i = 0; i < item.children.length; ++i)
            found = found.concat(texts(item.children[i]))
        return found
    }

    function test_emptyStateMessageShrinksBeforeCutting_data() {
        return [
            { tag: "short", message: "Try another spelling.", shrinks: false },
            { tag: "longer than three lines", shrinks: true,
              message: "We couldn’t find any books in your library matching your search, not by title, not by author, not by any other word that you typed into the field above, however long it was." }
        ]
    }
    function test_emptyStateMessageShrinksBeforeCutting(data) {
        const view = createTemporaryObject(emptyComponent, testCase, { message: data.message })
        const message = findChild(view, "emptyMessage")
        waitForRendering(view)
        const full = Theme.subheadlineFont.pixelSize
        if (data.shrinks) {
            verify(message.fontInfo.pixelSize < full)
            verify(message.fontInfo.pixelSize >= Math.floor(full * 0.8))
        } else {
            compare(message.fontInfo.pixelSize, full)
        }
        verify(message.lineCount <= 3)
        compare(findChild(view, "emptyImage").fill, true)
    }

    // "AI-powered" stays whole on a line too narrow for it; the text is
    // otherwise unchanged.
    function test_emptyStateKeepsHyphenatedWordsWhole() {
        const word = "AI-powered"
        const metrics = Qt.createQmlObject("import QtQuick; TextMetrics {}", testCase)
        metrics.font = Theme.subheadlineFont
        metrics.text = word
        const view = createTemporaryObject(emptyComponent, testCase,
                                           { message: word, width: metrics.advanceWidth * 0.7 + 2 * Style.padding })
        const message = findChild(view, "emptyMessage")
        waitForRendering(view)
        compare(message.lineCount, 1)
        compare(message.text, "AI\u2011powered")
        metrics.destroy()
    }

    Component {
        id: controlsComponent
        Column {
            AppTextField { objectName: "field"; placeholderText: "Name" }
            AppButton { objectName: "button"; text: "Save" }
            AppButton { objectName: "stop"; symbol: "stop.fill"; Accessible.name: "Stop" }
            AppSwitch { objectName: "switch"; text: "Haptics" }
            ListRow { objectName: "row"; text: "Contact Us"; symbol: "message" }
            AppToolbarButton { objectName: "settings"; text: "Settings"; symbol: "gearshape" }
            CloseButton { objectName: "close" }
        }
    }

    // Tab reaches each control in turn, and each shows the same focus ring.
    function test_oneFocusRing() {
        const column = createTemporaryObject(controlsComponent, testCase)
        waitForRendering(column)
        findChild(column, "field").forceActiveFocus(Qt.TabFocusReason)
        for (const name of ["field", "button", "stop", "switch", "row", "settings", "close"]) {
            const control = findChild(column, name)
            verify(control.activeFocus, name + " has the focus")
            const ring = findChild(control, "focusRing")
            verify(ring, name + " has a focus ring")
            verify(ring.visible, name + " shows its focus ring")
            compare(String(ring.border.color), String(Theme.themeColor))
            keyClick(Qt.Key_Tab)
            verify(!ring.visible, name + " hides its focus ring once left")
        }
    }

    // A focused button (a list row, a labelled or an icon button, a
    // toolbar button) is pressed with Return as with Space.
    function test_returnPressesAFocusedButton_data() {
        return [ { tag: "row" }, { tag: "button" }, { tag: "stop" }, { tag: "settings" }, { tag: "close" } ]
    }
    function test_returnPressesAFocusedButton(data) {
        const column = createTemporaryObject(controlsComponent, testCase)
        waitForRendering(column)
        const row = findChild(column, data.tag)
        const clicks = createTemporaryObject(signalSpyComponent, testCase, {target: row, signalName: "clicked"})
        row.forceActiveFocus(Qt.TabFocusReason)
        for (const key of [Qt.Key_Return, Qt.Key_Enter, Qt.Key_Space])
            keyClick(key)
        compare(clicks.count, 3)
    }

    // Icon-only buttons name themselves in a tool tip, on hover and on focus;
    // buttons with a visible label have none.
    function test_iconOnlyButtonsHaveToolTips() {
        const column = createTemporaryObject(controlsComponent, testCase)
        waitForRendering(column)
        const settings = findChild(column, "settings")
        mouseMove(settings)
        tryCompare(settings.toolTip, "visible", true)
        compare(settings.toolTip.text, "Settings")
        mouseMove(column, column.width + 50, 5)
        tryCompare(settings.toolTip, "visible", false)

        const close = findChild(column, "close")
        close.forceActiveFocus(Qt.TabFocusReason)
        tryCompare(close.toolTip, "visible", true)
        compare(close.toolTip.text, "Close")

        const stop = findChild(column, "stop")
        mouseMove(stop)
        tryCompare(stop.toolTip, "visible", true)
        compare(stop.toolTip.text, "Stop")

        const labelled = findChild(column, "button")
        mouseMove(labelled)
        tryVerify(() => labelled.hovered)
        verify(!labelled.toolTip.shown)
        verify(!labelled.toolTip.visible)
    }

    Component {
        id: iconComponent
        SymbolIcon { symbol: "gearshape"; size: 22 }
    }
    // Icons grow with the text size; one inside a cover keeps its size.
    function test_iconsScaleWithTheText() {
        const icon = createTemporaryObject(iconComponent, testCase)
        compare(icon.implicitWidth, 22)
        Theme.textScale = 1.5
        compare(icon.implicitWidth, 33)
        icon.scalesWithText = false
        compare(icon.implicitWidth, 22)
        Theme.textScale = 1
    }

    // A toolbar button's tip sits beside it (not over what is under it) and
    // stays away once the button is pressed, until the pointer leaves.
    function test_toolbarTipBesideAndGoneWhenPressed() {
        const row = createTemporaryObject(toolbarComponent, testCase)
        waitForRendering(row)
        const button = findChild(row, "button")
        mouseMove(button)
        tryCompare(button.toolTip, "visible", true)
        verify(button.toolTip.x >= button.width, "tip at x " + button.toolTip.x)
        verify(button.toolTip.y + button.toolTip.height > 0 && button.toolTip.y < button.height,
               "tip at y " + button.toolTip.y)
        mouseClick(button)
        tryCompare(button.toolTip, "visible", false)
        wait(700) // longer than the tip's delay: it must not come back
        verify(!button.toolTip.visible)
        mouseMove(row, row.width + 100, 300)
        mouseMove(button)
        tryCompare(button.toolTip, "visible", true)
    }

    function test_toolbarLabelsShowTheirSymbolOnly() {
        const row = createTemporaryObject(toolbarComponent, testCase)
        waitForRendering(row)
        for (const name of ["button", "menu", "close"]) {
            const item = findChild(row, name)
            verify(item.text.length > 0)
            compare(texts(item), [])
        }
        compare(findChild(row, "close").text, "Close")
        compare(findChild(row, "close").symbol, "xmark")
    }

    function test_alertButtons() {
        const alert = createTemporaryObject(alertComponent, testCase)
        alert.presented = true
        tryCompare(alert, "opened", true)
        const cancel = findChild(alert.contentItem, "alertButton0")
        const remove = findChild(alert.contentItem, "alertButton1")
        // Buttons in the theme colour (set at start), destructive ones red.
        compare(cancel.contentItem.color, Theme.themeColor)
        compare(remove.contentItem.color, Theme.destructiveColor)
        mouseClick(remove)
        tryCompare(alert, "visible", false)
        compare(alert.removed, 1)
        compare(alert.cancelled, 0)
        compare(alert.dismissals, 1)
        verify(!alert.presented)

        // Escape answers with the cancel button.
        alert.presented = true
        tryCompare(alert, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(alert, "visible", false)
        compare(alert.cancelled, 1)
        compare(alert.removed, 1)
        compare(alert.dismissals, 2)

        // Return chooses the default button, here the cancel one (Return
        // never removes), or the focused one.
        alert.presented = true
        tryCompare(alert, "opened", true)
        verify(cancel.Accessible.defaultButton)
        keyClick(Qt.Key_Return)
        tryCompare(alert, "visible", false)
        compare(alert.cancelled, 2)
        alert.presented = true
        tryCompare(alert, "opened", true)
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Tab)
        verify(remove.activeFocus)
        keyClick(Qt.Key_Return)
        tryCompare(alert, "visible", false)
        compare(alert.removed, 2)
        compare(alert.cancelled, 2)
    }

    // An alert with an ordinary action: Return takes it.
    function test_alertReturnTakesTheDefaultAction() {
        const alert = createTemporaryObject(retryAlertComponent, testCase)
        alert.presented = true
        tryCompare(alert, "opened", true)
        verify(findChild(alert.contentItem, "alertButton1").Accessible.defaultButton)
        keyClick(Qt.Key_Return)
        tryCompare(alert, "visible", false)
        compare(alert.retried, 1)
    }

    function test_longMessageKeepsTheButtonsInTheWindow_data() {
        return [
            { tag: "many lines", message: "A gateway said no. ".repeat(400) },
            { tag: "one long word", message: "x".repeat(1024 * 1024) }
        ]
    }
    function test_longMessageKeepsTheButtonsInTheWindow(data) {
        const alert = createTemporaryObject(alertComponent, testCase, { message: data.message })
        alert.presented = true
        tryCompare(alert, "opened", true)
        const shown = findChild(alert.contentItem, "alertMessage").text
        compare(shown.length, 2000)
        verify(shown.endsWith("\u2026"))
        verify(alert.height <= testCase.height - 2 * 24, alert.height)
        const remove = findChild(alert.contentItem, "alertButton1")
        const bottom = remove.mapToItem(null, 0, remove.height).y
        verify(bottom <= testCase.height, bottom)
        verify(remove.height >= 44)
        // The message scrolls inside the alert.
        const area = findChild(alert.contentItem, "alertMessageArea")
        verify(area.contentHeight > area.height)
        mouseClick(remove)
        tryCompare(alert, "visible", false)
        compare(alert.removed, 1)
    }

    TextMetrics { id: alertTitleMetrics }

    function test_alertTitleIsPlainText() {
        // The removal alert's title carries a book's title from the catalogue.
        const alert = createTemporaryObject(alertComponent, testCase)
        alert.title = "Remove <i>x</i><img src=\"image://symbol/gearshape\" width=\"300\">?"
        alert.presented = true
        tryCompare(alert, "opened", true)
        const title = findChild(alert.contentItem, "alertTitle")
        alertTitleMetrics.font = title.font
        alertTitleMetrics.text = alert.title
        fuzzyCompare(title.implicitWidth, alertTitleMetrics.advanceWidth, 2)
    }

    function test_coverThatCannotBeDismissed() {
        const cover = createTemporaryObject(coverComponent, testCase)
        let dismissed = 0
        cover.dismissed.connect(() => ++dismissed)
        cover.presented = true
        tryCompare(cover, "opened", true)
        keyClick(Qt.Key_Escape)
        mouseClick(cover.contentItem, 5, 5)
        // A closing sheet stops counting as opened at once.
        verify(cover.opened)
        verify(cover.visible)
        compare(dismissed, 0)
        cover.presented = false
        tryCompare(cover, "visible", false)
        compare(dismissed, 1)
    }

    function test_capsuleStopsGrowingAt400() {
        const holder = createTemporaryObject(capsuleComponent, testCase)
        compare(findChild(holder, "capsule").width, 400)
        verify(findChild(holder, "capsule").height >= 60)
    }
}

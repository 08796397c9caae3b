import QtQuick
import QtTest
import Tomely

TestCase {
    id: testCase
    name: "SettingsView"
    width: 430
    height: 900
    visible: true
    when: windowShown

    Component {
        id: viewComponent
        SettingsView {
            width: testCase.width
            height: testCase.height
        }
    }

    SignalSpy {
        id: dismissSpy
        signalName: "dismissRequested"
    }

    function createView() {
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        view.viewModel.monitor = driver.monitor
        waitForRendering(view)
        dismissSpy.clear()
        dismissSpy.target = view
        driver.clearOpenedUrls()
        return view
    }

    // Tab and Shift+Tab walk every control of the list, and each one they
    // reach is scrolled into view.
    function test_focusedRowComesIntoView() {
        const view = createView()
        const list = findChild(view, "settingsList")
        verify(list.contentHeight > list.height, "the list scrolls at 900 points")
        findChild(view, "closeButton").forceActiveFocus(Qt.TabFocusReason)
        const window = testCase.Window.window
        let lowest = 0
        for (const key of [Qt.Key_Tab, Qt.Key_Backtab]) {
            for (let i = 0; i < 30; ++i) {
                keyClick(key)
                const item = window.activeFocusItem
                verify(item)
                let inList = false
                for (let p = item; p; p = p.parent)
                    inList = inList || p === list.contentItem
                if (!inList)
                    continue
                const r = item.mapToItem(list, 0, 0, item.width, item.height)
                verify(r.y >= -0.5 && r.y + r.height <= list.height + 0.5,
                       (item.objectName || item.text) + " at " + r.y + ".." + (r.y + r.height) + " in " + list.height)
                lowest = Math.max(lowest, list.contentY)
            }
        }
        verify(lowest > 0, "the list scrolled to reach the lower rows")
    }

    function clickRow(view, name) {
        const row = findChild(view, name)
        verify(row, name)
        mouseClick(row)
    }

    // Scrolled to the end, the AI service choices stay under the pointer
    // when a choice hides the details below them; the key field is there
    // the first time OpenAI is chosen.
    function test_serviceChoicesStayPut() {
        const view = createView()
        // Short enough that the list scrolls.
        view.height = 800
        const list = findChild(view, "settingsList")
        verify(list.contentHeight > list.height + 100)
        const openAI = findChild(view, "openAIChoice")
        const tomely = findChild(view, "tomelyChoice")
        const keyField = findChild(view, "keyField")
        list.contentY = list.contentHeight - list.height
        waitForRendering(view)
        mouseClick(openAI)
        verify(openAI.chosen)
        waitForRendering(view)
        // The key field is laid out inside the window, below the choices.
        const keyY = keyField.mapToItem(view, 0, 0).y
        verify(keyField.visible && keyField.height > 20, "key field shown")
        verify(keyY > openAI.mapToItem(view, 0, 0).y, "key field under the choices")
        // In view once scrolled there.
        list.contentY = list.contentHeight - list.height
        waitForRendering(view)
        const inView = keyField.mapToItem(view, 0, keyField.height).y
        verify(inView <= view.height, "key field end " + inView + " within " + view.height
               + " (content " + list.contentHeight + ", y " + list.contentY + ")")
        mouseClick(keyField)
        verify(keyField.activeFocus)

        list.contentY = list.contentHeight - list.height
        waitForRendering(view)
        const before = tomely.mapToItem(view, 0, 0).y
        mouseClick(tomely)
        verify(tomely.chosen)
        waitForRendering(view)
        compare(tomely.mapToItem(view, 0, 0).y, before)
        // The next click lands on the row that was under the pointer.
        mouseClick(openAI)
        verify(openAI.chosen)
    }

    // The list follows the focus: Tab reaches the answer language below the
    // fold, and a row above is scrolled back into view.
    function test_tabKeepsTheFocusedRowInView() {
        const view = createView()
        view.height = 600
        const list = findChild(view, "settingsList")
        const row = findChild(view, "answerLanguageRow")
        const inView = item => item.mapToItem(view, 0, 0).y >= 0
                               && item.mapToItem(view, 0, item.height).y <= view.height
        waitForRendering(view)
        verify(!inView(row))

        findChild(view, "syncServerRow").forceActiveFocus()
        keyClick(Qt.Key_Tab)
        verify(row.activeFocus)
        tryVerify(() => inView(row))
        verify(list.contentY > 0)

        const caption = findChild(view, "captionRow")
        caption.forceActiveFocus()
        tryVerify(() => inView(caption))
    }

    function test_switchesWriteThePreferences() {
        Preferences.bookInfoCaptionDisplayed = false
        Preferences.hapticFeedback = true
        const view = createView()
        const caption = findChild(findChild(view, "captionRow"), "switch")
        const haptics = findChild(findChild(view, "hapticsRow"), "switch")
        verify(!caption.checked)
        verify(haptics.checked)

        mouseClick(caption)
        verify(Preferences.bookInfoCaptionDisplayed)

        mouseClick(haptics)
        verify(!Preferences.hapticFeedback)
        const fired = driver.hapticsFired()
        Haptics.selection()
        compare(driver.hapticsFired(), fired)
        mouseClick(haptics)
        verify(Preferences.hapticFeedback)
        Haptics.selection()
        compare(driver.hapticsFired(), fired + 1)

        // Written elsewhere (the library's menu): the switch follows.
        Preferences.bookInfoCaptionDisplayed = false
        verify(!caption.checked)
        // A click anywhere on the row switches too.
        mouseClick(findChild(view, "captionRow"), 80, 20)
        verify(Preferences.bookInfoCaptionDisplayed)
        verify(caption.checked)
    }

    function test_syncRow() {
        const view = createView()
        const cell = findChild(view, "cloudSyncCell")
        compare(cell.text, "Sync Did Not Start")
        compare(cell.detail, "")

        driver.answerAccount(1)
        driver.setNetwork(true)
        driver.postSyncEvent(1, "2024-03-21T07:00:00", "2024-03-21T19:05:00", false)
        tryCompare(cell, "text", "Last sync failed: The sync server refused the change")
        verify(cell.detail.length > 0)
        compare(cell.detail, view.viewModel.syncDateText)
        compare(cell.symbol, "exclamationmark.icloud")

        // Offline the failure is not news: the import's caption and the
        // offline symbol.
        driver.setNetwork(false)
        tryCompare(cell, "symbol", "bolt.horizontal.icloud")
        compare(cell.text, "Sync Failed")

        // The sync server's row sits in the same section.
        compare(findChild(view, "syncServerRow").parent, cell.parent)
    }

    // Settings opened after sync ran: the row shows how it went from its
    // first drawing, and a long reason is shown whole.
    function test_syncRowFromFirstDrawing_data() {
        const setupOk = { type: 0, start: "2024-03-21T07:00:00", end: "2024-03-21T07:00:01", succeeded: true }
        const importOk = { type: 1, start: "2024-03-21T07:00:01", end: "2024-03-21T19:05:00", succeeded: true }
        const exportOk = { type: 2, start: "2024-03-21T19:05:00", end: "2024-03-21T19:05:01", succeeded: true }
        const unreachable = { type: 0, start: "2024-03-21T07:00:00", end: "2024-03-21T19:05:00", succeeded: false,
                              code: -1, error: "The sync server couldn’t be reached (Connection refused)." }
        const refused = { type: 0, start: "2024-03-21T07:00:00", end: "2024-03-21T19:05:00", succeeded: false,
                          code: 401, error: "The sync server didn’t accept the user name and password." }
        return [
            { tag: "off", history: { account: 3, network: true }, text: "Off", dated: false,
              symbol: "xmark.icloud" },
            { tag: "refused", history: { account: 2, network: true, events: [refused] },
              text: "The sync server didn’t accept the user name and password.", dated: false,
              symbol: "lock.icloud" },
            { tag: "unreachable", history: { account: 0, network: true, events: [unreachable] },
              text: "Last sync failed: The sync server couldn’t be reached (Connection refused).", dated: true,
              symbol: "exclamationmark.icloud" },
            { tag: "working", history: { account: 1, network: true, events: [setupOk, importOk, exportOk] },
              text: "Sync Successful", dated: true, symbol: "icloud" },
        ]
    }

    function test_syncRowFromFirstDrawing(data) {
        driver.remakeMonitor(data.history)
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        compare(view.viewModel.monitor, driver.monitor)
        waitForRendering(view)
        const cell = findChild(view, "cloudSyncCell")
        compare(cell.text, data.text)
        compare(cell.symbol, data.symbol)
        compare(cell.detail.length > 0, data.dated)
        compare(cell.detail, view.viewModel.syncDateText)
        // Nothing is cut off.
        const title = findTextItem(cell, data.text)
        verify(title, "title text item")
        verify(!title.truncated)
        verify(cell.height >= cell.contentItem.implicitHeight)
    }

    function findTextItem(item, text) {
        if (item.text === text && item.hasOwnProperty("truncated"))
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findTextItem(item.children[i], text)
            if (found)
                return found
        }
        return null
    }

    function test_links() {
        driver.setHandled("itms-apps", false)
        const view = createView()
        clickRow(view, "privacyRow")
        clickRow(view, "termsRow")
        clickRow(view, "reviewRow")
        tryVerify(() => driver.openedUrls().length === 3)
        compare(driver.openedUrls(), ["https://tomely.app/privacypolicy", "https://tomely.app/termsofuse",
                                      "https://apps.apple.com/us/app/apple-store/id7300415528?mt=8&action=write-review"])
    }

    function test_share() {
        const view = createView()
        const alert = findChild(view, "shareAlert")
        clickRow(view, "shareRow")
        verify(alert.presented)
        alert.actions[0].triggered()
        alert.actions[1].triggered()
        compare(driver.openedUrls(), ["https://apps.apple.com/us/app/tomely/id7300415528"])
        compare(driver.clipboardText(), "https://apps.apple.com/us/app/tomely/id7300415528")
    }

    function test_contactUsOpensSupport() {
        const view = createView()
        const sheet = findChild(view, "supportSheet")
        verify(!sheet.visible)
        clickRow(view, "contactRow")
        verify(view.viewModel.supportViewPresented)
        tryCompare(sheet, "opened", true)
        const support = sheet.view
        verify(support)
        mouseClick(findChild(support, "closeButton"))
        tryCompare(sheet, "visible", false)
        verify(!view.viewModel.supportViewPresented)
        compare(dismissSpy.count, 0)
    }

    function test_closeAndAbout() {
        const view = createView()
        compare(findChild(view, "versionLabel").text, "v" + view.viewModel.appVersionString)
        verify(view.viewModel.appVersionString.length > 0)
        mouseClick(findChild(view, "closeButton"))
        compare(dismissSpy.count, 1)
    }
}

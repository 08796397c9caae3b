import QtQuick
import QtTest
import Tomely

TestCase {
    id: testCase
    name: "SupportView"
    width: 430
    height: 900
    visible: true
    when: windowShown

    Component {
        id: viewComponent
        SupportView {
            width: testCase.width
            height: testCase.height
        }
    }

    SignalSpy {
        id: dismissSpy
        signalName: "dismissRequested"
    }

    function createView(mailProgram) {
        driver.setHandled("mailto", mailProgram)
        driver.clearOpenedUrls()
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        dismissSpy.clear()
        dismissSpy.target = view
        return view
    }

    function subjectOf(url) {
        const match = /[?&]subject=([^&]*)/.exec(url)
        return match ? decodeURIComponent(match[1]) : null
    }

    function test_rowsPrepareMail() {
        const view = createView(true)
        const bug = findChild(view, "supportRow1")
        const question = findChild(view, "supportRow0")
        tryCompare(bug, "enabled", true)

        mouseClick(bug)
        tryCompare(view.viewModel, "mailViewPresented", false)
        compare(driver.openedUrls().length, 1)
        const mail = driver.openedUrls()[0]
        verify(mail.startsWith("mailto:support@tomely.app?"), mail)
        compare(subjectOf(mail), "Tomely Bug Report")

        mouseClick(question)
        tryCompare(view.viewModel, "mailViewPresented", false)
        compare(driver.openedUrls().length, 2)
        compare(subjectOf(driver.openedUrls()[1]), "Tomely Question")
        compare(dismissSpy.count, 0)
    }

    function test_rowsDisabledWithoutMailProgram() {
        const answersBefore = driver.schemeAnswers()
        const view = createView(false)
        // The view has been told there is no mail program.
        tryVerify(() => driver.schemeAnswers() > answersBefore)
        for (let i = 0; i < 3; ++i) {
            const row = findChild(view, "supportRow" + i)
            verify(!row.enabled)
            mouseClick(row)
        }
        verify(!view.viewModel.mailViewPresented)
        compare(driver.openedUrls().length, 0)

        // The screen says why, and offers the address to copy.
        const notice = findChild(view, "noMailNotice")
        verify(notice.visible)
        compare(findChild(view, "supportAddress").text, "support@tomely.app")
        mouseClick(findChild(view, "copyAddressButton"))
        compare(driver.clipboardText(), "support@tomely.app")
    }

    // The address stays whole on one line, whatever the text size: a
    // button beside it that leaves no room goes below it.
    function test_addressStaysWhole_data() {
        return [
            { tag: "phone", width: 430, scale: 1 },
            { tag: "phone, 150 %", width: 430, scale: 1.5 },
            { tag: "narrow, 200 %", width: 320, scale: 2 },
            { tag: "desktop, 150 %", width: 1280, scale: 1.5 }
        ]
    }
    function test_addressStaysWhole(data) {
        const before = Theme.textScale
        Theme.textScale = data.scale
        try {
            const view = createView(false)
            view.width = data.width
            const notice = findChild(view, "noMailNotice")
            tryVerify(() => notice.visible)
            const address = findChild(view, "supportAddress")
            const button = findChild(view, "copyAddressButton")
            tryCompare(address, "lineCount", 1)
            verify(address.width >= address.contentWidth, address.width + " < " + address.contentWidth)
            const right = button.mapToItem(notice, button.width, 0).x
            verify(right <= notice.width, "the button ends at " + right + " of " + notice.width)
        } finally {
            Theme.textScale = before
        }
    }

    function test_noNoticeWithMailProgram() {
        const view = createView(true)
        tryCompare(findChild(view, "supportRow0"), "enabled", true)
        verify(!findChild(view, "noMailNotice").visible)
    }

    function test_close() {
        const view = createView(true)
        mouseClick(findChild(view, "closeButton"))
        compare(dismissSpy.count, 1)
    }
}

import QtQuick
import QtTest
import Tomely
import TomelyTest

TestCase {
    id: testCase
    name: "TransferSheet"
    width: 430
    height: 900
    visible: true
    when: windowShown

    readonly property string header: "Book Id,Title,Author,ISBN,ISBN13,Year Published\n"

    Component {
        id: viewComponent
        SettingsView {
            width: testCase.width
            height: testCase.height
        }
    }

    function open(view, rowName) {
        const presenter = findChild(view, "transferSheet")
        waitForRendering(view)
        mouseClick(findChild(view, rowName))
        tryCompare(presenter, "opened", true)
        return presenter
    }

    function textShown(item, text) {
        if (!item || !item.visible)
            return false
        if (item.text === text)
            return true
        for (let i = 0; i < item.children.length; ++i) {
            if (textShown(item.children[i], text))
                return true
        }
        return false
    }

    function init() {
        StoreFixture.removeAll()
    }

    // An import from a chosen file: the summary is shown, Return closes.
    function test_importShowsSummary() {
        const view = createTemporaryObject(viewComponent, testCase)
        const presenter = open(view, "importRow")
        const sheet = presenter.view
        compare(sheet.title, "Import from Another App")
        const vm = sheet.viewModel
        vm.lookupIntervalMs = 0
        const file = transferFiles.write("export.csv", header
                                         + "1,\"Dune (Dune, #1)\",Frank Herbert,,=\"9780441013593\",1965\n"
                                         + "2,Private Zine,Me,,,2020\n"
                                         + "3,Dune,Frank Herbert,,,1965\n"
                                         + "4,broken\n")
        verify(sheet.run(file))
        tryCompare(vm, "hasSummary", true, 10000)
        verify(!findChild(sheet, "progressSection").visible)
        const summary = findChild(sheet, "summarySection")
        verify(summary.visible)
        verify(textShown(summary, "Import Finished"))
        verify(textShown(summary, "Found in the catalogue"))
        verify(textShown(summary, "Line 5"))
        compare(StoreFixture.bookCount(), 2)
        const done = findChild(sheet, "primaryButton")
        compare(done.text, "Done")
        tryVerify(() => done.activeFocus)
        keyClick(Qt.Key_Return)
        tryCompare(presenter, "visible", false)
    }

    // Opened a second time, the sheet starts clean: no message of the last
    // time, the mode of the row that opened it.
    function test_reopensClean() {
        const view = createTemporaryObject(viewComponent, testCase)
        let presenter = open(view, "importRow")
        const refused = transferFiles.write("notes.csv", "Name,Pages\nDune,412\n")
        verify(!presenter.view.run(refused))
        const error = findChild(presenter.view, "errorLabel")
        verify(error.visible)
        verify(error.text.indexOf("Goodreads or StoryGraph") >= 0)
        compare(StoreFixture.bookCount(), 0)
        keyClick(Qt.Key_Escape)
        tryCompare(presenter, "visible", false)

        presenter = open(view, "importRow")
        verify(!findChild(presenter.view, "errorLabel").visible)
        compare(findChild(presenter.view, "primaryButton").text, "Choose File…")
        keyClick(Qt.Key_Escape)
        tryCompare(presenter, "visible", false)

        presenter = open(view, "exportRow")
        compare(presenter.view.title, "Export Library")
        compare(findChild(presenter.view, "primaryButton").text, "Choose Folder…")
        verify(presenter.view.run(transferFiles.folder()))
        tryCompare(presenter.view.viewModel, "hasSummary", true)
        verify(textShown(presenter.view, "Backup file"))
        keyClick(Qt.Key_Escape)
        tryCompare(presenter, "visible", false)
    }

    // Return asks for the file (the folder, for an export) in the dialog.
    function test_returnOpensTheDialog_data() {
        return [{ tag: "import", row: "importRow", dialog: "fileDialog" },
                { tag: "export", row: "exportRow", dialog: "folderDialog" },
                { tag: "restore", row: "restoreRow", dialog: "fileDialog" }]
    }
    function test_returnOpensTheDialog(data) {
        // A dialog that cannot be built (a QML module missing) only warns.
        failOnWarning(/./)
        const view = createTemporaryObject(viewComponent, testCase)
        const presenter = open(view, data.row)
        const dialog = presenter.view[data.dialog]
        tryVerify(() => findChild(presenter.view, "primaryButton").activeFocus)
        keyClick(Qt.Key_Return)
        tryCompare(dialog, "visible", true)
        dialog.reject()
        tryCompare(dialog, "visible", false)
        verify(!presenter.view.viewModel.busy)
        presenter.close()
        tryCompare(presenter, "visible", false)
    }

    // Tab moves between the sheet's controls; while an import runs, Escape
    // is Cancel and the sheet stays to show what was kept; then Escape closes.
    function test_keyboard() {
        const view = createTemporaryObject(viewComponent, testCase)
        const presenter = open(view, "importRow")
        const sheet = presenter.view
        const button = findChild(sheet, "primaryButton")
        tryVerify(() => button.activeFocus)
        keyClick(Qt.Key_Tab)
        verify(!button.activeFocus)
        verify(sheet.Window.activeFocusItem !== null)
        keyClick(Qt.Key_Tab)
        tryVerify(() => button.activeFocus)

        let rows = header
        for (let i = 1; i <= 6; ++i)
            rows += i + ",Notebook " + i + ",Me,,,2020\n"
        verify(sheet.run(transferFiles.write("six.csv", rows)))
        const vm = sheet.viewModel
        verify(findChild(sheet, "progressSection").visible)
        compare(button.text, "Cancel")
        tryVerify(() => vm.progress >= 1, 10000)
        keyClick(Qt.Key_Escape)
        compare(vm.busy, false)
        compare(vm.summaryTitle, "Import Stopped")
        verify(presenter.opened)
        const kept = StoreFixture.bookCount()
        verify(kept >= 1 && kept < 6, "kept " + kept)
        keyClick(Qt.Key_Escape)
        tryCompare(presenter, "visible", false)
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Tomely

// The sheet that moves the library in and out: imports another app's CSV
// export, exports the library (Markdown files and a backup) or restores a
// backup. It asks for the file or folder, shows the progress with a Cancel,
// then the summary. Return chooses (or closes after the summary), Escape
// cancels a running operation and otherwise closes.
SheetScaffold {
    id: root

    // What the sheet offers (TransferVM.Import, .Export or .Restore).
    property int mode: TransferVM.Import
    readonly property alias viewModel: vm
    readonly property alias fileDialog: fileDialog
    readonly property alias folderDialog: folderDialog

    signal dismissRequested()

    title: vm.title
    // Closing stops a running operation; what it did so far stays.
    onCloseRequested: {
        vm.cancel()
        dismissRequested()
    }

    TransferVM {
        id: vm
        mode: root.mode
    }

    // Return: the step the sheet offers.
    function confirm() {
        if (vm.busy)
            return
        if (vm.hasSummary)
            dismissRequested()
        else
            choose()
    }

    function choose() {
        if (vm.choosesFolder)
            folderDialog.open()
        else
            fileDialog.open()
    }

    // Runs the sheet's operation on a chosen file or folder.
    function run(url: url): bool {
        return vm.run(url)
    }

    focus: true
    Component.onCompleted: primaryButton.forceActiveFocus()
    Keys.onReturnPressed: confirm()
    Keys.onEnterPressed: confirm()
    // While something runs the presenter does not close on Escape (see the
    // settings sheet): Escape is Cancel then.
    Keys.onEscapePressed: event => {
        if (vm.busy)
            vm.cancel()
        else
            dismissRequested()
    }

    Connections {
        target: vm
        // The button under the pointer and the keyboard changes with the state.
        function onStateChanged() { Qt.callLater(() => primaryButton.forceActiveFocus()) } // qmllint disable
    }

    FileDialog {
        id: fileDialog
        title: vm.dialogTitle
        nameFilters: vm.nameFilters
        currentFolder: vm.readFolder
        onAccepted: root.run(selectedFile)
    }

    FolderDialog {
        id: folderDialog
        title: vm.dialogTitle
        currentFolder: vm.exportFolder
        onAccepted: root.run(selectedFolder)
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * Style.padding
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        onContentYChanged: root.scrolled = contentY > 4
        ScrollIndicator.vertical: ScrollIndicator {}

        ColumnLayout {
            id: column
            x: Math.max(Style.padding, (parent.width - Style.readableWidth) / 2)
            y: Style.padding
            width: Math.min(parent.width - 2 * Style.padding, Style.readableWidth)
            spacing: 16

            Text {
                objectName: "introText"
                Layout.fillWidth: true
                Layout.leftMargin: Style.padding
                Layout.rightMargin: Style.padding
                text: vm.introText
                font: Theme.footnoteFont
                color: Theme.secondaryLabelColor
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            // Under way: the count and Cancel.
            GroupedSection {
                objectName: "progressSection"
                Layout.fillWidth: true
                visible: vm.busy
                cardColor: Style.sheetGroupedRowColor

                Pane {
                    width: parent.width
                    padding: Style.padding
                    background: null

                    contentItem: ColumnLayout {
                        spacing: 10
                        Text {
                            Layout.fillWidth: true
                            text: vm.workingText
                            font: Style.headlineFont
                            color: Theme.labelColor
                        }
                        ProgressBar {
                            id: bar
                            objectName: "progressBar"
                            Layout.fillWidth: true
                            from: 0
                            to: Math.max(1, vm.total)
                            value: vm.progress
                            indeterminate: vm.total === 0
                            Accessible.name: vm.progressText
                            background: Rectangle {
                                implicitHeight: 6
                                radius: 3
                                color: Style.fillColor
                            }
                            contentItem: Item {
                                implicitHeight: 6
                                Rectangle {
                                    width: bar.indeterminate ? parent.width / 3 : bar.visualPosition * parent.width
                                    height: parent.height
                                    radius: 3
                                    color: Theme.themeColor
                                    SequentialAnimation on x {
                                        running: bar.indeterminate && bar.visible
                                        loops: Animation.Infinite
                                        NumberAnimation { from: 0; to: bar.width * 2 / 3; duration: 700; easing.type: Easing.InOutQuad }
                                        NumberAnimation { from: bar.width * 2 / 3; to: 0; duration: 700; easing.type: Easing.InOutQuad }
                                    }
                                }
                            }
                        }
                        Text {
                            objectName: "progressLabel"
                            Layout.fillWidth: true
                            text: vm.progressText
                            visible: text.length > 0
                            font: Theme.footnoteFont
                            color: Theme.secondaryLabelColor
                        }
                    }
                }
            }

            // The end: what was done.
            GroupedSection {
                objectName: "summarySection"
                Layout.fillWidth: true
                visible: vm.hasSummary
                header: vm.summaryTitle
                footer: vm.summaryNote
                cardColor: Style.sheetGroupedRowColor
                Accessible.name: vm.summaryText

                Repeater {
                    model: vm.summaryRows
                    delegate: SummaryLine {
                        required property var modelData
                        required property int index
                        label: modelData.label
                        value: modelData.value
                        first: index === 0
                    }
                }
            }

            Text {
                objectName: "errorLabel"
                Layout.fillWidth: true
                Layout.leftMargin: Style.padding
                Layout.rightMargin: Style.padding
                visible: text.length > 0
                text: vm.errorMessage
                font: Theme.footnoteFont
                color: Theme.destructiveColor
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            AppButton {
                id: primaryButton
                objectName: "primaryButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.minimumWidth: 200
                look: vm.busy ? AppButton.Gray : AppButton.Filled
                destructive: vm.busy
                text: vm.busy ? qsTr("Cancel") : vm.hasSummary ? qsTr("Done") : vm.chooseText
                onClicked: vm.busy ? vm.cancel() : root.confirm()
            }
        }
    }

    // One line of the summary: what, then how many (or which).
    component SummaryLine: Item {
        id: line
        property string label
        property string value
        property bool first: false
        width: parent ? parent.width : 0
        implicitHeight: Math.max(44, lineRow.implicitHeight + 20)
        Accessible.role: Accessible.StaticText
        Accessible.name: label + ": " + value

        AppDivider {
            visible: !line.first
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: Style.padding
        }
        RowLayout {
            id: lineRow
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: Style.padding
            anchors.rightMargin: Style.padding
            spacing: 12
            Text {
                text: line.label
                font: Theme.bodyFont
                color: Theme.labelColor
            }
            Text {
                Layout.fillWidth: true
                text: line.value
                font: Theme.bodyFont
                color: Theme.secondaryLabelColor
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.Wrap
            }
        }
    }

    // The focused control is scrolled into view.
    KeyboardScroller {
        flickable: scroll
    }
}

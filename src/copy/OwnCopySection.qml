pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Tomely

// The reader's own copy on the detail screen: "Attach Your Copy…" (with the
// progress and Cancel while it is read), then the switch "Use My Copy for
// Answers", the chapter they have read up to (shown as a chip) and Detach.
ColumnLayout {
    id: root

    required property OwnCopyVM vm

    spacing: 8

    FileDialog {
        id: fileDialog
        title: qsTr("Attach Your Copy")
        nameFilters: [qsTr("Books (*.epub *.pdf *.txt)"), qsTr("All files (*)")]
        onAccepted: root.vm.attach(selectedFile)
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        visible: !root.vm.attached && !root.vm.attaching
        AppButton {
            objectName: "attachCopyButton"
            look: AppButton.Plain
            symbol: "plus.circle"
            text: qsTr("Attach Your Copy…")
            onClicked: fileDialog.open()
        }
        Item { Layout.fillWidth: true }
    }

    RowLayout {
        objectName: "attachProgress"
        Layout.fillWidth: true
        spacing: 12
        visible: root.vm.attaching
        Text {
            text: qsTr("Reading your copy…")
            textFormat: Text.PlainText
            font: Theme.footnoteFont
            color: Theme.secondaryLabelColor
        }
        ProgressBar {
            Layout.fillWidth: true
            from: 0
            to: 1
            value: root.vm.progress
            Accessible.name: qsTr("Reading your copy")
        }
        AppButton {
            objectName: "cancelAttachButton"
            look: AppButton.Plain
            text: qsTr("Cancel")
            onClicked: root.vm.cancelAttach()
        }
    }

    Text {
        objectName: "attachFailure"
        Layout.fillWidth: true
        visible: root.vm.failure.length > 0
        text: root.vm.failure
        textFormat: Text.PlainText
        font: Theme.footnoteFont
        color: Theme.destructiveColor
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        visible: root.vm.attached
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: qsTr("Your copy: %1").arg(root.vm.fileName)
                textFormat: Text.PlainText
                font: Theme.footnoteFont
                color: Theme.secondaryLabelColor
                elide: Text.ElideMiddle
            }
            // The chip: how far the reader has read.
            Rectangle {
                objectName: "readUpToChip"
                visible: root.vm.readUpToChip.length > 0
                implicitWidth: chipText.implicitWidth + 20
                implicitHeight: chipText.implicitHeight + 8
                radius: height / 2
                color: Theme.secondaryBackgroundColor
                Accessible.role: Accessible.StaticText
                Accessible.name: chipText.text
                Text {
                    id: chipText
                    anchors.centerIn: parent
                    text: root.vm.readUpToChip
                    textFormat: Text.PlainText
                    font: Theme.footnoteFont
                    color: Theme.labelColor
                }
            }
            AppButton {
                objectName: "detachCopyButton"
                look: AppButton.Plain
                destructive: true
                text: qsTr("Detach")
                onClicked: root.vm.detach()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: qsTr("Use My Copy for Answers")
                textFormat: Text.PlainText
                font: Theme.bodyFont
                color: Theme.labelColor
                wrapMode: Text.Wrap
            }
            AppSwitch {
                objectName: "groundingSwitch"
                text: qsTr("Use My Copy for Answers")
                checked: root.vm.grounding
                onToggled: root.vm.grounding = checked
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: qsTr("I’ve Read Up To")
                textFormat: Text.PlainText
                font: Theme.bodyFont
                color: Theme.labelColor
            }
            ComboBox {
                objectName: "readUpToPicker"
                Layout.fillWidth: true
                Accessible.name: qsTr("I’ve Read Up To")
                model: root.vm.chapterChoices
                currentIndex: root.vm.readUpTo
                onActivated: index => root.vm.readUpTo = index
                // The same in light and dark: the theme's colours, not the style's.
                font: Theme.bodyFont
                palette.text: Theme.labelColor
                palette.buttonText: Theme.labelColor
                palette.button: Theme.secondaryBackgroundColor
                palette.window: Theme.secondaryBackgroundColor
                palette.base: Theme.secondaryBackgroundColor
                palette.highlight: Theme.themeColor
                palette.highlightedText: "white"
            }
        }
    }
}

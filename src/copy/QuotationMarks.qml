pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Tomely

// Under an answer: each quotation with its mark, "In your copy · Chapter 12"
// (opens the passage in a sheet) or "Not found in your copy", and the
// summary line. Computed whenever the answer is shown; nothing is stored.
ColumnLayout {
    id: root

    required property OwnCopyVM vm

    visible: vm.quotations.length > 0
    spacing: 6

    Text {
        objectName: "quotationSummary"
        Layout.fillWidth: true
        text: root.vm.summary
        textFormat: Text.PlainText
        font: Style.font(Theme.footnoteFont, Font.DemiBold)
        color: Theme.labelColor
        wrapMode: Text.Wrap
    }

    Repeater {
        model: root.vm.quotations
        delegate: RowLayout {
            id: row
            required property var modelData
            Layout.fillWidth: true
            spacing: 8
            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                symbol: row.modelData.found ? "checkmark.circle.fill" : "exclamationmark.circle"
                size: 16
                color: row.modelData.found ? Theme.themeColor : Theme.secondaryLabelColor
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: "“" + row.modelData.quote + "”"
                    textFormat: Text.PlainText
                    font: Theme.footnoteFont
                    color: Theme.labelColor
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                AppButton {
                    visible: row.modelData.found
                    look: AppButton.Plain
                    text: row.modelData.mark
                    font: Theme.footnoteFont
                    Accessible.name: row.modelData.mark + ": " + row.modelData.quote
                    onClicked: sheet.show(row.modelData.position)
                }
                Text {
                    visible: !row.modelData.found
                    text: row.modelData.mark
                    textFormat: Text.PlainText
                    font: Theme.footnoteFont
                    color: Theme.secondaryLabelColor
                    Accessible.name: row.modelData.mark + ": " + row.modelData.quote
                }
            }
        }
    }

    // The passage sheet: the passage with the text around it and its chapter.
    Popup {
        id: sheet
        objectName: "passageSheet"
        property var passages: []
        function show(position: int) {
            passages = root.vm.passage(position)
            open()
        }
        parent: T.Overlay.overlay
        modal: true
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 32 : 400, Style.readableWidth)
        height: Math.min(parent ? parent.height - 64 : 500, 520)
        padding: 16
        background: Rectangle {
            radius: 12
            color: Style.sheetBackgroundColor
        }
        contentItem: ColumnLayout {
            spacing: 12
            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: {
                        const current = sheet.passages.find(p => p.current)
                        return current ? root.vm.chapterLabel(current.chapter) : ""
                    }
                    textFormat: Text.PlainText
                    font: Theme.title3Font
                    color: Theme.labelColor
                    elide: Text.ElideRight
                }
                AppButton {
                    look: AppButton.Plain
                    text: qsTr("Done")
                    onClicked: sheet.close()
                }
            }
            Flickable {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentHeight: passageColumn.implicitHeight
                ScrollIndicator.vertical: ScrollIndicator {}
                ColumnLayout {
                    id: passageColumn
                    width: parent.width
                    spacing: 10
                    Repeater {
                        model: sheet.passages
                        delegate: Text {
                            required property var modelData
                            Layout.fillWidth: true
                            text: modelData.text
                            textFormat: Text.PlainText
                            font: modelData.current ? Style.font(Theme.bodyFont, Font.DemiBold) : Theme.bodyFont
                            color: modelData.current ? Theme.labelColor : Theme.secondaryLabelColor
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// The support sheet: three kinds of request, each preparing a mail to the
// makers in the user's mail program. Without a mail program the rows are
// disabled, and the screen says why and shows the address to write to.
SheetScaffold {
    id: root

    signal dismissRequested()

    readonly property alias viewModel: vm

    title: qsTr("Support")
    closeButtonColor: Theme.labelColor
    onCloseRequested: dismissRequested()

    SupportVM {
        id: vm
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
            spacing: 12

            Text {
                Layout.fillWidth: true
                text: qsTr("General")
                font: Style.font(Theme.bodyFont, Font.Bold)
                color: Theme.labelColor
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            // Why the rows do nothing, and where to write instead.
            ColumnLayout {
                objectName: "noMailNotice"
                Layout.fillWidth: true
                visible: !vm.canSendMail
                spacing: 8

                Text {
                    Layout.fillWidth: true
                    text: qsTr("There is no mail program on this computer to prepare these mails. You can write to us at this address:")
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font: Theme.subheadlineFont
                    color: Theme.secondaryLabelColor
                }
                // The button goes below the address when beside it the
                // address would have to break (large text, a narrow window).
                GridLayout {
                    id: addressRow
                    Layout.fillWidth: true
                    columns: address.implicitWidth + columnSpacing + copyAddress.implicitWidth <= width ? 2 : 1
                    columnSpacing: 12
                    rowSpacing: 8

                    TextEdit {
                        id: address
                        objectName: "supportAddress"
                        Layout.fillWidth: true
                        text: vm.supportAddress
                        readOnly: true
                        selectByMouse: true
                        selectByKeyboard: true
                        activeFocusOnPress: true
                        wrapMode: TextEdit.WrapAnywhere
                        textFormat: TextEdit.PlainText
                        font: Theme.bodyFont
                        color: Theme.labelColor
                        selectionColor: Theme.themeColor
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    AppButton {
                        id: copyAddress
                        objectName: "copyAddressButton"
                        Layout.maximumWidth: addressRow.width
                        look: AppButton.Gray
                        symbol: "doc.on.doc"
                        text: qsTr("Copy Address")
                        onClicked: Sharing.copy(vm.supportAddress)
                    }
                }
            }

            Repeater {
                model: vm.rows
                delegate: AbstractButton {
                    id: rowButton
                    required property var modelData
                    required property int index
                    objectName: "supportRow" + index
                    Layout.fillWidth: true
                    enabled: vm.canSendMail
                    opacity: enabled ? (pressed ? 0.6 : 1.0) : 0.4
                    focusPolicy: Qt.TabFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.title
                    contentItem: SupportCell {
                        title: rowButton.modelData.title
                        image: rowButton.modelData.image
                        FocusRing {
                            cornerRadius: parent.radius
                            shown: rowButton.visualFocus
                        }
                    }
                    onClicked: vm.selectRow(index)
                }
            }
        }
    }

    CopiedToast {
        objectName: "copiedToast"
    }

    // The mail, while it is being handed over. Loaded from its file: Qt 6.4's
    // Loader cannot instantiate an inline component of a bound file.
    Loader {
        id: mailLoader
        objectName: "mailLoader"
        active: vm.mailViewPresented
        // Made afresh for every mail, with the subject of the moment.
        onActiveChanged: {
            if (active)
                setSource("MailView.qml", { appName: vm.appName, subject: vm.mailSubject })
            else
                setSource("")
        }
    }
    Connections {
        target: mailLoader.item
        function onDismissRequested() { vm.mailViewPresented = false }
    }

    // The focused control is scrolled into view.
    KeyboardScroller {
        flickable: scroll
    }
}

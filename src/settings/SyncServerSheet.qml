pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// Where the library syncs to: the server's address, the user name and the
// password (kept in the system keyring). Presented as a sheet by the sync
// server row; Return saves, Escape closes. The messages sit under the form,
// so no field moves while one comes or goes.
SheetScaffold {
    id: root

    // Given by the row that presents the sheet, before the sheet is complete.
    property SyncServerVM viewModel
    readonly property alias addressField: addressField

    signal dismissRequested()

    title: qsTr("Sync Server")
    onCloseRequested: dismissRequested()

    Component.onCompleted: {
        viewModel.load()
        addressField.forceActiveFocus()
    }

    Connections {
        target: root.viewModel
        function onSaved() { root.dismissRequested() }
        function onRemoved() { root.dismissRequested() }
    }

    trailing: AppButton {
        objectName: "saveButton"
        look: AppButton.Plain
        text: qsTr("Save")
        enabled: !root.viewModel.busy
        onClicked: root.viewModel.save()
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
                Layout.leftMargin: Style.padding
                Layout.rightMargin: Style.padding
                text: qsTr("Your library is copied to a CouchDB server you choose, and from there to your other devices.")
                font: Theme.footnoteFont
                color: Theme.secondaryLabelColor
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            GroupedSection {
                Layout.fillWidth: true
                cardColor: Style.sheetGroupedRowColor

                Pane {
                    width: parent.width
                    padding: Style.padding
                    background: null

                    contentItem: ColumnLayout {
                        spacing: 6

                        Caption { text: qsTr("Server Address") }
                        AppTextField {
                            id: addressField
                            objectName: "addressField"
                            text: root.viewModel.serverAddress
                            placeholderText: "https://couch.example.com/tomely"
                            Accessible.name: qsTr("Server Address")
                            enabled: !root.viewModel.addressLocked
                            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                            Layout.fillWidth: true
                            onTextEdited: root.viewModel.serverAddress = text
                            Keys.onReturnPressed: root.viewModel.save()
                            Keys.onEnterPressed: root.viewModel.save()
                            KeyNavigation.tab: userField
                        }

                        Caption { text: qsTr("User Name"); Layout.topMargin: 6 }
                        AppTextField {
                            id: userField
                            objectName: "userField"
                            text: root.viewModel.userName
                            Accessible.name: qsTr("User Name")
                            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                            Layout.fillWidth: true
                            onTextEdited: root.viewModel.userName = text
                            Keys.onReturnPressed: root.viewModel.save()
                            Keys.onEnterPressed: root.viewModel.save()
                            KeyNavigation.tab: passwordField
                        }

                        Caption { text: qsTr("Password"); Layout.topMargin: 6 }
                        AppTextField {
                            id: passwordField
                            objectName: "passwordField"
                            text: root.viewModel.password
                            echoMode: TextInput.Password
                            // Over AT-SPI Qt gives a password field no name, only its
                            // placeholder as description: that is what gets announced.
                            placeholderText: root.viewModel.hasStoredPassword ? qsTr("Kept in the keyring") : qsTr("Password")
                            Accessible.name: qsTr("Password")
                            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                            Layout.fillWidth: true
                            onTextEdited: root.viewModel.password = text
                            Keys.onReturnPressed: root.viewModel.save()
                            Keys.onEnterPressed: root.viewModel.save()
                        }
                    }
                }
            }

            Problem {
                objectName: "addressError"
                text: root.viewModel.addressError
            }
            Problem {
                objectName: "errorLabel"
                text: root.viewModel.errorMessage
                // An address problem is already said just above.
                visible: text.length > 0 && text !== root.viewModel.addressError
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                AppButton {
                    objectName: "removeButton"
                    look: AppButton.Plain
                    destructive: true
                    symbol: "trash"
                    text: qsTr("Remove Server")
                    visible: root.viewModel.isConfigured
                    enabled: !root.viewModel.busy
                    onClicked: root.viewModel.removeServer()
                }
                BusyIndicator {
                    running: root.viewModel.busy
                    visible: running
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                }
                Item { Layout.fillWidth: true }
            }
        }
    }

    component Caption: Text {
        font: Style.font(Theme.subheadlineFont, Font.DemiBold)
        color: Theme.labelColor
    }

    component Problem: Text {
        visible: text.length > 0
        font: Theme.footnoteFont
        color: Theme.destructiveColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.leftMargin: Style.padding
        Layout.rightMargin: Style.padding
    }

    // The focused control is scrolled into view.
    KeyboardScroller {
        flickable: scroll
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tomely

// Where the library syncs to: the server's address, the user name and the
// password (kept in the system keyring). Return saves, Escape closes.
Dialog {
    id: sheet

    required property SyncServerVM viewModel

    title: qsTr("Sync Server")
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, (parent ? parent.width : 440) - 32)
    closePolicy: Popup.CloseOnEscape
    focus: true

    onAboutToShow: {
        viewModel.load();
        addressField.forceActiveFocus();
    }

    Connections {
        target: sheet.viewModel
        function onSaved() { sheet.close(); }
        function onRemoved() { sheet.close(); }
    }

    contentItem: ColumnLayout {
        spacing: 6

        Label {
            text: qsTr("Your library is copied to a CouchDB server you choose, and from there to your other devices.")
            font: Theme.footnoteFont
            color: Theme.secondaryLabelColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Label { text: qsTr("Server Address"); font: Theme.subheadlineFont; color: Theme.labelColor }
        TextField {
            id: addressField
            objectName: "addressField"
            text: sheet.viewModel.serverAddress
            placeholderText: "https://couch.example.com/tomely"
            enabled: !sheet.viewModel.addressLocked
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            Layout.fillWidth: true
            onTextEdited: sheet.viewModel.serverAddress = text
            Keys.onReturnPressed: sheet.viewModel.save()
            KeyNavigation.tab: userField
        }
        Label {
            objectName: "addressError"
            visible: text.length > 0
            text: sheet.viewModel.addressError
            font: Theme.footnoteFont
            color: Theme.destructiveColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Label { text: qsTr("User Name"); font: Theme.subheadlineFont; color: Theme.labelColor }
        TextField {
            id: userField
            objectName: "userField"
            text: sheet.viewModel.userName
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            Layout.fillWidth: true
            onTextEdited: sheet.viewModel.userName = text
            Keys.onReturnPressed: sheet.viewModel.save()
            KeyNavigation.tab: passwordField
        }

        Label { text: qsTr("Password"); font: Theme.subheadlineFont; color: Theme.labelColor }
        TextField {
            id: passwordField
            objectName: "passwordField"
            text: sheet.viewModel.password
            echoMode: TextInput.Password
            placeholderText: sheet.viewModel.hasStoredPassword ? qsTr("Kept in the keyring") : ""
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            Layout.fillWidth: true
            onTextEdited: sheet.viewModel.password = text
            Keys.onReturnPressed: sheet.viewModel.save()
        }

        Label {
            objectName: "errorLabel"
            // An address problem is already shown under the address.
            visible: text.length > 0 && text !== sheet.viewModel.addressError
            text: sheet.viewModel.errorMessage
            font: Theme.footnoteFont
            color: Theme.destructiveColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.topMargin: 8
            Layout.fillWidth: true
            Button {
                text: qsTr("Remove Server")
                visible: sheet.viewModel.isConfigured
                enabled: !sheet.viewModel.busy
                palette.buttonText: Theme.destructiveColor
                onClicked: sheet.viewModel.removeServer()
            }
            BusyIndicator {
                running: sheet.viewModel.busy
                visible: running
                Layout.preferredHeight: 24
                Layout.preferredWidth: 24
            }
            Item { Layout.fillWidth: true }
            Button {
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
            Button {
                objectName: "saveButton"
                text: qsTr("Save")
                highlighted: true
                enabled: !sheet.viewModel.busy
                onClicked: sheet.viewModel.save()
            }
        }
    }
}

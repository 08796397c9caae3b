pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tomely

// The "AI Service" section of the settings sheet, header included: which
// service answers (the Tomely service, the user's own OpenAI key or a local
// model server), the key (kept in the system keyring, shown masked), the local
// server's address and model, and "Test Connection".
ColumnLayout {
    id: section

    readonly property AIServiceVM viewModel: AIServiceVM {}
    readonly property bool direct: viewModel.service !== AIServiceVM.TomelyService

    spacing: 0
    Component.onCompleted: viewModel.load()

    Label {
        text: qsTr("AI Service")
        Layout.fillWidth: true
        Layout.topMargin: 20
        Layout.bottomMargin: 8
        leftPadding: 16
        font.pixelSize: Theme.bodyFont.pixelSize
        font.weight: Font.Bold
        color: Theme.labelColor
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: content.implicitHeight + 24
        radius: 10
        color: Theme.secondaryGroupedBackgroundColor

        ColumnLayout {
            id: content
            x: 16
            y: 12
            width: parent.width - 32
            spacing: 6

            ButtonGroup { id: choices }
            Repeater {
                model: [
                    { name: "tomelyChoice", text: qsTr("Tomely Service"), value: AIServiceVM.TomelyService },
                    { name: "openAIChoice", text: qsTr("OpenAI (your key)"), value: AIServiceVM.OpenAI },
                    { name: "localChoice", text: qsTr("Local model server"), value: AIServiceVM.LocalServer }
                ]
                delegate: RadioButton {
                    required property var modelData
                    objectName: modelData.name
                    text: modelData.text
                    checked: section.viewModel.service === modelData.value
                    ButtonGroup.group: choices
                    font: Theme.bodyFont
                    Layout.fillWidth: true
                    onClicked: section.viewModel.service = modelData.value
                }
            }

            ColumnLayout {
                visible: section.viewModel.service === AIServiceVM.LocalServer
                spacing: 6
                Layout.fillWidth: true
                Layout.topMargin: 6

                Caption { text: qsTr("Server Address") }
                TextField {
                    objectName: "addressField"
                    text: section.viewModel.localServerAddress
                    placeholderText: "http://localhost:11434/v1"
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    Layout.fillWidth: true
                    onTextEdited: section.viewModel.localServerAddress = text
                    onEditingFinished: section.viewModel.commitAddress()
                }
                Problem { objectName: "addressError"; text: section.viewModel.addressError }

                Caption { text: qsTr("Model") }
                RowLayout {
                    Layout.fillWidth: true
                    ComboBox {
                        objectName: "modelPicker"
                        model: section.viewModel.models
                        currentIndex: section.viewModel.models.indexOf(section.viewModel.selectedModel)
                        displayText: section.viewModel.selectedModel.length > 0 ? section.viewModel.selectedModel
                                                                                 : qsTr("No model chosen")
                        Accessible.name: qsTr("Model")
                        Layout.fillWidth: true
                        onActivated: index => section.viewModel.selectedModel = section.viewModel.models[index]
                    }
                    Button {
                        text: qsTr("Refresh")
                        enabled: !section.viewModel.modelsLoading
                        onClicked: section.viewModel.refreshModels()
                    }
                    BusyIndicator {
                        running: section.viewModel.modelsLoading
                        visible: running
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                    }
                }
                Problem {
                    objectName: "modelsMessage"
                    text: section.viewModel.modelsMessage
                    // Shown once: a connection test may have said the same.
                    visible: text.length > 0 && text !== section.viewModel.testMessage
                }
            }

            ColumnLayout {
                visible: section.direct
                spacing: 6
                Layout.fillWidth: true
                Layout.topMargin: 6

                Caption { text: section.viewModel.keyRequired ? qsTr("OpenAI Key") : qsTr("Key (optional)") }
                RowLayout {
                    Layout.fillWidth: true
                    TextField {
                        id: keyField
                        objectName: "keyField"
                        text: section.viewModel.keyEntry
                        echoMode: TextInput.Password
                        placeholderText: section.viewModel.hasStoredKey
                                         ? qsTr("Stored: %1").arg(section.viewModel.storedKeyMask)
                                         : section.viewModel.keyRequired ? qsTr("Paste your key")
                                                                         : qsTr("Only if the server asks for one")
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        Accessible.name: qsTr("Key")
                        Layout.fillWidth: true
                        onTextEdited: section.viewModel.keyEntry = text
                        Keys.onReturnPressed: section.viewModel.saveKey()
                    }
                    Button {
                        objectName: "saveKeyButton"
                        text: qsTr("Save Key")
                        enabled: section.viewModel.keyEntry.length > 0 && !section.viewModel.busy
                        onClicked: section.viewModel.saveKey()
                    }
                    Button {
                        objectName: "removeKeyButton"
                        text: qsTr("Remove Key")
                        visible: section.viewModel.hasStoredKey
                        enabled: !section.viewModel.busy
                        palette.buttonText: Theme.destructiveColor
                        onClicked: section.viewModel.removeKey()
                    }
                }
                Problem { objectName: "errorLabel"; text: section.viewModel.errorMessage }

                RowLayout {
                    Layout.fillWidth: true
                    Button {
                        objectName: "testButton"
                        text: qsTr("Test Connection")
                        enabled: section.viewModel.testStatus !== AIServiceVM.Testing
                        onClicked: section.viewModel.testConnection()
                    }
                    BusyIndicator {
                        running: section.viewModel.testStatus === AIServiceVM.Testing
                        visible: running
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                    }
                }
                Label {
                    objectName: "testMessage"
                    visible: text.length > 0
                    text: section.viewModel.testMessage
                    font: Theme.footnoteFont
                    color: section.viewModel.testStatus === AIServiceVM.Works
                           || section.viewModel.testStatus === AIServiceVM.Testing ? Theme.labelColor
                                                                                   : Theme.destructiveColor
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            Label {
                objectName: "privacyNote"
                text: section.viewModel.privacyNote
                font: Theme.footnoteFont
                color: Theme.secondaryLabelColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.topMargin: 6
            }
        }
    }

    component Caption: Label {
        font: Theme.subheadlineFont
        color: Theme.labelColor
    }

    component Problem: Label {
        visible: text.length > 0
        font: Theme.footnoteFont
        color: Theme.destructiveColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}

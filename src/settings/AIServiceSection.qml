pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// The "AI Service" section of the settings sheet, header included: the
// language answers come in; which service answers (the Tomely service, the
// user's own OpenAI key or a local model server), with a footer saying who
// receives what; then, for the two
// direct services, the key (kept in the system keyring, shown masked), the
// local server's address and model, and "Test Connection".
ColumnLayout {
    id: section

    // Style.sheetGroupedRowColor on a sheet.
    property color cardColor: Theme.secondaryGroupedBackgroundColor
    readonly property AIServiceVM viewModel: AIServiceVM {}
    readonly property bool local: viewModel.service === AIServiceVM.LocalServer
    // The least width a field keeps beside its button: about ten characters.
    readonly property real fieldRoom: 10 * Theme.bodyFont.pixelSize

    spacing: 24
    Component.onCompleted: viewModel.load()

    GroupedSection {
        objectName: "language"
        Layout.fillWidth: true
        header: qsTr("AI Service")
        footer: qsTr("The language the AI answers in.")
        cardColor: section.cardColor

        ListRow {
            id: languageRow
            objectName: "answerLanguageRow"
            text: qsTr("Answer Language")
            Accessible.name: qsTr("Answer Language: %1").arg(section.viewModel.answerLanguageName)
            onClicked: languageMenu.popup(languageRow, languageRow.width - languageMenu.width, languageRow.height)
            Text {
                objectName: "answerLanguageName"
                text: section.viewModel.answerLanguageName
                font: Theme.bodyFont
                color: Theme.secondaryLabelColor
            }
            SymbolIcon {
                symbol: "chevron.up.chevron.down"
                size: 14
                weight: 2.5
                color: Theme.secondaryLabelColor
            }
        }
    }

    GroupedSection {
        objectName: "choices"
        Layout.fillWidth: true
        footer: section.viewModel.privacyNote
        cardColor: section.cardColor

        Repeater {
            model: [
                { name: "tomelyChoice", text: qsTr("Tomely Service"), value: AIServiceVM.TomelyService },
                { name: "openAIChoice", text: qsTr("OpenAI (your key)"), value: AIServiceVM.OpenAI },
                { name: "localChoice", text: qsTr("Local model server"), value: AIServiceVM.LocalServer }
            ]
            delegate: ListRow {
                id: choice
                required property var modelData
                readonly property bool chosen: section.viewModel.service === modelData.value
                objectName: modelData.name
                text: modelData.text
                Accessible.role: Accessible.RadioButton
                Accessible.checked: chosen
                onClicked: section.viewModel.service = modelData.value
                SymbolIcon {
                    symbol: "checkmark"
                    color: Theme.themeColor
                    size: 18
                    weight: 2.5
                    opacity: choice.chosen ? 1 : 0
                }
            }
        }
    }

    GroupedSection {
        objectName: "details"
        Layout.fillWidth: true
        visible: section.viewModel.service !== AIServiceVM.TomelyService
        cardColor: section.cardColor

        Pane {
            width: parent.width
            padding: Style.padding
            background: null

            contentItem: ColumnLayout {
                spacing: 6

                Caption { visible: section.local; text: qsTr("Server Address") }
                AppTextField {
                    objectName: "addressField"
                    visible: section.local
                    text: section.viewModel.localServerAddress
                    placeholderText: "http://localhost:11434/v1"
                    Accessible.name: qsTr("Server Address")
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    Layout.fillWidth: true
                    onTextEdited: section.viewModel.localServerAddress = text
                    onEditingFinished: section.viewModel.commitAddress()
                }
                Problem { objectName: "addressError"; visible: section.local && text.length > 0; text: section.viewModel.addressError }

                Caption { visible: section.local; text: qsTr("Model"); Layout.topMargin: 6 }
                // Side by side while the picker keeps room for a model's
                // name; under each other with a large text size.
                GridLayout {
                    visible: section.local
                    Layout.fillWidth: true
                    columns: width - refreshButton.implicitWidth - 30 >= section.fieldRoom ? 3 : 1
                    AppButton {
                        id: modelPicker
                        objectName: "modelPicker"
                        look: AppButton.Gray
                        radius: 8
                        symbol: "chevron.up.chevron.down"
                        text: section.viewModel.selectedModel.length > 0 ? section.viewModel.selectedModel
                                                                        : qsTr("No model chosen")
                        enabled: section.viewModel.models.length > 0
                        Accessible.name: qsTr("Model: %1").arg(text)
                        Layout.fillWidth: true
                        onClicked: modelMenu.popup(modelPicker, 0, modelPicker.height)
                    }
                    AppButton {
                        id: refreshButton
                        look: AppButton.Plain
                        symbol: "arrow.triangle.2.circlepath"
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
                    // Said once: a connection test may have said the same.
                    visible: section.local && text.length > 0 && text !== section.viewModel.testMessage
                }

                Caption {
                    text: section.viewModel.keyRequired ? qsTr("OpenAI Key") : qsTr("Key (optional)")
                    Layout.topMargin: section.local ? 6 : 0
                }
                // The key field beside its button while it keeps room for a
                // key; under it with a large text size.
                GridLayout {
                    Layout.fillWidth: true
                    // Beside the button only while the placeholder fits whole.
                    columns: width - saveKeyButton.implicitWidth - columnSpacing
                             >= Math.max(section.fieldRoom, keyPlaceholder.advanceWidth + keyField.leftPadding + keyField.rightPadding + 4) ? 2 : 1
                    TextMetrics {
                        id: keyPlaceholder
                        font: keyField.font
                        text: keyField.placeholderText
                    }
                    AppTextField {
                        id: keyField
                        objectName: "keyField"
                        text: section.viewModel.keyEntry
                        echoMode: TextInput.Password
                        placeholderText: section.viewModel.hasStoredKey
                                         ? qsTr("Stored: %1").arg(section.viewModel.storedKeyMask)
                                         : section.viewModel.keyRequired ? qsTr("Paste your key")
                                                                         : qsTr("Only if the server asks for one")
                        Accessible.name: qsTr("Key")
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        Layout.fillWidth: true
                        onTextEdited: section.viewModel.keyEntry = text
                        Keys.onReturnPressed: section.viewModel.saveKey()
                        Keys.onEnterPressed: section.viewModel.saveKey()
                    }
                    AppButton {
                        id: saveKeyButton
                        objectName: "saveKeyButton"
                        look: AppButton.Tinted
                        text: qsTr("Save Key")
                        enabled: section.viewModel.keyEntry.length > 0 && !section.viewModel.busy
                        onClicked: section.viewModel.saveKey()
                    }
                }
                AppButton {
                    objectName: "removeKeyButton"
                    look: AppButton.Plain
                    destructive: true
                    symbol: "trash"
                    text: qsTr("Remove Key")
                    visible: section.viewModel.hasStoredKey
                    enabled: !section.viewModel.busy
                    onClicked: section.viewModel.removeKey()
                }
                Problem { objectName: "errorLabel"; text: section.viewModel.errorMessage }

                RowLayout {
                    Layout.topMargin: 6
                    Layout.fillWidth: true
                    AppButton {
                        objectName: "testButton"
                        look: AppButton.Tinted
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
                    Item { Layout.fillWidth: true }
                }
                RowLayout {
                    visible: testMessage.text.length > 0
                    spacing: 6
                    Layout.fillWidth: true
                    SymbolIcon {
                        readonly property bool works: section.viewModel.testStatus === AIServiceVM.Works
                        visible: section.viewModel.testStatus !== AIServiceVM.Testing
                        symbol: works ? "checkmark.circle.fill" : "xmark.circle.fill"
                        color: works ? Theme.themeColor : Theme.destructiveColor
                        size: 18
                        Layout.alignment: Qt.AlignTop
                    }
                    Text {
                        id: testMessage
                        objectName: "testMessage"
                        text: section.viewModel.testMessage
                        font: Theme.footnoteFont
                        color: Theme.labelColor
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    AppMenu {
        id: languageMenu
        objectName: "answerLanguageMenu"
        Instantiator {
            model: section.viewModel.answerLanguages
            delegate: AppMenuItem {
                required property var modelData
                text: modelData.name
                checked: modelData.code === section.viewModel.answerLanguage
                showsCheckColumn: true
                onTriggered: section.viewModel.answerLanguage = modelData.code
            }
            onObjectAdded: (index, object) => languageMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => languageMenu.removeItem(object)
        }
    }

    AppMenu {
        id: modelMenu
        readonly property AccessibleDialog accessibleName: AccessibleDialog {
            popup: modelMenu
            role: Accessible.PopupMenu
            name: qsTr("Model")
        }
        Instantiator {
            model: section.viewModel.models
            delegate: AppMenuItem {
                required property string modelData
                text: modelData
                checked: modelData === section.viewModel.selectedModel
                showsCheckColumn: true
                onTriggered: section.viewModel.selectedModel = modelData
            }
            onObjectAdded: (index, object) => modelMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => modelMenu.removeItem(object)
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
    }
}

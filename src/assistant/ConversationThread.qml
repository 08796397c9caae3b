pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tomely

// The thread under a finished answer: its turns in order (for Ask AI, the
// history of questions), the follow-up streaming below them, the "Ask a
// Follow-up" field, and "Clear Conversation" behind a confirmation.
ColumnLayout {
    id: root

    required property BookDetailVM vm
    required property BookConversation conversation

    spacing: 12
    visible: conversation.turns.length > 0 || conversation.canFollowUp || conversation.isStreaming
             || conversation.stopped

    Repeater {
        model: root.conversation.turns
        delegate: ColumnLayout {
            id: turn
            required property var modelData
            readonly property bool asked: modelData.role === "user"
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: turn.asked ? "followUpQuestion" : ""
                Layout.fillWidth: true
                visible: turn.asked
                text: turn.asked ? turn.modelData.text : ""
                textFormat: Text.PlainText
                font: Style.font(Theme.bodyFont, Font.DemiBold)
                color: Theme.labelColor
                wrapMode: Text.Wrap
            }
            TurnAnswer {
                objectName: turn.asked ? "" : "followUpAnswer"
                Layout.fillWidth: true
                visible: !turn.asked
                text: turn.asked ? "" : turn.modelData.text
            }
            RowLayout {
                spacing: 12
                AppButton {
                    objectName: "copyTurnButton"
                    visible: !turn.asked
                    look: AppButton.Plain
                    text: qsTr("Copy")
                    font: Style.font(Theme.footnoteFont, Font.DemiBold)
                    onClicked: root.vm.copyToClipboard(turn.modelData.text)
                }
                AppButton {
                    id: shareTurn
                    objectName: "shareTurnButton"
                    visible: !turn.asked
                    look: AppButton.Plain
                    text: qsTr("Share")
                    font: Style.font(Theme.footnoteFont, Font.DemiBold)
                    onClicked: {
                        turnShareMenu.text = root.vm.plainTextOf(turn.modelData.text)
                        turnShareMenu.openBelow(shareTurn)
                    }
                }
                AppButton {
                    objectName: "speakTurnButton"
                    visible: !turn.asked
                    look: AppButton.Plain
                    // Named for what a press does: while reading this turn it stops.
                    text: root.vm.spokenTurn === turn.modelData.text ? qsTr("Stop") : qsTr("Speak")
                    font: Style.font(Theme.footnoteFont, Font.DemiBold)
                    onClicked: root.vm.toggleTurnSpeech(turn.modelData.text)
                }
                AppButton {
                    objectName: "removeTurnButton"
                    visible: turn.asked
                    look: AppButton.Plain
                    text: qsTr("Remove")
                    font: Style.font(Theme.footnoteFont, Font.DemiBold)
                    onClicked: root.conversation.removeTurn(turn.modelData.id)
                }
            }
        }
    }

    // The follow-up on its way.
    Text {
        objectName: "followUpAsked"
        Layout.fillWidth: true
        visible: root.conversation.askedQuestion.length > 0
        text: root.conversation.askedQuestion
        textFormat: Text.PlainText
        font: Style.font(Theme.bodyFont, Font.DemiBold)
        color: Theme.labelColor
        wrapMode: Text.Wrap
    }
    TurnAnswer {
        objectName: "followUpStreaming"
        Layout.fillWidth: true
        visible: root.conversation.isStreaming || root.conversation.stopped
        text: root.conversation.provider ? root.conversation.provider.response : ""
    }
    Text {
        objectName: "followUpStopped"
        Layout.fillWidth: true
        visible: root.conversation.stopped
        text: qsTr("Stopped. This answer isn’t kept.")
        textFormat: Text.PlainText
        font: Theme.footnoteFont
        color: Theme.secondaryLabelColor
        wrapMode: Text.Wrap
    }
    AppButton {
        objectName: "stopFollowUpButton"
        visible: root.conversation.isStreaming
        look: AppButton.Plain
        text: qsTr("Stop")
        onClicked: root.conversation.stop()
    }

    AppTextField {
        id: field
        objectName: "followUpField"
        Layout.fillWidth: true
        visible: root.conversation.canFollowUp
        placeholderText: qsTr("Ask a Follow-up")
        font: Theme.bodyFont
        onAccepted: if (root.conversation.askFollowUp(text)) text = ""
    }
    AppButton {
        objectName: "clearConversationButton"
        visible: root.conversation.turns.length > 0 && !root.conversation.isStreaming
        look: AppButton.Plain
        text: qsTr("Clear Conversation")
        font: Style.font(Theme.footnoteFont, Font.DemiBold)
        onClicked: clearAlert.open()
    }

    ShareMenu {
        id: turnShareMenu
        objectName: "turnShareMenu"
    }

    AppAlert {
        id: clearAlert
        objectName: "clearConversationAlert"
        title: qsTr("Clear Conversation?")
        message: qsTr("The questions and answers of this thread are removed on every device.")
        actions: [
            AlertAction { text: qsTr("Cancel"); role: AlertAction.Cancel },
            AlertAction {
                text: qsTr("Clear")
                role: AlertAction.Destructive
                onTriggered: root.conversation.clearConversation()
            }
        ]
    }
}

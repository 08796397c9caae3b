pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tomely

// The row under a finished answer: copy, regenerate, read aloud (or stop
// reading), share, and at the far end expand or collapse the text. Hidden
// while there is no answer or one is being generated.
RowLayout {
    id: root

    required property BookDetailVM vm
    required property SpeechManager speech

    // Offers the answer's plain text: "Copy" or "E-mail".
    function share() {
        shareMenu.text = root.vm.answerPlainText()
        shareMenu.openBelow(shareButton)
    }

    spacing: 12
    visible: vm.showsAnswerActions

    AppToolbarButton {
        objectName: "copyButton"
        text: qsTr("Copy")
        symbol: "doc.on.doc"
        symbolSize: 22
        onClicked: root.vm.copyAnswer()
    }
    AppToolbarButton {
        objectName: "regenerateButton"
        text: qsTr("Regenerate")
        symbol: "arrow.triangle.2.circlepath"
        symbolSize: 22
        onClicked: root.vm.regenerate()
    }
    AppToolbarButton {
        objectName: "speakButton"
        // Named for what a press does: while reading aloud it stops.
        text: root.speech.isSpeaking ? qsTr("Stop") : qsTr("Speak")
        symbol: root.speech.isSpeaking ? "speaker.slash" : "speaker.wave.3"
        symbolSize: 22
        onClicked: root.vm.toggleSpeech()
    }
    AppToolbarButton {
        id: shareButton
        objectName: "shareButton"
        text: qsTr("Share")
        symbol: "square.and.arrow.up"
        symbolSize: 22
        onClicked: root.share()
    }
    // The gap between the buttons, where "Copied" shows.
    readonly property alias gap: gap
    Item {
        id: gap
        Layout.fillWidth: true
        Layout.fillHeight: true
    }
    AppToolbarButton {
        objectName: "expandButton"
        text: root.vm.isExpanded ? qsTr("Collapse Text") : qsTr("Expand Text")
        symbol: root.vm.isExpanded ? "rectangle.compress.vertical" : "rectangle.expand.vertical"
        symbolSize: 22
        onClicked: root.vm.toggleExpanded()
    }

    ShareMenu {
        id: shareMenu
        objectName: "answerShareMenu"
    }
}

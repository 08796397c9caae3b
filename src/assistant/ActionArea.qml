pragma ComponentBehavior: Bound
import QtQuick
import Tomely

// The floating area at the bottom of the detail screen: the generate button
// while there is no answer (a round stop button while one is on its way),
// "New Question" under an Ask AI answer, otherwise nothing.
Rectangle {
    id: root

    required property BookDetailVM vm

    readonly property bool shown: vm.actionArea !== BookDetailVM.None

    implicitHeight: shown ? button.height + 2 * Style.padding + 1 : 0
    color: Theme.secondaryGroupedBackgroundColor
    visible: shown

    AppDivider {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
    }

    CapsuleButton {
        id: button
        objectName: root.vm.actionArea === BookDetailVM.NewQuestion ? "newQuestionButton" : "generateButton"
        readonly property bool stops: root.vm.actionArea === BookDetailVM.Generate && root.vm.isLoading
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 0.5
        maximumWidth: stops ? 60 : 400
        width: Math.min(maximumWidth, root.width - 2 * Style.padding)
        leftPadding: stops ? 0 : 16
        rightPadding: stops ? 0 : 16
        spacing: 0
        symbol: stops ? "stop.fill" : "sparkles"
        text: {
            if (stops)
                return ""
            if (root.vm.actionArea === BookDetailVM.NewQuestion)
                return qsTr(" New Question")
            return " " + root.vm.generateTitle
        }
        Accessible.name: stops ? qsTr("Stop") : text.trim()
        Behavior on maximumWidth {
            NumberAnimation { duration: Style.duration; easing.type: Easing.InOutCubic }
        }
        onClicked: {
            if (root.vm.actionArea === BookDetailVM.NewQuestion)
                root.vm.askNewQuestion()
            else
                root.vm.generateTapped()
        }
    }
}

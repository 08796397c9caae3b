import QtQuick
import QtQuick.Layouts
import Tomely

// The answer component placed as the detail screen places it: in the column
// of the scrolling content, at most a readable width wide and centred, the
// view following the end of the answer once a second; below it a field to
// type into, as the question field is.
Item {
    id: root

    required property BookDetailVM vm
    required property ChatProvider chatProvider
    readonly property alias answerArea: area
    readonly property alias view: view
    readonly property alias field: field
    property alias follows: follower.running

    Flickable {
        id: view
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: field.top
        contentWidth: width
        contentHeight: content.implicitHeight
        clip: true

        ColumnLayout {
            id: content
            width: view.width
            spacing: 0

            AnswerArea {
                id: area
                Layout.fillWidth: true
                Layout.maximumWidth: Style.readableWidth + 2 * Style.padding
                Layout.alignment: Qt.AlignHCenter
                vm: root.vm
                chatProvider: root.chatProvider
            }
        }
    }

    TextInput {
        id: field
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 44
        font: Theme.bodyFont
    }

    Timer {
        id: follower
        interval: 1000
        repeat: true
        running: true
        onTriggered: view.contentY = Math.max(0, view.contentHeight - view.height)
    }
}

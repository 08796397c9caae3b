import QtQuick
import QtQuick.Layouts
import Tomely

// The answer component placed as the detail screen places it: in the column
// of the scrolling content, at most a readable width wide and centred, the
// view following the end of the answer once a second.
Flickable {
    id: root

    required property BookDetailVM vm
    required property ChatProvider chatProvider
    readonly property alias answerArea: area

    contentWidth: width
    contentHeight: content.implicitHeight
    clip: true

    ColumnLayout {
        id: content
        width: root.width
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

    Timer {
        interval: 1000
        repeat: true
        running: true
        onTriggered: root.contentY = Math.max(0, root.contentHeight - root.height)
    }
}

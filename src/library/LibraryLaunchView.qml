import QtQuick
import Tomely

// What the window shows for the moment the library takes to build, like a
// phone app's launch screen: the library's background and its add-book bar
// as plain shapes where the library draws them, without text, so that the
// library simply fills in. Nothing here reacts to input.
Rectangle {
    id: root

    color: Theme.groupedBackgroundColor
    Accessible.ignored: true

    // The add-book bar with its capsule.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: capsule.height + 2 * Style.padding + 1
        color: Theme.secondaryGroupedBackgroundColor

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 1
            color: Theme.separatorColor
        }
        Rectangle {
            id: capsule
            anchors.centerIn: parent
            anchors.verticalCenterOffset: 0.5
            width: Math.min(400, parent.width - 2 * Style.padding)
            height: 60
            radius: height / 2
            color: Theme.themeColor
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tomely

// A short "Copied" near the bottom of the window whenever the screen that
// holds it (or anything else) puts text on the clipboard.
Popup {
    id: root

    parent: T.Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height - height - 96 : 0
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    topPadding: 8
    bottomPadding: 8
    leftPadding: 16
    rightPadding: 16

    background: Rectangle {
        radius: height / 2
        color: Theme.dark ? "#3a3a3c" : "#1c1c1e"
        opacity: 0.94
    }
    contentItem: Text {
        objectName: "copiedText"
        text: qsTr("Copied")
        textFormat: Text.PlainText
        font: Style.font(Theme.footnoteFont, Font.DemiBold)
        color: "white"
    }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Style.shortDuration }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Style.duration }
    }

    Timer {
        id: hideLater
        interval: 1500
        onTriggered: root.close()
    }
    Connections {
        target: Sharing
        function onCopied() {
            root.open()
            hideLater.restart()
        }
    }
}

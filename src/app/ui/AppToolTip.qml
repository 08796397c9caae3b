import QtQuick
import QtQuick.Controls.Basic
import Tomely

// The name of an icon-only button, shown under it a moment after the pointer
// rests on it or the keyboard reaches it.
ToolTip {
    id: root

    property bool shown: false

    objectName: "toolTip"
    visible: shown && text.length > 0
    delay: 600
    timeout: 5000
    padding: 6
    leftPadding: 10
    rightPadding: 10
    font: Theme.footnoteFont
    contentItem: Text {
        text: root.text
        font: root.font
        color: Theme.labelColor
    }
    background: Rectangle {
        radius: 8
        color: Style.menuBackgroundColor
        border.width: 1
        border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
    }
}

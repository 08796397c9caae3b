import QtQuick
import QtQuick.Controls.Basic
import Tomely

// The name of an icon-only button, shown under it a moment after the pointer
// rests on it or the keyboard reaches it.
ToolTip {
    id: root

    property bool shown: false
    // Beside its button (toward the middle of the window) instead of under it.
    property bool beside: false
    readonly property bool towardLeft: parent && parent.Window.window
                                       ? parent.mapToItem(null, parent.width / 2, 0).x > parent.Window.width / 2 : false
    // Otherwise above it, centred, as tool tips are.
    x: !parent ? 0 : !beside ? (parent.width - implicitWidth) / 2 : towardLeft ? -implicitWidth - 4 : parent.width + 4
    y: !parent ? 0 : !beside ? -implicitHeight - 3 : (parent.height - implicitHeight) / 2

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

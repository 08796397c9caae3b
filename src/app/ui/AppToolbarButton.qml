pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tomely

// A toolbar button labelled with its symbol only, in `color`. `text` names it
// for screen readers; it is never drawn.
AbstractButton {
    id: root

    property string symbol
    property color color: Theme.themeColor
    property real symbolSize: 24
    // The button shows its symbol only: its name comes in a tool tip, which
    // stays away once the button is pressed (over the menu or sheet it
    // opened) until the pointer leaves.
    property bool toolTipShown: (hovered || visualFocus) && !pressedSinceHover
    property bool pressedSinceHover: false
    onPressedChanged: if (pressed) pressedSinceHover = true
    onHoveredChanged: if (!hovered) pressedSinceHover = false
    readonly property alias toolTip: tip

    implicitWidth: Style.rowHeight
    implicitHeight: Style.rowHeight
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    // Return presses a focused button, as Space does.
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
    Accessible.role: Accessible.Button
    Accessible.name: text

    contentItem: Item {
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: (root.width - root.symbolSize) / 2
            symbol: root.symbol
            color: root.color
            size: root.symbolSize
            weight: 1.75
            opacity: root.enabled ? (root.pressed ? 0.35 : 1) : 0.3
            Behavior on opacity { NumberAnimation { duration: Style.shortDuration } }
        }
    }
    background: Rectangle {
        radius: width / 2
        color: root.hovered ? Style.fillColor : "transparent"
        FocusRing {
            anchors.margins: 0
            radius: width / 2
            shown: root.visualFocus
        }
    }

    AppToolTip {
        id: tip
        text: root.text
        shown: root.toolTipShown
        // Beside the button, toward the window's middle: under it the tip
        // would cover the large title or a menu below.
        beside: true
    }
}

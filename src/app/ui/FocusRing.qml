import QtQuick
import Tomely

// The one keyboard focus indicator of the app: a ring in the theme colour
// around its parent's shape. Place it in a control's background, shown while
// the control has visual (keyboard) focus. `inset` draws it inside the
// parent instead, for rows on a card that clips.
Rectangle {
    id: root

    property bool shown: false
    property real cornerRadius: 0
    property bool inset: false

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: inset ? 2 : -3
    radius: inset ? Math.max(0, cornerRadius - 2) : cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.themeColor
    visible: shown
    z: 10
}

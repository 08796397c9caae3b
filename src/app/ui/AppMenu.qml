pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tomely

// A pop-up menu: a rounded, raised card of AppMenuItem rows, optionally
// grouped by AppMenuHeader and AppMenuSeparator.
Menu {
    id: root

    // The narrowest the menu gets; a row whose text needs more widens it.
    property real minimumWidth: 250

    implicitWidth: {
        let widest = minimumWidth
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i)
            if (item && item.visible)
                widest = Math.max(widest, item.implicitWidth)
        }
        return widest
    }
    padding: 0
    topPadding: 6
    bottomPadding: 6
    margins: 8
    modal: false
    dim: false

    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Style.shortDuration }
            NumberAnimation { property: "scale"; from: 0.92; to: 1; duration: Style.duration; easing.type: Easing.OutBack; easing.overshoot: 1.2 }
        }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Style.shortDuration }
    }
    transformOrigin: Popup.TopRight

    background: Item {
        // A soft shadow drawn as widening, fading outlines.
        Repeater {
            model: 4
            Rectangle {
                required property int index
                anchors.fill: parent
                anchors.margins: -(index + 1) * 2
                anchors.topMargin: -(index + 1) * 2 + 4
                radius: 14 + (index + 1) * 2
                color: "transparent"
                border.width: 2
                border.color: Qt.rgba(0, 0, 0, (Theme.dark ? 0.28 : 0.05) / (index + 1))
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: Style.menuBackgroundColor
            border.width: Theme.dark ? 1 : 0
            border.color: Qt.rgba(1, 1, 1, 0.06)
        }
    }
    delegate: AppMenuItem {}
}

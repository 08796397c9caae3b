pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tomely

// An on/off switch whose track takes the theme colour when on.
Switch {
    id: root

    padding: 0
    spacing: 0
    implicitWidth: 51
    implicitHeight: 31
    focusPolicy: Qt.TabFocus
    Accessible.name: text

    indicator: Rectangle {
        implicitWidth: 51
        implicitHeight: 31
        radius: height / 2
        color: root.checked ? Theme.themeColor : Style.switchOffColor
        FocusRing {
            cornerRadius: parent.radius
            shown: root.visualFocus
        }
        Behavior on color { ColorAnimation { duration: Style.duration } }

        Rectangle {
            width: 27
            height: 27
            radius: height / 2
            y: 2
            x: root.checked ? parent.width - width - 2 : 2
            color: "white"
            border.width: 0.5
            border.color: Qt.rgba(0, 0, 0, 0.06)
            Behavior on x { NumberAnimation { duration: Style.duration; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: null
}

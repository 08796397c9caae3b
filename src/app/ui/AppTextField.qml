import QtQuick
import QtQuick.Controls.Basic
import Tomely

// A single-line text field on a rounded neutral fill.
TextField {
    id: root
    implicitHeight: 38
    leftPadding: 10
    rightPadding: 10
    font: Theme.bodyFont
    color: Theme.labelColor
    placeholderTextColor: Theme.secondaryLabelColor
    selectionColor: Qt.rgba(Theme.themeColor.r, Theme.themeColor.g, Theme.themeColor.b, 0.35)
    selectedTextColor: Theme.labelColor
    verticalAlignment: TextInput.AlignVCenter
    Accessible.name: placeholderText
    background: Rectangle {
        radius: 8
        color: Style.fillColor
        FocusRing {
            cornerRadius: parent.radius
            shown: root.activeFocus
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Tomely

// A single-line text field on a rounded neutral fill.
TextField {
    id: root
    // Grows with the text size, never below the 38 of the standard one.
    implicitHeight: Math.max(38, Math.ceil(metrics.height) + 16)
    leftPadding: 10
    rightPadding: 10
    font: Theme.bodyFont
    color: Theme.labelColor
    placeholderTextColor: Theme.secondaryLabelColor
    selectionColor: Qt.rgba(Theme.themeColor.r, Theme.themeColor.g, Theme.themeColor.b, 0.35)
    selectedTextColor: Theme.labelColor
    verticalAlignment: TextInput.AlignVCenter
    Accessible.name: placeholderText
    FontMetrics {
        id: metrics
        font: root.font
    }
    background: Rectangle {
        radius: 8
        color: Style.fillColor
        FocusRing {
            cornerRadius: parent.radius
            shown: root.activeFocus
        }
    }
}

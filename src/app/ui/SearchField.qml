pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tomely

// A rounded search field with the magnifying glass, a prompt, and a clear
// button while it holds text. Escape clears it; on an empty field Escape
// goes on to whatever holds the field (a sheet closes).
TextField {
    id: root

    property string prompt

    // Grows with the text size, never below the 38 of the standard one.
    implicitHeight: Math.max(38, Math.ceil(metrics.height) + 16)
    // Room for the magnifier and the clear button, which grow with the text.
    readonly property real iconRoom: 16 + 18 * Theme.textScale
    leftPadding: iconRoom
    rightPadding: text.length > 0 ? iconRoom : 12
    font: Theme.bodyFont
    color: Theme.labelColor
    placeholderText: prompt
    placeholderTextColor: Theme.secondaryLabelColor
    selectionColor: Qt.rgba(Theme.themeColor.r, Theme.themeColor.g, Theme.themeColor.b, 0.35)
    selectedTextColor: Theme.labelColor
    verticalAlignment: TextInput.AlignVCenter
    inputMethodHints: Qt.ImhNoPredictiveText
    Accessible.role: Accessible.EditableText
    Accessible.name: prompt
    FontMetrics {
        id: metrics
        font: root.font
    }

    Keys.onEscapePressed: event => {
        if (text.length > 0)
            clear()
        else
            event.accepted = false
    }

    background: Rectangle {
        radius: 10
        color: Style.fillColor
        border.width: root.activeFocus ? 1.5 : 0
        border.color: Qt.rgba(Theme.themeColor.r, Theme.themeColor.g, Theme.themeColor.b, 0.6)

        SymbolIcon {
            anchors.left: parent.left
            anchors.leftMargin: 9
            anchors.verticalCenter: parent.verticalCenter
            symbol: "magnifyingglass"
            size: 18
            weight: 2.25
            color: Theme.secondaryLabelColor
        }
    }

    AbstractButton {
        objectName: "clearButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: root.iconRoom
        height: parent.height
        visible: root.text.length > 0
        focusPolicy: Qt.NoFocus
        Accessible.name: qsTr("Clear text")
        onClicked: {
            root.clear()
            root.forceActiveFocus()
        }
        contentItem: Item {
            SymbolIcon {
                anchors.centerIn: parent
                symbol: "xmark.circle.fill"
                size: 18
                color: Style.tertiaryLabelColor
            }
        }
        background: null
    }
}

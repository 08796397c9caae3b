pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tomely

// One pill of the tool menu: the tool's title (or, with `showImage`, its
// symbol alone), tinted in the theme colour when it is the selected tool and
// grey otherwise. A tab button, so that screen readers read it as a tab
// (Qt's controls take their role from their type, not from Accessible.role).
TabButton {
    id: root

    required property var tool
    property bool showImage: false
    required property BookDetailVM vm

    readonly property bool selected: tool.id === vm.selectedTool.id
    readonly property color tint: selected ? Theme.themeColor : Theme.secondaryLabelColor

    // The row is one stop for the keyboard and gives its current pill the
    // focus, which this shows.
    property bool focusShown: visualFocus

    padding: 8
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    font: Style.font(Theme.subheadlineFont, Font.Medium)
    text: tool.title
    // Chosen by the model, not checked by a click.
    checkable: false
    // A tab of a tab bar, selected when it is the chosen tool.
    Accessible.name: text
    Accessible.selectable: true
    Accessible.selected: selected
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    contentItem: Item {
        implicitWidth: root.showImage ? icon.implicitWidth : label.implicitWidth
        implicitHeight: Math.max(icon.implicitHeight, label.implicitHeight)
        SymbolIcon {
            id: icon
            anchors.centerIn: parent
            visible: root.showImage
            symbol: root.tool.image
            size: 18
            color: root.tint
        }
        Text {
            id: label
            anchors.centerIn: parent
            visible: !root.showImage
            text: root.text
            font: root.font
            color: root.tint
        }
    }
    background: Rectangle {
        radius: height / 2
        color: root.selected ? Qt.rgba(Theme.themeColor.r, Theme.themeColor.g, Theme.themeColor.b, 0.2)
                             : Theme.secondaryBackgroundColor
        FocusRing {
            cornerRadius: parent.radius
            shown: root.focusShown
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Style.pressedOverlayColor
            opacity: root.pressed ? 1 : (root.hovered ? 0.5 : 0)
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// One row of an AppMenu: a check mark when `checked` (pickers), the text, and
// the symbol at the trailing end. `destructive` draws it in red.
MenuItem {
    id: root

    property string symbol
    property bool destructive: false
    property bool showsCheckColumn: false

    readonly property color tint: destructive ? Theme.destructiveColor : Theme.labelColor

    // As wide as its text needs (the menu takes its widest row), as high as
    // a larger text size needs.
    implicitWidth: leftPadding + rightPadding + implicitContentWidth
    implicitHeight: Math.max(44, implicitContentHeight + 16)
    leftPadding: showsCheckColumn || checked ? 40 : 16
    rightPadding: 16
    font: Theme.bodyFont

    indicator: SymbolIcon {
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        visible: root.checked
        symbol: "checkmark"
        size: 17
        weight: 2.5
        color: root.tint
    }
    arrow: null

    contentItem: RowLayout {
        spacing: 10
        Text {
            Layout.fillWidth: true
            text: root.text
            font: root.font
            color: root.enabled ? root.tint : Style.tertiaryLabelColor
            // Where even the widest menu is too narrow (large text), the
            // row takes a second line rather than cutting its words.
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        SymbolIcon {
            visible: root.symbol.length > 0
            symbol: root.symbol
            size: 20
            weight: 1.75
            color: root.enabled ? root.tint : Style.tertiaryLabelColor
        }
    }

    background: Rectangle {
        color: root.highlighted || root.pressed ? Style.pressedOverlayColor : "transparent"
    }
}

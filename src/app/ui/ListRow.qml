pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// One row of a GroupedSection: a symbol in the theme colour, the text, an
// optional detail text under it, then trailing content (an AppSwitch, say)
// or a chevron. A hairline above every row but the first.
AbstractButton {
    id: root

    property string symbol
    property color symbolColor: Theme.themeColor
    property string detail
    property bool showsChevron: false
    property bool destructive: false
    // A text too long for the row goes on in a second line (large system
    // text) rather than losing its end.
    property int textWrapMode: Text.Wrap
    default property alias trailing: trailingRow.data

    width: parent ? parent.width : implicitWidth
    implicitWidth: 320
    implicitHeight: Math.max(48, content.implicitHeight + 20)
    leftPadding: Style.padding
    rightPadding: Style.padding
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    // Return works like Space on a focused row, as on the sheets' buttons.
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    contentItem: RowLayout {
        id: content
        spacing: 12
        SymbolIcon {
            id: icon
            visible: root.symbol.length > 0
            symbol: root.symbol
            color: root.symbolColor
            size: 24
            weight: 1.75
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: root.text
                font: Theme.bodyFont
                color: root.destructive ? Theme.destructiveColor : Theme.labelColor
                opacity: root.enabled ? 1 : 0.4
                wrapMode: root.textWrapMode
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                visible: root.detail.length > 0
                text: root.detail
                font: Theme.footnoteFont
                color: Theme.secondaryLabelColor
                elide: Text.ElideRight
            }
        }
        RowLayout {
            id: trailingRow
            spacing: 8
        }
        SymbolIcon {
            visible: root.showsChevron
            symbol: "chevron.right"
            size: 16
            weight: 2.5
            color: Style.tertiaryLabelColor
        }
    }

    background: Rectangle {
        color: root.pressed ? Style.pressedOverlayColor : "transparent"
        AppDivider {
            visible: !root.Positioner.isFirstItem
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.left: parent.left
            anchors.leftMargin: root.symbol.length > 0 ? Style.padding + 36 : Style.padding
        }
        FocusRing {
            inset: true
            cornerRadius: 6
            shown: root.visualFocus
        }
    }
}

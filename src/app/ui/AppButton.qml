pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// A button with an optional leading symbol, in one of four looks:
//   AppButton.Filled  theme colour, white label (the primary action)
//   AppButton.Tinted  theme colour at 20 % behind a theme-coloured label
//   AppButton.Gray    a neutral fill behind the label
//   AppButton.Plain   the label alone
// Capsule-shaped unless `radius` says otherwise; `destructive` turns red.
AbstractButton {
    id: root

    enum Look { Filled, Tinted, Gray, Plain }

    property int look: AppButton.Filled
    property string symbol
    property bool destructive: false
    property color tint: destructive ? Theme.destructiveColor : Theme.themeColor
    property real radius: height / 2
    property real symbolSize: font.pixelSize * 1.15

    readonly property color labelColor: {
        switch (look) {
        case AppButton.Filled: return "white"
        case AppButton.Gray: return destructive ? Theme.destructiveColor : Theme.labelColor
        default: return tint
        }
    }

    font: Style.font(Theme.bodyFont, Font.DemiBold)
    spacing: 6
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    // Return presses a focused button, as Space does.
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
    topPadding: 10
    bottomPadding: 10
    leftPadding: look === AppButton.Plain ? 4 : 16
    rightPadding: look === AppButton.Plain ? 4 : 16
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(implicitContentHeight + topPadding + bottomPadding, 36)
    Accessible.role: Accessible.Button
    Accessible.name: text

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        RowLayout {
            id: row
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: root.spacing
            SymbolIcon {
                visible: root.symbol.length > 0
                symbol: root.symbol
                color: root.labelColor
                size: root.symbolSize
                weight: 2.25
            }
            Text {
                Layout.fillWidth: true
                visible: root.text.length > 0
                text: root.text
                font: root.font
                color: root.labelColor
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }

    background: Rectangle {
        radius: root.radius
        color: {
            switch (root.look) {
            case AppButton.Filled: return Theme.filledColor(root.tint)
            // Light enough in the light appearance that the tint reads on it.
            case AppButton.Tinted: return Qt.rgba(root.tint.r, root.tint.g, root.tint.b, Theme.dark ? 0.2 : 0.1)
            case AppButton.Gray: return Style.fillColor
            default: return "transparent"
            }
        }
        FocusRing {
            shown: root.visualFocus
            cornerRadius: root.radius
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: root.look === AppButton.Filled ? Qt.rgba(0, 0, 0, 0.18) : Style.pressedOverlayColor
            visible: root.look !== AppButton.Plain
            opacity: root.pressed ? 1 : (root.hovered ? 0.4 : 0)
            Behavior on opacity { NumberAnimation { duration: Style.shortDuration } }
        }
    }
    opacity: !enabled ? 0.4 : (look === AppButton.Plain && pressed ? 0.5 : 1)

    // A button that shows its symbol alone is named in a tool tip.
    readonly property alias toolTip: tip
    AppToolTip {
        id: tip
        text: root.Accessible.name
        shown: root.text.length === 0 && root.symbol.length > 0 && (root.hovered || root.visualFocus)
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// The large primary action of a screen: a capsule in the theme colour with a
// white bold label (symbol and text in one line), at least `minimumHeight`
// high and at most `maximumWidth` wide, centred in the width it is given.
AppButton {
    id: root

    property real minimumHeight: 60
    property real maximumWidth: 400

    look: AppButton.Filled
    font: Style.font(Theme.title3Font, Font.Bold)
    symbolSize: 24
    implicitHeight: Math.max(minimumHeight, implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: maximumWidth
    // In a layout: as wide as the row allows up to `maximumWidth`. Elsewhere
    // give it width: Math.min(parent.width, maximumWidth).
    Layout.fillWidth: true
    Layout.maximumWidth: maximumWidth
    Layout.minimumHeight: minimumHeight
    Layout.alignment: Qt.AlignHCenter
}

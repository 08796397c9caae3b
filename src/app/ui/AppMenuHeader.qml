import QtQuick
import QtQuick.Controls.Basic
import Tomely

// The small caption over a group of menu rows (a picker's title).
MenuItem {
    id: root
    enabled: false
    implicitHeight: Math.max(30, topPadding + bottomPadding + implicitContentHeight)
    leftPadding: 16
    rightPadding: 16
    topPadding: 6
    contentItem: Text {
        text: root.text
        font: Theme.footnoteFont
        color: Theme.secondaryLabelColor
        verticalAlignment: Text.AlignBottom
        elide: Text.ElideRight
    }
    indicator: null
    arrow: null
    background: null
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tomely

// The label of one support row: symbol, title and a chevron on a rounded
// card.
Rectangle {
    id: root

    required property string title
    // A symbol name.
    required property string image

    implicitHeight: row.implicitHeight + 32
    radius: 10
    color: Theme.secondaryGroupedBackgroundColor

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        SymbolStandIn {
            Layout.preferredWidth: 28
            name: root.image
            size: 22
        }
        Label {
            Layout.fillWidth: true
            text: root.title
            elide: Text.ElideRight
            font.pixelSize: Theme.bodyFont.pixelSize
            color: Theme.labelColor
        }
        SymbolStandIn {
            name: "chevron.right"
            size: 20
            tint: Theme.placeholderColor
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Tomely

// The label of one support row: symbol, title and a chevron on a rounded
// card.
Rectangle {
    id: root

    required property string title
    // A symbol name.
    required property string image

    implicitHeight: row.implicitHeight + 2 * Style.padding
    radius: Style.cornerRadius
    color: Style.sheetGroupedRowColor

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: Style.padding
        spacing: 12

        SymbolIcon {
            symbol: root.image
            color: Theme.themeColor
            size: 24
            weight: 1.75
        }
        Text {
            Layout.fillWidth: true
            text: root.title
            elide: Text.ElideRight
            font: Theme.bodyFont
            color: Theme.labelColor
        }
        SymbolIcon {
            symbol: "chevron.right"
            color: Theme.secondaryLabelColor
            size: 16
            weight: 2.5
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tomely

// The label of one settings row: a symbol in the theme colour and a title.
RowLayout {
    id: root

    required property string title
    // A symbol name.
    required property string image

    spacing: 12

    SymbolStandIn {
        objectName: "cellSymbol"
        Layout.preferredWidth: 28
        name: root.image
        size: 22
    }
    Label {
        objectName: "cellTitle"
        Layout.fillWidth: true
        text: root.title
        elide: Text.ElideRight
        font.pixelSize: Theme.bodyFont.pixelSize
        color: Theme.labelColor
    }
}

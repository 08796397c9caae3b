pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tomely

// A section of a grouped list: an optional header, its rows (ListRow) on a
// rounded card with hairlines between them, and an optional footer.
ColumnLayout {
    id: root

    property string header
    property string footer
    // Style.sheetGroupedRowColor on a sheet.
    property color cardColor: Theme.secondaryGroupedBackgroundColor
    default property alias rows: card.data

    spacing: 6
    // A section shown after it was hidden from the start has its rows laid
    // out again: the card's column does not notice on its own (its height
    // would stay 0 and clip the rows away).
    onVisibleChanged: if (visible) Qt.callLater(() => card.forceLayout()) // qmllint disable

    Text {
        Layout.fillWidth: true
        Layout.leftMargin: Style.padding
        Layout.rightMargin: Style.padding
        visible: root.header.length > 0
        text: root.header
        font: Style.font(Theme.bodyFont, Font.Bold)
        color: Theme.labelColor
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: Math.max(card.implicitHeight, card.childrenRect.height)
        radius: Style.groupCornerRadius
        color: root.cardColor
        clip: true
        Column {
            id: card
            width: parent.width
        }
    }
    Text {
        Layout.fillWidth: true
        Layout.leftMargin: Style.padding
        Layout.rightMargin: Style.padding
        visible: root.footer.length > 0
        text: root.footer
        font: Theme.footnoteFont
        color: Theme.secondaryLabelColor
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}

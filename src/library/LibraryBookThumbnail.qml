pragma ComponentBehavior: Bound
import QtQuick
import Tomely

// One cover of the library grid: at least 85 by 109, as wide as the tile
// allows, 0.7 as wide as high, rounded (10) with a hairline outline, the
// closed-book symbol until the image is there. A book without a cover (or
// whose cover cannot be loaded) shows its title and author instead, so that
// such tiles can be told apart.
CoverImage {
    id: root

    property string imageUrl
    // Shown on a tile without a cover; already cut for display.
    property string title
    property string author
    readonly property bool showsText: (status === Image.Null || status === Image.Error) && title.length > 0

    url: imageUrl
    implicitWidth: 85
    implicitHeight: 109
    height: Math.max(109, width / 0.7)
    radius: 10
    outlined: true
    outlineColor: Theme.placeholderColor
    placeholderSymbol: showsText ? "" : "text.book.closed.fill"
    placeholderSize: Math.min(30, width * 0.3)

    Column {
        anchors.centerIn: parent
        width: parent.width - 16
        spacing: 6
        visible: root.showsText
        Text {
            objectName: "placeholderTitle"
            width: parent.width
            text: root.title
            textFormat: Text.PlainText
            font: Style.font(Theme.footnoteFont, Font.DemiBold)
            color: Theme.labelColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
        }
        Text {
            objectName: "placeholderAuthor"
            width: parent.width
            visible: text.length > 0
            text: root.author
            textFormat: Text.PlainText
            font: Theme.caption2Font
            color: Theme.secondaryLabelColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}

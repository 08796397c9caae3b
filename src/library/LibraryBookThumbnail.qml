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
            // A word wider than the tile ("Punishment" at a large text size)
            // makes the title smaller (down to three quarters), not broken.
            readonly property real wordFit: {
                if (!root.showsText || width <= 0)
                    return 1
                let widest = 0
                for (const word of root.title.split(/\s+/).slice(0, 12))
                    widest = Math.max(widest, titleMetrics.advanceWidth(word))
                return widest > width - 2 ? Math.max(0.75, (width - 2) / widest) : 1
            }
            FontMetrics {
                id: titleMetrics
                font: Style.font(Theme.footnoteFont, Font.DemiBold)
            }
            font.family: titleMetrics.font.family
            font.weight: Font.DemiBold
            font.pixelSize: Math.floor(titleMetrics.font.pixelSize * wordFit)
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

pragma ComponentBehavior: Bound
import QtQuick
import Tomely

// One cover of the library grid: at least 85 by 109, as wide as the tile
// allows, 0.7 as wide as high, rounded (10) with a hairline outline, the
// closed-book symbol until the image is there.
CoverImage {
    property string imageUrl
    url: imageUrl
    implicitWidth: 85
    implicitHeight: 109
    height: Math.max(109, width / 0.7)
    radius: 10
    outlined: true
    outlineColor: Theme.placeholderColor
    placeholderSymbol: "text.book.closed.fill"
    placeholderSize: Math.min(30, width * 0.3)
}

pragma ComponentBehavior: Bound
import QtQuick
import Tomely

// The cover of a search result: `size` wide and `size` × `ratio` high,
// corners rounded by 6, the closed-book symbol until the image is there (and
// for good when it cannot be loaded).
CoverImage {
    id: root

    property var imageUrl
    property real size: 50
    property real ratio: 1.6

    implicitWidth: size
    implicitHeight: size * ratio
    url: typeof imageUrl === "string" ? imageUrl : ""
    radius: 6
    outlined: false
    placeholderSymbol: "text.book.closed.fill"
    placeholderSize: 22
}

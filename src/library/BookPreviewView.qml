pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tomely

// One tile of the library: the cover and, when captions are on, the title
// (or "Untitled") and the release year. Tapping it opens the book.
AbstractButton {
    id: root

    property TMBook book
    property var title
    property var author
    property string imageUrl
    property string releaseYear
    property bool bookInfoCaptionDisplayed: Preferences.bookInfoCaptionDisplayed
    // An empty title counts as none, as everywhere else.
    // Cut for display: titles come from outside and may be any length.
    readonly property string shownTitle: typeof title === "string" && title.length > 0 ? DisplayText.shown(title) : qsTr("Untitled")
    readonly property string shownAuthor: DisplayText.shown(author)
    // Draws the focus ring; a grid that keeps the focus itself sets it.
    property bool focusShown: visualFocus

    // The height a tile of `width` needs, captions included when shown.
    function heightFor(width: real): real {
        return Math.max(109, width / 0.7) + (bookInfoCaptionDisplayed ? captionHeight : 0)
    }
    readonly property real captionHeight: 8 + titleMetrics.height + 2 + yearMetrics.height

    implicitWidth: 100
    implicitHeight: heightFor(width)
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: shownTitle

    contentItem: Column {
        spacing: 0
        scale: root.pressed ? 0.96 : 1
        Behavior on scale { NumberAnimation { duration: Style.shortDuration; easing.type: Easing.OutQuad } }

        LibraryBookThumbnail {
            objectName: "thumbnail"
            width: root.width
            imageUrl: root.imageUrl
            title: root.shownTitle
            author: root.shownAuthor
        }
        Item {
            visible: root.bookInfoCaptionDisplayed
            width: root.width
            height: 8
        }
        Text {
            objectName: "captionTitle"
            visible: root.bookInfoCaptionDisplayed
            width: root.width
            text: root.shownTitle
            textFormat: Text.PlainText // titles come from outside: never markup
            font: Style.font(Theme.footnoteFont, Font.Medium)
            color: Theme.labelColor
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            objectName: "captionYear"
            visible: root.bookInfoCaptionDisplayed && root.releaseYear.length > 0
            width: root.width
            topPadding: 2
            text: root.releaseYear
            textFormat: Text.PlainText
            font: Theme.caption2Font
            color: Theme.secondaryLabelColor
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    background: Item {
        FocusRing {
            cornerRadius: 10
            shown: root.focusShown
        }
    }

    FontMetrics { id: titleMetrics; font: Style.font(Theme.footnoteFont, Font.Medium) }
    FontMetrics { id: yearMetrics; font: Theme.caption2Font }
}

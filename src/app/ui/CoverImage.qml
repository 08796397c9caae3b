pragma ComponentBehavior: Bound
import QtQuick
import Tomely

// A book cover from a web address: the placeholder symbol until the image is
// there (and for good when it cannot be loaded), then the image, decoded at
// the size shown, filling the frame (or, with `stretch`, stretched to it),
// fading in. An animated cover plays, but only while it is on screen. Corners
// are rounded by `radius`, with an optional outline.
Item {
    id: root

    property string url
    property real radius: 10
    property bool stretch: false
    property bool outlined: true
    property color outlineColor: Theme.placeholderColor
    property string placeholderSymbol: "text.book.closed.fill"
    property real placeholderSize: 28
    readonly property alias status: image.status
    readonly property bool loaded: image.status === Image.Ready

    // Requested in steps of 8 pixels so small size changes reuse the cache.
    readonly property size requestSize: {
        if (width <= 0 || height <= 0)
            return Qt.size(0, 0)
        const w = Math.ceil(width / 8) * 8
        return Qt.size(w, Math.round(w * height / width))
    }

    // The scrolling view the cover sits in, if any.
    readonly property Item scroller: {
        for (let p = parent; p; p = p.parent) {
            if (p.contentY !== undefined && p.flicking !== undefined)
                return p
        }
        return null
    }
    // Some of the cover is inside the scrolling view's visible area.
    readonly property bool onScreen: {
        if (!visible)
            return false
        const view = scroller
        if (!view)
            return true
        // Named so that the binding follows every scroll and resize.
        const follow = [view.contentX, view.contentY, view.width, view.height, x, y]
        const r = mapToItem(view, 0, 0, width, height)
        return r.x < view.width && r.x + r.width > 0 && r.y < view.height && r.y + r.height > 0
    }
    readonly property bool animated: loaded && Covers.animationsFound >= 0 && Covers.isAnimated(url)

    SymbolIcon {
        objectName: "coverPlaceholder"
        anchors.centerIn: parent
        visible: !root.loaded
        symbol: root.placeholderSymbol
        size: root.placeholderSize
        scalesWithText: false
        color: Theme.placeholderColor
    }
    Image {
        id: image
        objectName: "coverImage"
        anchors.fill: parent
        asynchronous: true
        fillMode: root.stretch ? Image.Stretch : Image.PreserveAspectCrop
        sourceSize: root.requestSize // qmllint disable
        source: root.requestSize.width > 0
                ? Covers.source(root.url, root.radius / root.requestSize.width, root.stretch) : ""
        opacity: root.loaded ? 1 : 0
        Behavior on opacity {
            enabled: image.status === Image.Ready
            NumberAnimation { duration: 250; easing.type: Easing.OutQuad }
        }
    }
    // Given an address only once the cover proved animated; until it has a
    // frame it draws nothing, and the still first frame shows under it.
    AnimatedCover {
        objectName: "coverAnimation"
        anchors.fill: parent
        url: root.animated ? root.url : ""
        radius: root.radius
        stretch: root.stretch
        playing: root.onScreen
        visible: ready
    }
    Rectangle {
        anchors.fill: parent
        visible: root.outlined
        radius: root.radius
        color: "transparent"
        border.width: 1
        border.color: root.outlineColor
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import Tomely

// A book cover from a web address: the placeholder symbol until the image is
// there (and for good when it cannot be loaded), then the image, decoded at
// the size shown, filling the frame, fading in. Corners are rounded by
// `radius`, with an optional outline.
Item {
    id: root

    property string url
    property real radius: 10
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

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Style.fillColor
        opacity: root.loaded ? 0 : 0.6
    }
    SymbolIcon {
        objectName: "coverPlaceholder"
        anchors.centerIn: parent
        visible: !root.loaded
        symbol: root.placeholderSymbol
        size: root.placeholderSize
        color: Theme.placeholderColor
    }
    Image {
        id: image
        objectName: "coverImage"
        anchors.fill: parent
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize: root.requestSize
        source: root.requestSize.width > 0 ? Covers.source(root.url, root.radius / root.requestSize.width) : ""
        opacity: root.loaded ? 1 : 0
        Behavior on opacity {
            enabled: image.status === Image.Ready
            NumberAnimation { duration: 250; easing.type: Easing.OutQuad }
        }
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

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tomely

// A short "Copied" whenever the screen that holds it (or anything else) puts
// text on the clipboard: in the middle of `space` (an empty part of the
// screen, such as the gap in a row of buttons) while that is in view and
// wide enough, so that it covers nothing; otherwise near the bottom of the
// window.
Popup {
    id: root

    // An empty item to show in, and the part of the window where it can be
    // seen (the scrolling view that holds it).
    property Item space: null
    property Item viewport: null

    // Where the note goes, taken as it opens.
    function place() {
        const area = parent
        if (!area)
            return
        x = Math.round((area.width - width) / 2)
        y = area.height - height - 96
        if (!space || !space.visible || space.width < width)
            return
        const spot = space.mapToItem(area, space.width / 2, space.height / 2)
        const seen = viewport ? viewport.mapToItem(area, 0, 0) : Qt.point(0, 0)
        const seenHeight = viewport ? viewport.height : area.height
        if (spot.y - height / 2 < seen.y || spot.y + height / 2 > seen.y + seenHeight)
            return
        x = Math.round(spot.x - width / 2)
        y = Math.round(spot.y - height / 2)
    }

    parent: T.Overlay.overlay
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    topPadding: 8
    bottomPadding: 8
    leftPadding: 16
    rightPadding: 16

    background: Rectangle {
        radius: height / 2
        color: Theme.dark ? "#3a3a3c" : "#1c1c1e"
        opacity: 0.94
    }
    contentItem: Text {
        objectName: "copiedText"
        text: qsTr("Copied")
        textFormat: Text.PlainText
        font: Style.font(Theme.footnoteFont, Font.DemiBold)
        color: "white"
    }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Style.shortDuration }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Style.duration }
    }

    Timer {
        id: hideLater
        interval: 1500
        onTriggered: root.close()
    }
    Connections {
        target: Sharing
        function onCopied() {
            root.place()
            root.open()
            hideLater.restart()
        }
    }
}

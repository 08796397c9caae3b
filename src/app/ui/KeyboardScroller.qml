import QtQuick
import Tomely

// Keeps the keyboard's place in view in a scrolling screen. A control inside
// `flickable` that takes the focus is scrolled into view; a focused control
// that is hidden (a button that gave way to another) hands the focus to
// `fallback`; and handle(event), called from the screen's Keys.onPressed,
// scrolls with the keys a reader expects when no control took them: Up and
// Down a line, Page Up, Page Down, Space and Shift+Space a page, Home, End,
// Ctrl+Home and Ctrl+End to the ends.
Item {
    id: root

    required property Flickable flickable
    property Item fallback: null
    // Room kept between a revealed control and the view's edges.
    property real margin: 12
    readonly property real lineStep: 40

    readonly property real lowest: flickable.originY - flickable.topMargin
    readonly property real highest: Math.max(lowest, flickable.originY + flickable.contentHeight
                                                     + flickable.bottomMargin - flickable.height)

    function scrollTo(y: real) {
        flickable.cancelFlick()
        flickable.contentY = Math.max(lowest, Math.min(highest, y))
    }

    function inside(item: Item, ancestor: Item): bool {
        for (let p = item; p; p = p.parent) {
            if (p === ancestor)
                return true
        }
        return false
    }
    // True when `item` lies inside the scrolling content.
    function contains(item: Item): bool {
        return inside(item, flickable.contentItem)
    }

    function reveal(item: Item) {
        if (!item || !contains(item) || !flickable.visible)
            return
        const r = item.mapToItem(flickable.contentItem, 0, 0, item.width, item.height)
        const top = flickable.contentY
        const bottom = top + flickable.height
        if (r.y - margin < top || r.height + 2 * margin > flickable.height)
            scrollTo(r.y - margin)
        else if (r.y + r.height + margin > bottom)
            scrollTo(r.y + r.height + margin - flickable.height)
    }

    function handle(event): bool {
        const page = flickable.height - 2 * lineStep
        const ctrl = event.modifiers & Qt.ControlModifier
        const shift = event.modifiers & Qt.ShiftModifier
        let y = NaN
        switch (event.key) {
        case Qt.Key_Down: y = flickable.contentY + lineStep; break
        case Qt.Key_Up: y = flickable.contentY - lineStep; break
        case Qt.Key_PageDown: y = flickable.contentY + page; break
        case Qt.Key_PageUp: y = flickable.contentY - page; break
        case Qt.Key_Space: y = flickable.contentY + (shift ? -page : page); break
        case Qt.Key_Home: y = lowest; break
        case Qt.Key_End: y = highest; break
        }
        if (isNaN(y) || (ctrl && event.key !== Qt.Key_Home && event.key !== Qt.Key_End))
            return false
        scrollTo(y)
        event.accepted = true
        return true
    }

    property Item watched: null
    function follow(item: Item) {
        if (watched)
            watched.visibleChanged.disconnect(handOver)
        // Any control of the screen (the one the scroller is part of).
        watched = item && inside(item, root.parent) ? item : null
        if (watched)
            watched.visibleChanged.connect(handOver)
        reveal(item)
    }
    function handOver() {
        if (watched && !watched.visible && watched.activeFocus && fallback)
            fallback.forceActiveFocus(Qt.OtherFocusReason)
    }

    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            root.follow(root.Window.window ? root.Window.window.activeFocusItem : null)
        }
    }
    Component.onDestruction: {
        if (watched)
            watched.visibleChanged.disconnect(handOver)
    }
}

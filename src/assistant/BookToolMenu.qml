pragma ComponentBehavior: Bound
import QtQuick
import Tomely

// The horizontal menu of AI tools, "Ask AI" first. Tapping a tool selects it
// and centres it; while an answer is generated the model offers the
// please-wait alert instead and the selection stays.
ListView {
    id: root

    required property BookDetailVM vm

    // Scrolls, animated, so that the tool at `index` sits in the middle.
    function centre(index: int) {
        const from = contentX
        positionViewAtIndex(index, ListView.Center)
        const to = contentX
        contentX = from
        centring.from = from
        centring.to = to
        centring.restart()
    }

    // Brings the tool at `index` wholly into view, animated.
    function reveal(index: int) {
        const from = contentX
        positionViewAtIndex(index, ListView.Contain)
        const to = contentX
        if (to === from)
            return
        contentX = from
        centring.from = from
        centring.to = to
        centring.restart()
    }

    // One Tab stop, as a tab bar: it starts on the chosen tool, the arrow
    // keys move between the tools, Return or Space chooses one.
    activeFocusOnTab: true
    keyNavigationEnabled: true
    Accessible.role: Accessible.PageTabList
    Accessible.name: qsTr("Tools")
    onActiveFocusChanged: {
        if (!activeFocus)
            return
        for (let i = 0; i < vm.tools.length; ++i) {
            if (vm.tools[i].id === vm.selectedTool.id && currentIndex !== i)
                currentIndex = i
        }
    }

    orientation: ListView.Horizontal
    spacing: 8
    // A row narrower than the view is centred, as the column under it is
    // (the margins are set by fitIn: bound to the content's width they
    // would loop through the view's own layout).
    leftMargin: Style.padding
    rightMargin: Style.padding
    // As high as a pill (its text and padding) at any text size.
    implicitHeight: Math.max(36, Math.ceil(pillMetrics.height) + 16)
    FontMetrics {
        id: pillMetrics
        font: Style.font(Theme.subheadlineFont, Font.Medium)
    }
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.HorizontalFlick
    model: vm.tools

    // A row that fits shows from its start, between its margins: the view
    // keeps the offset it had before they changed (the window grew, or the
    // row scrolled while it was narrower).
    function fitIn() {
        const margin = Math.max(Style.padding, (width - contentWidth) / 2)
        if (Math.abs(margin - leftMargin) > 0.5) {
            leftMargin = margin
            rightMargin = margin
        }
        Qt.callLater(toStart)
    }
    function toStart() {
        if (contentWidth + leftMargin + rightMargin <= width + 0.5 && !centring.running && !moving)
            contentX = originX - leftMargin
    }
    onWidthChanged: fitIn()
    onContentWidthChanged: fitIn()

    delegate: BookToolMenuCell {
        required property var modelData
        required property int index
        objectName: "tool_" + modelData.rawType
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        tool: modelData
        vm: root.vm
        focusShown: ListView.isCurrentItem && root.activeFocus
        onClicked: if (root.vm.selectTool(tool)) root.centre(index)
        // A pill reached with the keys is scrolled into view.
        onActiveFocusChanged: if (activeFocus && !pressed) root.reveal(index)
    }

    // An ordinary mouse wheel turns vertically: it scrolls the row sideways.
    WheelHandler {
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: event => {
            const delta = Math.abs(event.angleDelta.x) > Math.abs(event.angleDelta.y) ? event.angleDelta.x
                                                                                      : event.angleDelta.y
            const least = root.originX - root.leftMargin
            const most = Math.max(least, root.originX + root.contentWidth + root.rightMargin - root.width)
            if (most <= least) {
                // Nothing to scroll: the page under the row takes the wheel.
                event.accepted = false
                return
            }
            centring.stop()
            root.contentX = Math.max(least, Math.min(most, root.contentX - delta / 2))
            event.accepted = true
        }
    }

    NumberAnimation {
        id: centring
        objectName: "toolCentring"
        target: root
        property: "contentX"
        duration: Style.duration
        easing.type: Easing.InOutQuad
    }
}

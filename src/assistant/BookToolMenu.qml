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

    orientation: ListView.Horizontal
    spacing: 8
    leftMargin: Style.padding
    rightMargin: Style.padding
    implicitHeight: 36
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.HorizontalFlick
    model: vm.tools

    delegate: BookToolMenuCell {
        required property var modelData
        required property int index
        objectName: "tool_" + modelData.rawType
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        tool: modelData
        vm: root.vm
        onClicked: if (root.vm.selectTool(tool)) root.centre(index)
    }

    NumberAnimation {
        id: centring
        target: root
        property: "contentX"
        duration: Style.duration
        easing.type: Easing.InOutQuad
    }
}

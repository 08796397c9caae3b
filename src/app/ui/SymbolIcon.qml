pragma ComponentBehavior: Bound
import QtQuick
import Tomely

// One symbol of the app's symbol table, drawn in `color` at `size` pixels.
// `fill` asks for the symbol's fill variant where the table has one.
Item {
    id: root

    property string symbol
    property color color: Theme.labelColor
    property real size: 22
    property bool fill: false
    property real weight: 2
    readonly property alias status: image.status

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Image {
        id: image
        anchors.centerIn: parent
        width: root.size
        height: root.size
        sourceSize: Qt.size(Math.ceil(root.size), Math.ceil(root.size)) // qmllint disable
        fillMode: Image.PreserveAspectFit
        smooth: true
        cache: false
        source: root.symbol.length > 0 ? Symbols.source(root.symbol, root.color, root.fill, root.weight) : ""
    }
}

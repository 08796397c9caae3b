pragma ComponentBehavior: Bound
import QtQuick
import Tomely

// One symbol of the app's symbol table, drawn in `color` at `size` pixels
// times the text scale (icons grow with the text, unless `scalesWithText`
// is false, as inside a cover of fixed size). `fill` asks for the symbol's
// fill variant where the table has one.
Item {
    id: root

    property string symbol
    property color color: Theme.labelColor
    property real size: 22
    property bool fill: false
    property real weight: 2
    property bool scalesWithText: true
    readonly property alias status: image.status
    readonly property real shownSize: scalesWithText ? size * Theme.textScale : size

    implicitWidth: shownSize
    implicitHeight: shownSize
    Accessible.ignored: true

    Image {
        id: image
        anchors.centerIn: parent
        width: root.shownSize
        height: root.shownSize
        sourceSize: Qt.size(Math.ceil(root.shownSize), Math.ceil(root.shownSize)) // qmllint disable
        fillMode: Image.PreserveAspectFit
        smooth: true
        cache: false
        source: root.symbol.length > 0 ? Symbols.source(root.symbol, root.color, root.fill, root.weight) : ""
    }
}

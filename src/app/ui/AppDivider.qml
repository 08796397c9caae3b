import QtQuick
import Tomely

// A hairline in the separator colour.
Rectangle {
    property bool vertical: false
    implicitWidth: vertical ? 1 : 0
    implicitHeight: vertical ? 0 : 1
    color: Theme.separatorColor
}

import QtQuick
import QtQuick.Controls.Basic
import Tomely

// The gap that sets one group of menu rows apart from the next.
MenuSeparator {
    padding: 0
    topPadding: 4
    bottomPadding: 4
    contentItem: Rectangle {
        implicitHeight: 7
        color: Theme.dark ? Qt.rgba(0, 0, 0, 0.35) : Qt.rgba(0, 0, 0, 0.05)
    }
}

import QtQuick
import QtQuick.Controls
import Tomely

ApplicationWindow {
    id: window
    width: 430
    height: 900
    visible: true
    title: "Tomely"
    color: Theme.groupedBackgroundColor

    Label {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 16
        text: qsTr("Tomely")
        font: Theme.largeTitleFont
        color: Theme.labelColor
    }
}

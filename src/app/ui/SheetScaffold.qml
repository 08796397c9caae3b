pragma ComponentBehavior: Bound
import QtQuick
import Tomely

// The frame of a presented sheet: a navigation bar with the title, the close
// button at its leading end and optional trailing items, above the content.
// The close button emits closeRequested(); a presented view forwards it as
// its dismissRequested() signal (see SheetPresenter).
Rectangle {
    id: root

    property string title
    property bool showsCloseButton: true
    // Set when the content has scrolled under the bar.
    property bool scrolled: false
    property alias trailing: bar.trailing
    default property alias content: body.data
    readonly property alias navigationBar: bar

    signal closeRequested()

    color: Style.sheetBackgroundColor

    NavigationBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        z: 1
        title: root.title
        solid: root.scrolled
        barColor: root.color
        leading: CloseButton {
            objectName: "closeButton"
            visible: root.showsCloseButton
            onClicked: root.closeRequested()
        }
    }
    Item {
        id: body
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}

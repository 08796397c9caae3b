import QtQuick
import Tomely

// The add-book bar under the library: always shown, the grid ends above it.
Rectangle {
    id: root

    signal addClicked()
    // Shift+Tab from the button: the grid above comes back.
    signal backtabPressed(var event)

    function focusButton() {
        addButton.forceActiveFocus(Qt.TabFocusReason)
    }

    height: addButton.height + 2 * Style.padding + 1
    color: Theme.secondaryGroupedBackgroundColor

    AppDivider {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
    }
    CapsuleButton {
        id: addButton
        objectName: "addBookButton"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 0.5
        width: Math.min(maximumWidth, parent.width - 2 * Style.padding)
        symbol: "plus.circle"
        spacing: 0
        text: qsTr(" Add Book")
        onClicked: root.addClicked()
        Keys.onBacktabPressed: event => root.backtabPressed(event)
    }
}

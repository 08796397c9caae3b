pragma ComponentBehavior: Bound
import QtQuick
import Tomely

// The library's saves that failed: what is unsaved, why, and "Try Again"
// (see SaveAlert). The window shows it once the library is there.
AppAlert {
    id: root
    objectName: "saveFailedAlert"
    presented: SaveAlert.alertPresented
    title: SaveAlert.alertTitle
    message: SaveAlert.alertMessage
    onDismissed: SaveAlert.alertPresented = false
    actions: [
        AlertAction { text: qsTr("OK"); role: AlertAction.Cancel },
        AlertAction {
            objectName: "saveTryAgainAction"
            text: qsTr("Try Again")
            onTriggered: Qt.callLater(SaveAlert.tryAgain) // qmllint disable
        }
    ]
}

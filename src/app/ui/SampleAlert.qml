import QtQuick
import Tomely

// A sample of the app's alerts, for looking at their style (the "alert"
// screen of screenshots).
AppAlert {
    title: qsTr("Remove Pride and Prejudice?")
    message: qsTr("Are you sure you want to remove this book?")
    actions: [
        AlertAction { text: qsTr("Cancel"); role: AlertAction.Cancel },
        AlertAction { text: qsTr("Remove"); role: AlertAction.Destructive }
    ]
}

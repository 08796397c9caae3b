import QtQuick
import Tomely

// Hands a prepared support mail to the user's mail program. The program
// takes over at once, so the view shows nothing and is dismissed as soon as
// its coordinator reports the outcome, whatever it is.
Item {
    id: root

    required property string appName
    required property string subject

    // The presentation's dismiss action.
    signal dismissRequested()

    Coordinator {
        id: coordinator
        appName: root.appName
        subject: root.subject
        onFinished: root.dismissRequested()
    }

    Component.onCompleted: coordinator.compose()
}

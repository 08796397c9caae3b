// No "pragma ComponentBehavior: Bound" here: Qt 6.4 then refuses to create
// the loaders' components ("outside its creation context").
import QtQuick
import QtQuick.Controls.Basic
import Tomely

ApplicationWindow {
    id: window

    width: 430
    height: 900
    minimumWidth: 320
    minimumHeight: 480
    visible: true
    title: qsTr("Tomely")
    color: Theme.groupedBackgroundColor
    font: Theme.bodyFont

    // The library with its books, sheets and menus is built right after the
    // window's first frame (showLibrary), which shows the library's launch
    // view meanwhile: the window is there at once, whatever the size of the
    // library.
    readonly property BooksView books: library.item as BooksView

    // Builds the library; true once it is there.
    function showLibrary(): bool {
        library.active = true
        return library.status === Loader.Ready
    }

    Loader {
        anchors.fill: parent
        active: library.status !== Loader.Ready
        sourceComponent: LibraryLaunchView {}
    }
    // Ctrl+Q quits as closing the window does.
    Shortcut {
        sequences: [StandardKey.Quit] // qmllint disable unqualified
        context: Qt.ApplicationShortcut
        onActivated: window.close()
    }

    Loader {
        id: library
        anchors.fill: parent
        focus: true
        active: false
        source: Qt.resolvedUrl("library/BooksView.qml")
    }

    // A change that could not be saved is never silent, and the window does
    // not close over it without asking (SaveAlert).
    Loader {
        active: library.status === Loader.Ready
        sourceComponent: SaveFailedAlert {}
    }
    property bool quitWithoutSaving: false
    onClosing: close => {
        if (quitWithoutSaving || library.status !== Loader.Ready || SaveAlert.saveBeforeQuitting())
            return
        close.accepted = false
        quitAlert.presented = true
    }
    AppAlert {
        id: quitAlert
        objectName: "quitWithoutSavingAlert"
        // Read once the library is there (SaveAlert works on its books).
        title: library.status === Loader.Ready ? SaveAlert.quitTitle : ""
        message: library.status === Loader.Ready ? SaveAlert.quitMessage : ""
        onDismissed: presented = false
        actions: [
            AlertAction { text: qsTr("Cancel"); role: AlertAction.Cancel },
            AlertAction {
                text: qsTr("Try Again")
                onTriggered: Qt.callLater(() => { // qmllint disable
                    if (SaveAlert.saveBeforeQuitting())
                        window.close()
                    else
                        quitAlert.presented = true
                })
            },
            AlertAction {
                objectName: "quitAnywayAction"
                text: qsTr("Quit Anyway")
                role: AlertAction.Destructive
                onTriggered: {
                    window.quitWithoutSaving = true
                    Qt.callLater(window.close) // qmllint disable
                }
            }
        ]
    }
}

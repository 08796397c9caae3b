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
    readonly property Item books: library.item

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
        sequences: [StandardKey.Quit]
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
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tomely

// Presents a view as a sheet while `presented` is true: on a narrow window it
// rises from the bottom edge with rounded top corners, on a wide one it is a
// centred card; `fullScreen` covers the whole window instead. The view is
// created when the sheet opens and destroyed once it has closed, so it owns
// its state only while shown. A view that declares `signal dismissRequested()`
// closes its sheet by emitting it. Escape and a click outside dismiss the
// sheet unless `dismissible` is false. Every closing, by any means, ends with
// dismissed(); the owner clears its flag there.
Popup {
    id: root

    // The view: a component, or the URL of its file with the properties to
    // create it with. A file is read only when its sheet first opens, so a
    // screen with sheets builds quickly.
    property Component sheet
    property url source
    property var properties: ({})
    property bool presented: false
    property bool fullScreen: false
    property bool dismissible: true
    readonly property Item view: loader.item as Item
    readonly property bool compact: parent ? parent.width < Style.compactWidth : true

    signal dismissed()

    parent: T.Overlay.overlay
    modal: true
    focus: true
    dim: !fullScreen
    // Named for screen readers by its view's title.
    readonly property string accessibleTitle: view && typeof view.title === "string" ? view.title : "" // qmllint disable
    AccessibleDialog {
        popup: root
        name: root.accessibleTitle
    }
    padding: 0
    closePolicy: dismissible ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose

    readonly property real areaWidth: parent ? parent.width : 0
    readonly property real areaHeight: parent ? parent.height : 0
    width: fullScreen || compact ? areaWidth : Math.min(Style.sheetMaxWidth, areaWidth - 64)
    height: fullScreen ? areaHeight
                       : compact ? areaHeight - Math.min(48, areaHeight * 0.06)
                                 : Math.min(areaHeight - 64, 880)
    x: (areaWidth - width) / 2
    y: restingY
    // Where the sheet rests while open. The transitions animate to and from
    // this value rather than to `y`, which the exit transition leaves at the
    // bottom edge.
    readonly property real restingY: fullScreen ? 0 : compact ? areaHeight - height : (areaHeight - height) / 2
    // Narrow windows and full-screen covers slide; wide windows fade. The
    // choice is taken when each transition starts, so a sheet that closed at
    // one width and opens at another still ends where it rests, opaque.
    readonly property bool slides: compact || fullScreen

    onPresentedChanged: presented ? open() : close()
    Component.onCompleted: if (presented) open()
    // The transitions' ends are taken from the window as it is when each one
    // starts; once open, the sheet follows the window again.
    onAboutToShow: {
        enterY.from = slides ? areaHeight : restingY
        enterY.to = restingY
        enterOpacity.from = slides ? 1 : 0
    }
    onOpened: y = Qt.binding(() => root.restingY)
    onAboutToHide: {
        exitY.to = slides ? areaHeight : restingY
        exitOpacity.to = slides ? 1 : 0
    }
    onClosed: dismissed()

    T.Overlay.modal: Rectangle {
        color: Style.dimColor
        Behavior on opacity { NumberAnimation { duration: Style.duration } }
    }

    enter: Transition {
        NumberAnimation {
            id: enterY
            property: "y"
            duration: 320
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            id: enterOpacity
            property: "opacity"
            to: 1
            duration: 320
            easing.type: Easing.OutCubic
        }
    }
    exit: Transition {
        NumberAnimation {
            id: exitY
            property: "y"
            duration: 220
            easing.type: Easing.InCubic
        }
        NumberAnimation {
            id: exitOpacity
            property: "opacity"
            duration: 220
            easing.type: Easing.InCubic
        }
    }

    background: Rectangle {
        color: root.view && root.view.color !== undefined ? root.view.color : Theme.groupedBackgroundColor // qmllint disable
        radius: root.fullScreen ? 0 : Style.sheetCornerRadius
        // On a narrow window only the top corners are rounded.
        Rectangle {
            visible: root.compact && !root.fullScreen
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: Item {
        clip: true
        Loader {
            id: loader
            anchors.fill: parent
            active: root.visible
            sourceComponent: root.sheet
            focus: true
            // The properties are taken as they are when the sheet opens.
            onActiveChanged: {
                if (root.sheet)
                    return
                if (active)
                    setSource(root.source, root.properties)
                else
                    source = ""
            }
            // A view that draws its own background gets the sheet's corners.
            onLoaded: {
                if (item.radius !== undefined) // qmllint disable
                    item.radius = Qt.binding(() => root.background.radius)
            }
        }
        // Ctrl+W closes the sheet on top (a sheet or alert above this one
        // takes the keys while it is open).
        Shortcut {
            sequences: [StandardKey.Close] // qmllint disable unqualified
            enabled: root.opened && root.dismissible
            onActivated: root.close()
        }
        Connections {
            target: loader.item
            ignoreUnknownSignals: true
            function onDismissRequested() { root.close() }
        }
    }
}

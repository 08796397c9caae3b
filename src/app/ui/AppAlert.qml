pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Tomely

// An alert: a title, a message, optional content (a text field) and its
// buttons, whose labels take Theme.alertTint (the theme colour, set once at
// start). Show it while a model's flag is true:
//     AppAlert {
//         presented: model.fetchFailed
//         onDismissed: model.fetchFailed = false
//         actions: [ AlertAction { text: qsTr("Cancel"); role: AlertAction.Cancel },
//                    AlertAction { text: qsTr("Try Again"); onTriggered: model.retry() } ]
//     }
// Any button closes it and then emits dismissed(); Escape chooses the
// cancel-role button, Return the default one (the last that neither cancels
// nor destroys, else the cancel button: Return never removes anything) or
// the focused one.
Popup {
    id: root

    property string title
    property string message
    property bool presented: false
    property list<AlertAction> actions
    default property alias content: extra.data

    // The system blue stands in until the app sets the tint at start.
    readonly property color tint: Theme.alertTint.a > 0 ? Theme.alertTint : (Theme.dark ? "#0a84ff" : "#007aff")

    signal dismissed()

    function trigger(action) {
        if (action && !action.enabled)
            return
        chosen = action
        close()
    }
    property AlertAction chosen: null
    readonly property AlertAction defaultAction: {
        let found = null
        for (let i = 0; i < actions.length; ++i) {
            if (actions[i].role === AlertAction.Default && actions[i].enabled)
                found = actions[i]
        }
        for (let i = 0; !found && i < actions.length; ++i) {
            if (actions[i].role === AlertAction.Cancel)
                found = actions[i]
        }
        return found
    }

    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    AccessibleDialog {
        popup: root
        role: Accessible.AlertMessage
        name: root.title
        description: root.shownMessage
    }
    anchors.centerIn: parent
    width: 280
    // Never taller than the window: a long message scrolls, the buttons stay.
    height: parent ? Math.min(implicitHeight, parent.height - 2 * windowMargin) : implicitHeight
    padding: 0

    readonly property real windowMargin: 24
    // Longer messages are cut; whoever raised the alert logs the whole text.
    readonly property int maximumMessageLength: 2000
    readonly property string shownMessage: message.length > maximumMessageLength
                                           ? message.slice(0, maximumMessageLength - 1) + "\u2026" : message

    onPresentedChanged: presented ? open() : close()
    Component.onCompleted: if (presented) open()
    onAboutToShow: chosen = null
    onClosed: {
        let action = chosen
        if (!action) {
            // Closed by Escape: the cancel button's answer.
            for (let i = 0; i < actions.length; ++i)
                if (actions[i].role === AlertAction.Cancel)
                    action = actions[i]
        }
        chosen = null
        if (action)
            action.triggered()
        dismissed()
    }

    T.Overlay.modal: Rectangle { color: Style.dimColor }

    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Style.shortDuration }
            NumberAnimation { property: "scale"; from: 1.12; to: 1; duration: Style.duration; easing.type: Easing.OutCubic }
        }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Style.shortDuration }
    }

    background: Rectangle {
        radius: 14
        color: Style.elevatedBackgroundColor
    }

    contentItem: ColumnLayout {
        spacing: 0
        focus: true
        Keys.onReturnPressed: root.trigger(root.defaultAction)
        Keys.onEnterPressed: root.trigger(root.defaultAction)

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            Layout.topMargin: 20
            spacing: 4
            Text {
                objectName: "alertTitle"
                Layout.fillWidth: true
                text: root.title
                font: Style.headlineFont
                color: Theme.labelColor
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText // titles may hold a book's title
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Flickable {
                id: messageArea
                objectName: "alertMessageArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: messageText.implicitHeight
                Layout.minimumHeight: Math.min(messageText.implicitHeight, 40)
                visible: root.message.length > 0
                contentWidth: width
                contentHeight: messageText.implicitHeight
                clip: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: messageArea.contentHeight > messageArea.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                Text {
                    id: messageText
                    objectName: "alertMessage"
                    width: messageArea.width
                    text: root.shownMessage
                    font: Theme.footnoteFont
                    color: Theme.labelColor
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Item {
                id: extra
                Layout.fillWidth: true
                Layout.topMargin: children.length > 0 ? 10 : 0
                implicitHeight: childrenRect.height
                visible: children.length > 0
            }
        }

        AppDivider { Layout.fillWidth: true }

        GridLayout {
            id: buttons
            // Two buttons sit side by side when both labels fit, any other
            // number one above another.
            readonly property bool sideBySide: root.actions.length === 2 && labelsFit
            readonly property bool labelsFit: {
                for (let i = 0; i < root.actions.length; ++i) {
                    const metrics = root.actions[i].role === AlertAction.Cancel ? cancelMetrics : labelMetrics
                    if (metrics.advanceWidth(root.actions[i].text) > root.width / 2 - 16)
                        return false
                }
                return true
            }
            FontMetrics { id: cancelMetrics; font: Style.headlineFont }
            FontMetrics { id: labelMetrics; font: Theme.bodyFont }
            Layout.fillWidth: true
            columns: sideBySide ? 3 : 1
            rowSpacing: 0
            columnSpacing: 0

            Repeater {
                model: root.actions.length
                delegate: AbstractButton {
                    id: button
                    required property int index
                    // null while the list of actions shrinks under a button
                    // that is about to go
                    readonly property AlertAction alertAction: index < root.actions.length ? root.actions[index] : null
                    objectName: "alertButton" + index
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.row: buttons.sideBySide ? 0 : 2 * index
                    Layout.column: buttons.sideBySide ? 2 * index : 0
                    implicitHeight: Math.max(44, implicitContentHeight + 16)
                    text: alertAction ? alertAction.text : ""
                    enabled: alertAction ? alertAction.enabled : false
                    focusPolicy: Qt.TabFocus
                    Accessible.name: text
                    Accessible.defaultButton: alertAction === root.defaultAction
                    onClicked: root.trigger(alertAction)
                    Keys.onReturnPressed: root.trigger(alertAction)
                    Keys.onEnterPressed: root.trigger(alertAction)
                    contentItem: Text {
                        text: button.text
                        font: button.alertAction && button.alertAction.role === AlertAction.Cancel ? Style.headlineFont : Theme.bodyFont
                        color: button.alertAction && button.alertAction.role === AlertAction.Destructive ? Theme.destructiveColor : root.tint
                        opacity: button.enabled ? 1 : 0.4
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    background: Rectangle {
                        color: button.pressed ? Style.pressedOverlayColor : "transparent"
                        FocusRing {
                            inset: true
                            cornerRadius: 6
                            shown: button.visualFocus
                        }
                    }
                }
            }
            // Hairlines between the buttons.
            Repeater {
                model: Math.max(0, root.actions.length - 1)
                delegate: AppDivider {
                    required property int index
                    vertical: buttons.sideBySide
                    Layout.fillWidth: !buttons.sideBySide
                    Layout.fillHeight: buttons.sideBySide
                    Layout.row: buttons.sideBySide ? 0 : 2 * index + 1
                    Layout.column: buttons.sideBySide ? 1 : 0
                }
            }
        }
    }
}

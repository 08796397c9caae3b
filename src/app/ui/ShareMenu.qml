pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tomely

// The app's share menu, since the desktop has no share sheet: "Copy" puts
// the shared text on the clipboard, "E-mail" opens a new mail with the text
// as its body (offered when a mail program is registered, and usable while
// the text fits into a mail address).
//     ShareMenu { id: share; text: model.answerPlainText() }
//     AppToolbarButton { onClicked: share.openBelow(this) }
AppMenu {
    id: root

    property string text
    readonly property AccessibleDialog accessibleName: AccessibleDialog {
        popup: root
        role: Accessible.PopupMenu
        name: qsTr("Share")
    }

    // After an action: "copy" or "email".
    signal shared(string action)

    // Opens under `item` (above it when there is no room below), aligned to
    // its trailing edge.
    function openBelow(item: Item) {
        parent = item
        x = Math.min(item.width - width, 0)
        const below = item.mapToItem(null, 0, item.height).y
        const room = item.Window.height - below - 4 - margins
        y = room >= implicitHeight ? item.height + 4 : -implicitHeight - 4
        transformOrigin = room >= implicitHeight ? Popup.TopRight : Popup.BottomRight
        open()
    }

    minimumWidth: 220
    // A mail program may have been installed or removed since the last look.
    onAboutToShow: Sharing.refreshMailAvailability()

    AppMenuItem {
        objectName: "shareCopy"
        text: qsTr("Copy")
        symbol: "doc.on.doc"
        onTriggered: {
            Sharing.copy(root.text)
            root.shared("copy")
        }
    }
    AppMenuItem {
        objectName: "shareEmail"
        text: qsTr("E-mail")
        symbol: "envelope"
        // Offered only when a mail program is there to take it.
        visible: Sharing.canSendMail
        height: visible ? implicitHeight : 0
        enabled: Sharing.canEmail(root.text)
        onTriggered: {
            if (Sharing.email(root.text))
                root.shared("email")
        }
    }
}

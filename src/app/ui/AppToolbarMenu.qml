pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tomely

// A toolbar button, symbol only, that opens a menu of AppMenuItem,
// AppMenuHeader and AppMenuSeparator children under it.
AppToolbarButton {
    id: root

    default property alias content: menu.contentData
    readonly property alias menu: menu

    color: Theme.labelColor
    toolTipShown: (hovered || visualFocus) && !menu.visible
    onClicked: menu.opened ? menu.close() : menu.open()

    AccessibleDialog {
        popup: menu
        role: Accessible.PopupMenu
        name: root.text
    }
    AppMenu {
        id: menu
        y: root.height + 4
        // Aligned to the button's trailing edge, kept inside the window.
        x: Math.min(root.width - width, 0)
    }
}

import QtQuick
import Tomely

// Words for screen readers only: say() shows them for a moment as a
// notification, which a screen reader reads out as it appears; nothing is
// drawn. (Qt has no announcement of its own here.)
Item {
    id: root

    property string text

    function say(words: string) {
        // Hidden first, so that the same words said again appear again.
        visible = false
        text = words
        visible = true
        hideLater.restart()
    }

    width: 1
    height: 1
    visible: false
    Accessible.role: Accessible.Notification
    Accessible.name: text

    Timer {
        id: hideLater
        interval: 5000
        onTriggered: root.visible = false
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tomely

// A navigation bar: leading and trailing toolbar items (AppToolbarButton,
// AppToolbarMenu, CloseButton, AppButton.Plain) and a centred inline title.
// `solid` gives it the bar background and the hairline under it, as when
// content has scrolled beneath it.
Item {
    id: root

    property string title
    property bool showsTitle: true
    property bool solid: true
    property color barColor: Style.barBackgroundColor
    default property alias trailing: trailingRow.data
    property alias leading: leadingRow.data

    // Taller only where a large text size needs it.
    implicitHeight: Math.max(Style.navigationBarHeight, titleText.implicitHeight + 16,
                             leadingRow.implicitHeight, trailingRow.implicitHeight)

    Rectangle {
        anchors.fill: parent
        color: root.barColor
        opacity: root.solid ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Style.shortDuration } }
    }
    AppDivider {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        opacity: root.solid ? 1 : 0
    }

    RowLayout {
        id: leadingRow
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0
    }
    Text {
        id: titleText
        objectName: "navigationTitle"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 2 * Math.max(leadingRow.width, trailingRow.width) - 24)
        text: root.title
        font: Style.headlineFont
        color: Theme.labelColor
        elide: Text.ElideRight
        opacity: root.showsTitle ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Style.shortDuration } }
        Accessible.role: Accessible.Heading
        Accessible.name: text
        // Hidden while the large title below shows the same words.
        Accessible.ignored: !root.showsTitle || text.length === 0
    }
    RowLayout {
        id: trailingRow
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0
        layoutDirection: Qt.RightToLeft
    }
}

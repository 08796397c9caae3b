import QtQuick
import QtQuick.Layouts
import Tomely

// The top of the library's content: the large title and the library search.
Item {
    id: root

    readonly property alias searchField: search
    property alias searchText: search.text
    property bool titleHidden: false

    signal downPressed()
    // Tab from the search field: the grid comes next.
    signal tabPressed(var event)

    implicitHeight: headerColumn.implicitHeight + 14

    ColumnLayout {
        id: headerColumn
        width: parent.width
        spacing: 8
        Text {
            objectName: "largeTitle"
            Layout.fillWidth: true
            text: qsTr("Tomely")
            font: Style.largeTitleFont
            color: Theme.labelColor
            opacity: root.titleHidden ? 0 : 1
            Behavior on opacity { NumberAnimation { duration: Style.shortDuration } }
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        SearchField {
            id: search
            objectName: "librarySearch"
            Layout.fillWidth: true
            // A field as wide as a screen is hard to read: a readable measure.
            Layout.maximumWidth: Style.readableWidth
            prompt: qsTr("Search Your Library")
            Keys.onDownPressed: root.downPressed()
            Keys.onTabPressed: event => root.tabPressed(event)
        }
    }
}

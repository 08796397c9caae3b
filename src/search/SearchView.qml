pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tomely

// The catalogue search sheet, "Add Book". (Until the catalogue search lands
// it shows the start term in its field and the first-use prompt.)
SheetScaffold {
    id: root

    // The start term from the library, read once when the sheet appears.
    property var prefilledSearch
    property BookFetchModel books

    signal dismissRequested()

    title: qsTr("Add Book")
    onCloseRequested: dismissRequested()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Style.padding
        anchors.topMargin: 4
        spacing: Style.spacing

        SearchField {
            id: field
            objectName: "catalogueSearch"
            Layout.fillWidth: true
            prompt: qsTr("Search Books & Authors")
            focus: true
            Component.onCompleted: {
                if (typeof root.prefilledSearch === "string")
                    text = root.prefilledSearch
                forceActiveFocus()
            }
        }
        EmptyContentView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            title: qsTr("Find Any Book")
            message: qsTr("Search by title or author to unlock AI‑powered summaries, analysis, and Q&A.")
            image: "magnifyingglass.circle"
            imageSize: 75
        }
    }
}

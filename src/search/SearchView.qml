pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tomely

// The catalogue search sheet, "Add Book": the search field, then exactly one
// of a spinner, the results, the nothing-found message or the first-use
// prompt, and the error and removal alerts. What it shows and does is
// decided by its SearchVM. Keyboard: Return searches at once, Down moves
// into the results, Escape clears the field and then closes the sheet.
SheetScaffold {
    id: root

    // The start term from the library, read once when the sheet appears.
    property var prefilledSearch
    property BookFetchModel books
    readonly property SearchVM model: SearchVM {
        library: root.books
    }
    readonly property alias field: field
    readonly property alias list: list

    signal dismissRequested()

    title: qsTr("Add Book")
    onCloseRequested: dismissRequested()

    Component.onCompleted: {
        root.model.applyStartTerm(root.prefilledSearch)
        field.forceActiveFocus()
    }

    SearchField {
        id: field
        objectName: "catalogueSearch"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: Style.padding
        anchors.rightMargin: Style.padding
        anchors.topMargin: 2
        prompt: qsTr("Search Books & Authors")
        focus: true
        text: root.model.searchText
        // Typing, the clear button and Escape; the model's own changes (the
        // start term) come back equal and are not sent again.
        onTextChanged: if (text !== root.model.searchText) root.model.editSearchText(text)
        onAccepted: root.model.scheduleSearch()
        Keys.onDownPressed: {
            const first = list.count > 0 ? list.itemAtIndex(0) : null
            if (first)
                first.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    AppDivider {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: list.top
        z: 1
        opacity: list.contentY > list.originY + 1 ? 1 : 0
    }

    ListView {
        id: list
        objectName: "resultsList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: field.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 10
        clip: true
        visible: root.model.contentState === SearchVM.Results
        model: root.model.books
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        delegate: BookSearchCell {
            width: list.width
            onClicked: root.model.selectResult(index)
            onDescriptionTapped: root.model.toggleExpanded(index)
            Keys.onUpPressed: {
                if (index === 0) {
                    field.forceActiveFocus()
                    return
                }
                list.positionViewAtIndex(index - 1, ListView.Contain)
                list.itemAtIndex(index - 1).forceActiveFocus(Qt.TabFocusReason)
            }
            Keys.onDownPressed: {
                if (index + 1 >= list.count)
                    return
                list.positionViewAtIndex(index + 1, ListView.Contain)
                list.itemAtIndex(index + 1).forceActiveFocus(Qt.TabFocusReason)
            }
            Keys.onReturnPressed: clicked()
        }
    }

    Item {
        objectName: "loadingState"
        anchors.fill: list
        visible: root.model.contentState === SearchVM.Loading
        BusyIndicator {
            palette.dark: Theme.secondaryLabelColor
            objectName: "spinner"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: 24
            running: parent.visible
        }
    }

    EmptyContentView {
        objectName: "nothingFound"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: list.top
        anchors.topMargin: 40
        visible: root.model.contentState === SearchVM.NothingFound
        title: qsTr("No Results Found")
        message: qsTr("Try searching with different spelling, full title, or another author.")
        image: "exclamationmark.bubble.circle"
        imageSize: 75
    }

    EmptyContentView {
        objectName: "findAnyBook"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: list.top
        anchors.topMargin: 40
        visible: root.model.contentState === SearchVM.Prompt
        title: qsTr("Find Any Book")
        message: qsTr("Search by title or author to unlock AI‑powered summaries, analysis, and Q&A.")
        image: "magnifyingglass.circle"
        imageSize: 75
    }

    AppAlert {
        objectName: "errorAlert"
        title: qsTr("Error")
        message: root.model.errorMessage
        presented: root.model.fetchFailed
        onDismissed: root.model.fetchFailed = false
        actions: [
            AlertAction { text: qsTr("Cancel"); role: AlertAction.Cancel },
            AlertAction { text: qsTr("Try Again"); onTriggered: root.model.scheduleSearch() }
        ]
    }

    AppAlert {
        objectName: "removeAlert"
        title: root.model.deleteAlertTitle
        message: qsTr("Are you sure you want to remove this book?")
        presented: root.model.deleteAlertPresented
        onDismissed: root.model.deleteAlertPresented = false
        actions: [
            AlertAction { text: qsTr("Cancel"); role: AlertAction.Cancel },
            AlertAction {
                text: qsTr("Remove")
                role: AlertAction.Destructive
                onTriggered: if (root.model.activeBook) root.model.deleteBook(root.model.activeBook)
            }
        ]
    }
}

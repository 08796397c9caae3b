pragma ComponentBehavior: Bound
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

    BooksView {
        id: books
        objectName: "booksView"
        anchors.fill: parent
    }

    // Brings up one screen by name, for screenshots and the self-test:
    // library, no-results, sort-menu, search, settings, onboarding, detail, alert.
    function showScreen(name: string): bool {
        switch (name) {
        case "library":
            return true
        case "no-results":
            books.model.searchText = "Dune"
            return true
        case "sort-menu":
            books.navigation.currentItem.openSortMenu()
            return true
        case "search":
            books.model.addBookViewPresented = true
            return true
        case "settings":
            books.model.settingsViewPresented = true
            return true
        case "onboarding":
            books.model.onboardingViewPresented = true
            return true
        case "detail":
            books.openBook(books.model.filteredBooks.bookAt(0))
            return books.navigation.depth > 1
        case "alert":
            sampleAlert.presented = true
            return true
        }
        return false
    }

    // Closes whatever showScreen() brought up.
    function resetScreens() {
        sampleAlert.presented = false
        books.model.addBookViewPresented = false
        books.model.settingsViewPresented = false
        books.model.onboardingViewPresented = false
        books.model.searchText = ""
        books.navigation.pop(null)
        books.navigation.currentItem.closeSortMenu()
    }

    // A sample of the app's alerts, for looking at their style.
    AppAlert {
        id: sampleAlert
        title: qsTr("Remove Pride and Prejudice?")
        message: qsTr("Are you sure you want to remove this book?")
        onDismissed: presented = false
        actions: [
            AlertAction { text: qsTr("Cancel"); role: AlertAction.Cancel },
            AlertAction { text: qsTr("Remove"); role: AlertAction.Destructive }
        ]
    }
}

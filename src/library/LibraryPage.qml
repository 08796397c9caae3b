// No "pragma ComponentBehavior: Bound" here: with it, Qt 6.4 fails to create
// the grid's header, footer and delegates ("Component is not ready").
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tomely

// The library page: the navigation bar with settings and the sort menu, the
// large title and the library search, then the grid of covers (or the empty
// library, or no results), above the add-book bar.
Rectangle {
    id: root

    required property BooksVM model
    readonly property alias grid: grid

    signal bookOpened(TMBook book)

    function focusSearch() {
        grid.positionViewAtBeginning()
        if (grid.headerItem)
            grid.headerItem.searchField.forceActiveFocus()
    }

    function openSortMenu() {
        sortMenu.menu.open()
    }
    function closeSortMenu() {
        sortMenu.menu.close()
    }

    color: Theme.groupedBackgroundColor
    StackView.onActivated: root.model.handleAppOpen()

    NavigationBar {
        id: bar
        objectName: "libraryBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        z: 2
        title: qsTr("Tomely")
        // The inline title takes over once the large one has scrolled away.
        readonly property bool scrolled: grid.contentY - grid.originY > 40
        showsTitle: scrolled
        solid: scrolled
        barColor: Style.barBackgroundColor

        leading: AppToolbarButton {
            objectName: "settingsButton"
            text: qsTr("Settings")
            symbol: "gearshape"
            color: Theme.themeColor
            onClicked: root.model.presentSettings()
        }
        AppToolbarMenu {
            id: sortMenu
            objectName: "sortMenu"
            text: qsTr("Sort By")
            symbol: "arrow.up.arrow.down"
            color: Theme.labelColor

            AppMenuHeader { text: qsTr("Sorting") }
            AppMenuItem {
                objectName: "sortOption0"
                text: root.model.sortOptions[0]
                showsCheckColumn: true
                checked: root.model.selectedSortingOption === text
                onTriggered: root.model.selectedSortingOption = text
            }
            AppMenuItem {
                objectName: "sortOption1"
                text: root.model.sortOptions[1]
                showsCheckColumn: true
                checked: root.model.selectedSortingOption === text
                onTriggered: root.model.selectedSortingOption = text
            }
            AppMenuItem {
                objectName: "sortOption2"
                text: root.model.sortOptions[2]
                showsCheckColumn: true
                checked: root.model.selectedSortingOption === text
                onTriggered: root.model.selectedSortingOption = text
            }
            AppMenuSeparator {}
            AppMenuHeader { text: qsTr("Order") }
            AppMenuItem {
                objectName: "orderOption0"
                text: root.model.orderOptions[0]
                showsCheckColumn: true
                checked: root.model.selectedOrderOption === text
                onTriggered: root.model.selectedOrderOption = text
            }
            AppMenuItem {
                objectName: "orderOption1"
                text: root.model.orderOptions[1]
                showsCheckColumn: true
                checked: root.model.selectedOrderOption === text
                onTriggered: root.model.selectedOrderOption = text
            }
            AppMenuSeparator {}
            AppMenuItem {
                objectName: "captionToggle"
                text: root.model.bookInfoCaptionDisplayed ? qsTr("Hide Book Caption") : qsTr("Show Book Caption")
                symbol: "text.below.photo"
                onTriggered: root.model.toggleBookInfoCaption()
            }
        }
    }

    GridView {
        id: grid
        objectName: "libraryGrid"

        readonly property real sidePadding: Style.padding
        readonly property real spacing: root.model.bookColumns.spacing
        readonly property real available: width - 2 * sidePadding
        readonly property int columns: Math.max(1, Math.floor((available + spacing) / (root.model.bookColumns.minimumWidth + spacing)))
        readonly property real tileWidth: Math.max(85, (available - (columns - 1) * spacing) / columns)

        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: addBar.top
        clip: true
        leftMargin: sidePadding
        rightMargin: sidePadding - spacing
        bottomMargin: sidePadding
        // Slightly less than the exact share, so rounding never drops a column.
        cellWidth: (available + spacing) / columns - 0.01
        cellHeight: measure.heightFor(tileWidth) + spacing
        reuseItems: true
        cacheBuffer: 400
        boundsBehavior: Flickable.DragOverBounds
        keyNavigationEnabled: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        model: root.model.filteredBooks

        header: LibraryHeader {
            width: grid.available
            titleHidden: bar.scrolled
            searchText: root.model.searchText
            onSearchTextChanged: root.model.searchText = searchText
            onDownPressed: grid.forceActiveFocus()
        }

        delegate: Item {
            id: cell
            required property int index
            required property TMBook book
            required property var title
            required property string thumbnailURL
            required property string releaseYear

            width: grid.cellWidth
            height: grid.cellHeight

            BookPreviewView {
                objectName: "bookTile"
                width: grid.tileWidth
                book: cell.book
                title: cell.title
                imageUrl: cell.thumbnailURL
                releaseYear: cell.releaseYear
                focus: cell.GridView.isCurrentItem
                onClicked: root.bookOpened(cell.book)
                Keys.onReturnPressed: root.bookOpened(cell.book)
            }
        }

        // The empty library and the no-results state sit where the grid would.
        footer: Item {
            width: grid.available
            height: grid.count > 0 ? 0 : Math.max(stateLoader.implicitHeight,
                                                    grid.height - (grid.headerItem ? grid.headerItem.height : 0) - grid.bottomMargin)
            Loader {
                id: stateLoader
                anchors.fill: parent
                active: grid.count === 0
                sourceComponent: root.model.contentState === BooksVM.EmptyLibrary ? emptyState
                               : root.model.contentState === BooksVM.StoreUnavailable ? storeProblemState
                               : noResultsState
            }
        }
    }

    Component {
        id: emptyState
        EmptyContentView {
            objectName: "emptyLibrary"
            title: qsTr("No Books Yet")
            message: qsTr("Add your first book to unlock a library of AI-powered insights, summaries, and answers.")
            image: "books.vertical.circle.fill"
            imageSize: 75
        }
    }
    // The store could not be opened: say so instead of showing an empty
    // library that looks like lost books.
    Component {
        id: storeProblemState
        Item {
            objectName: "storeProblem"
            implicitHeight: storeProblemColumn.implicitHeight + 2 * Style.padding
            ColumnLayout {
                id: storeProblemColumn
                anchors.centerIn: parent
                width: Math.min(parent.width - 2 * Style.padding, 500)
                spacing: 8
                EmptyContentView {
                    Layout.fillWidth: true
                    title: root.model.storeProblemTitle
                    message: ""
                    image: "exclamationmark.bubble.circle.fill"
                    imageSize: 75
                }
                Text {
                    objectName: "storeProblemMessage"
                    Layout.fillWidth: true
                    text: root.model.storeProblemMessage
                    textFormat: Text.PlainText
                    font: Theme.subheadlineFont
                    color: Theme.secondaryLabelColor
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "storeFilePath"
                    Layout.fillWidth: true
                    text: root.model.storeFilePath
                    textFormat: Text.PlainText
                    font: Theme.footnoteFont
                    color: Theme.secondaryLabelColor
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WrapAnywhere
                }
                AppButton {
                    objectName: "openStoreFolder"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 8
                    look: AppButton.Tinted
                    text: qsTr("Open Folder")
                    onClicked: root.model.openStoreFolder()
                }
                AppButton {
                    objectName: "startNewLibrary"
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.model.storeDamaged
                    look: AppButton.Gray
                    text: qsTr("Start a New Library")
                    onClicked: root.model.startNewLibrary()
                }
            }
        }
    }
    Component {
        id: noResultsState
        Item {
            objectName: "noResults"
            implicitHeight: noResultsColumn.implicitHeight + 2 * Style.padding
            ColumnLayout {
                id: noResultsColumn
                anchors.centerIn: parent
                width: parent.width
                spacing: 4
                EmptyContentView {
                    Layout.fillWidth: true
                    title: qsTr("No Results Found")
                    message: qsTr("We couldn’t find any books in your library matching your search.")
                    image: "magnifyingglass.circle.fill"
                    imageSize: 75
                }
                AppButton {
                    objectName: "findShortcut"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: noResultsColumn.width
                    visible: root.model.searchText.length > 0
                    look: AppButton.Tinted
                    symbol: "sparkle.magnifyingglass"
                    spacing: 0
                    text: qsTr(" Find \"%1\"").arg(root.model.searchText)
                    font: Style.font(Theme.bodyFont, Font.Bold)
                    topPadding: 10
                    bottomPadding: 10
                    leftPadding: 16
                    rightPadding: 16
                    onClicked: root.model.findInCatalogue()
                }
            }
        }
    }

    AddBookBar {
        id: addBar
        objectName: "addBookBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        onAddClicked: root.model.presentAddBook()
    }

    // Measures tile heights for the grid's cells.
    BookPreviewView {
        id: measure
        visible: false
        enabled: false
    }
}

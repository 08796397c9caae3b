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
        const header = grid.headerItem as LibraryHeader
        if (header)
            header.searchField.forceActiveFocus()
    }

    function openSortMenu() {
        sortMenu.menu.open()
    }
    function closeSortMenu() {
        sortMenu.menu.close()
    }
    // The menu's label of a stored sort key or order.
    function optionLabel(key: string): string {
        switch (key) {
        case "dateAdded": return qsTr("Date Added")
        case "name": return qsTr("Name")
        case "releaseDate": return qsTr("Release Date")
        case "ascending": return qsTr("Ascending")
        case "descending": return qsTr("Descending")
        }
        return key
    }
    // Asks whether to remove the book at `index` of the grid; false when
    // there is none.
    function askToRemove(index: int): bool {
        grid.currentIndex = index
        return grid.askToRemoveCurrent()
    }
    function closeRemoveAlert() {
        removeAlert.presented = false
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

            // The choices reach this file's ids, as the grid's tiles do below.
            // qmllint disable unqualified
            AppMenuHeader { text: qsTr("Sorting") }
            Repeater {
                model: root.model.sortOptions
                delegate: AppMenuItem {
                    id: sortChoice
                    required property int index
                    required property string modelData
                    objectName: "sortOption" + index
                    text: root.optionLabel(sortChoice.modelData)
                    showsCheckColumn: true
                    checked: root.model.selectedSortingOption === sortChoice.modelData
                    onTriggered: root.model.selectedSortingOption = sortChoice.modelData
                }
            }
            AppMenuSeparator {}
            AppMenuHeader { text: qsTr("Order") }
            Repeater {
                model: root.model.orderOptions
                delegate: AppMenuItem {
                    id: orderChoice
                    required property int index
                    required property string modelData
                    objectName: "orderOption" + index
                    text: root.optionLabel(orderChoice.modelData)
                    showsCheckColumn: true
                    checked: root.model.selectedOrderOption === orderChoice.modelData
                    onTriggered: root.model.selectedOrderOption = orderChoice.modelData
                }
            }
            // qmllint enable unqualified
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
        readonly property real spacing: root.model.bookColumns.spacing // qmllint disable
        readonly property real available: width - 2 * sidePadding
        // Columns of at least the model's minimum width; on a wide window the
        // minimum grows (up to 160 points) so that covers grow with it
        // rather than turning into a long row of thumbnails.
        readonly property real minimumTileWidth: Math.max(root.model.bookColumns.minimumWidth, Math.min(160, available / 8)) // qmllint disable
        readonly property int columns: Math.max(1, Math.floor((available + spacing) / (minimumTileWidth + spacing)))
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

        // The header, the tiles and the footer reach this file's ids: the
        // linter calls that unqualified without ComponentBehavior: Bound,
        // which Qt 6.4 cannot create them with (see above).
        // qmllint disable unqualified
        header: LibraryHeader {
            width: grid.available
            titleHidden: bar.scrolled
            searchText: root.model.searchText
            onSearchTextChanged: root.model.searchText = searchText
            // While the field has the keys no tile is current: the grid
            // gives its current tile the focus (and scrolls to it) whenever
            // that tile changes, as it does with every key typed here.
            searchField.onActiveFocusChanged: {
                if (searchField.activeFocus)
                    grid.currentIndex = -1
            }
            onDownPressed: grid.focusTiles(Qt.OtherFocusReason)
            onTabPressed: event => {
                event.accepted = grid.count > 0
                if (event.accepted)
                    grid.focusTiles(Qt.TabFocusReason)
            }
        }

        delegate: FocusScope {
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
                author: cell.book ? cell.book.author : null
                imageUrl: cell.thumbnailURL
                releaseYear: cell.releaseYear
                // The grid takes the keyboard as one stop; its current tile
                // shows the focus, and has it, so that screen readers follow
                // the arrow keys.
                focusPolicy: Qt.NoFocus
                focus: true
                focusShown: cell.GridView.isCurrentItem && grid.keysOnTiles
                onClicked: root.bookOpened(cell.book)
            }
        }

        // Keyboard: the arrows move between tiles in reading order (the
        // grid's own navigation), Return or Space opens the current book,
        // Delete asks to remove it. Tab enters and leaves the grid as a whole.
        // Keys that the search field (inside the grid, its header) lets
        // through are not the tiles'.
        readonly property bool keysOnTiles: activeFocus && !(headerItem && (headerItem as LibraryHeader).searchField.activeFocus)
        // Reaching the tiles (by Tab, Shift+Tab or Down) makes the first one
        // current when none is.
        onKeysOnTilesChanged: {
            if (keysOnTiles && currentIndex < 0 && count > 0)
                currentIndex = 0
        }
        // Tab reaches the search field first (a child of the grid, in its
        // header), then the tiles from there.
        activeFocusOnTab: false
        Keys.onReturnPressed: event => event.accepted = keysOnTiles && openCurrent()
        Keys.onEnterPressed: event => event.accepted = keysOnTiles && openCurrent()
        Keys.onSpacePressed: event => event.accepted = keysOnTiles && openCurrent()
        Keys.onDeletePressed: event => event.accepted = keysOnTiles && askToRemoveCurrent()
        // The search field sits inside the grid (its header): Tab leaves for
        // the add-book button, Shift+Tab returns to the field.
        Keys.onTabPressed: event => {
            event.accepted = keysOnTiles
            if (keysOnTiles)
                addBar.focusButton()
        }
        Keys.onBacktabPressed: event => {
            event.accepted = keysOnTiles && headerItem !== null
            if (event.accepted)
                headerItem.searchField.forceActiveFocus(Qt.BacktabFocusReason)
        }
        // The grid is a focus scope that also holds the search field: the
        // field lets go of its focus, or the grid would hand it back.
        function focusTiles(reason: int) {
            const header = headerItem as LibraryHeader
            if (header)
                header.searchField.focus = false
            forceActiveFocus(reason)
        }
        function currentBook() {
            return currentIndex >= 0 ? root.model.filteredBooks.bookAt(currentIndex) : null
        }
        function openCurrent(): bool {
            const book = currentBook()
            if (book)
                root.bookOpened(book)
            return book !== null
        }
        function askToRemoveCurrent(): bool {
            const book = currentBook()
            if (!book)
                return false
            removeAlert.book = book
            removeAlert.presented = true
            return true
        }

        // The empty library and the no-results state sit where the grid would.
        // They follow the view model's state: a footer's binding to the grid's
        // own count can miss the change to none under load.
        footer: Item {
            readonly property bool showsState: root.model.contentState !== BooksVM.Grid
            width: grid.available
            height: !showsState ? 0 : Math.max(stateLoader.implicitHeight,
                                               grid.height - (grid.headerItem ? grid.headerItem.height : 0) - grid.bottomMargin)
            Loader {
                id: stateLoader
                anchors.fill: parent
                active: parent.showsState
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
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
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
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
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
        // qmllint enable unqualified
    }

    AppAlert {
        id: removeAlert
        objectName: "removeAlert"
        property TMBook book
        title: DisplayText.shown(root.model.removalTitle(book))
        message: qsTr("Are you sure you want to remove this book?")
        onDismissed: {
            presented = false
            book = null
            grid.focusTiles(Qt.OtherFocusReason)
        }
        actions: [
            AlertAction { text: qsTr("Cancel"); role: AlertAction.Cancel },
            AlertAction {
                objectName: "removeAction"
                text: qsTr("Remove")
                role: AlertAction.Destructive
                onTriggered: root.model.removeBook(removeAlert.book)
            }
        ]
    }

    AddBookBar {
        id: addBar
        objectName: "addBookBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        onAddClicked: root.model.presentAddBook()
        onBacktabPressed: event => {
            event.accepted = grid.count > 0
            if (event.accepted)
                grid.focusTiles(Qt.BacktabFocusReason)
        }
    }

    // Measures tile heights for the grid's cells.
    BookPreviewView {
        id: measure
        visible: false
        enabled: false
        Accessible.ignored: true
    }
}

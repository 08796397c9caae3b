import QtQuick
import Tomely

// Every state of the screens, for pictures: the app's own tour; the same
// sheets opened, closed and opened again; and, with the demo services
// (--seed-demo), the states of the search, of the book's detail and of the
// library's import.
ScreenTour {
    function showScreen(name: string): bool {
        if (name.startsWith("search-"))
            return showSearchState(name.substring(7))
        if (name.startsWith("detail-"))
            return showDetailState(name.substring(7))
        if (name === "reopened-search" || name === "reopened-settings") {
            // Opened, closed and opened again, as a person does.
            const search = name === "reopened-search"
            const present = shown => {
                if (search)
                    books.model.addBookViewPresented = shown
                else
                    books.model.settingsViewPresented = shown
            }
            present(true)
            after(500, () => {
                present(false)
                after(500, () => present(true))
            })
            return true
        }
        if (name.startsWith("import-"))
            return showImportState(name.substring(7))
        return showMainScreen(name)
    }

    // The library's import sheet over the settings, reading a sample
    // Goodreads export: under way, or at its summary.
    function showImportState(state: string): bool {
        if (state !== "progress" && state !== "summary")
            return false
        books.model.settingsViewPresented = true
        after(500, () => {
            const presenter = books.settingsSheet.view.transferSheet
            findIn(books.settingsSheet.view, "importRow").clicked()
            after(400, () => {
                const sheet = presenter.view
                if (state === "summary")
                    sheet.viewModel.lookupIntervalMs = 0
                sheet.run(Qt.resolvedUrl("demo-import.csv"))
            })
        })
        return true
    }

    function showSearchState(state: string): bool {
        const terms = { results: "classics", expanded: "classics", remove: "classics",
                        loading: "slow", nothing: "zzz", error: "error" }
        if (!(state in terms))
            return false
        books.model.prefilledSearch = terms[state]
        books.model.addBookViewPresented = true
        // The sample answer lands about half a second after the sheet opens.
        if (state === "expanded")
            after(1000, () => books.searchSheet.view.model.toggleExpanded(0))
        else if (state === "remove")
            after(1000, () => books.searchSheet.view.model.selectResult(0))
        return true
    }

    function showDetailState(state: string): bool {
        Preferences.isBookDetailExpanded = false
        books.openBook(books.model.filteredBooks.bookAt(0))
        if (books.navigation.depth < 2)
            return false
        const detail = books.navigation.currentItem
        const vm = detail.model
        switch (state) {
        case "answer":
        case "streaming":
        case "generating":
        case "error":
        case "long-error":
            vm.startGeneration()
            return true
        case "expanded":
            vm.startGeneration()
            after(900, () => vm.isExpanded = true)
            return true
        case "share":
            vm.startGeneration()
            after(900, () => detail.shareAnswer())
            return true
        case "question":
            vm.selectTool(vm.tools[0])
            vm.generateTapped()
            vm.questionPrompt = qsTr("Why does Darcy change his mind?")
            return true
        case "ask-answer":
            vm.selectTool(vm.tools[0])
            vm.questionPrompt = qsTr("Why does Darcy change his mind?")
            vm.startGeneration()
            after(1300, () => detail.scrollToTop())
            return true
        case "wait":
            vm.startGeneration()
            vm.selectTool(vm.tools[3])
            return true
        case "length":
        case "sources":
            vm.startGeneration()
            after(1300, () => detail.scrollToAnswerEnd())
            return true
        case "stopped":
            // A saved answer (seeded for this screen), then a new one
            // stopped half-way.
            vm.startGeneration()
            after(900, () => {
                vm.cancelGeneration()
                detail.scrollToAnswerEnd()
            })
            return true
        case "remove":
            vm.deleteAlertPresented = true
            return true
        case "options":
            detail.openOptions()
            return true
        }
        return false
    }
}

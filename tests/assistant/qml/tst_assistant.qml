import QtQuick
import QtTest
import Tomely

// The surface the detail screen builds on, as QML sees it.
TestCase {
    name: "AssistantQml"

    Component {
        id: screen
        Item {
            property alias vm: vm
            property alias provider: provider
            property alias speech: speech
            BookDetailVM { id: vm; chatProvider: provider }
            ChatProvider { id: provider }
            SpeechManager { id: speech }
        }
    }

    function test_tools() {
        const vm = createTemporaryObject(screen, this).vm
        compare(vm.tools.length, 13)
        compare(vm.tools[0].title, "Ask AI")
        compare(vm.tools[0].type, BookToolType.Chat)
        compare(vm.tools[12].title, "Adaptations")
        compare(vm.tools[12].rawType, "adaptions")
        compare(vm.tools[5].image, "note.text")
        verify(vm.tools[1].id.length > 0)
        compare(vm.selectedTool.type, BookToolType.Summary)
        compare(vm.selectedTool.id, vm.tools[1].id)
    }

    function test_selectAndShow() {
        const s = createTemporaryObject(screen, this)
        verify(s.vm.selectTool(s.vm.tools[3]))
        compare(s.vm.selectedTool.title, "Themes")
        s.provider.response = "old text"
        s.vm.appeared()
        compare(s.provider.response, "")
        compare(s.vm.toolMessage, "Uncover the major themes and deeper meanings.")
        s.vm.questionResponse = "an answer"
        verify(s.vm.selectTool(s.vm.tools[0]))
        compare(s.provider.response, "an answer")
    }

    function test_stateAndPreferences() {
        const s = createTemporaryObject(screen, this)
        compare(s.vm.isLoading, false)
        compare(s.vm.didFinishGeneratingContent, false)
        compare(s.vm.timerActive, true)
        s.vm.stopTimer()
        compare(s.vm.timerActive, false)
        compare(s.provider.systemMessage.indexOf("You are Tomely"), 0)
        compare(s.provider.fetchFailed, false)
        compare(s.speech.isSpeaking, false)
        s.vm.isExpanded = true
        compare(Preferences.isBookDetailExpanded, true)
        Preferences.isBookDetailExpanded = false
        compare(s.vm.isExpanded, false)
    }
}

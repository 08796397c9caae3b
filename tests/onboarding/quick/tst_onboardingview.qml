import QtQuick
import QtTest
import Tomely

TestCase {
    id: testCase
    name: "OnboardingView"
    width: 430
    height: 900
    visible: true
    when: windowShown

    Component {
        id: viewComponent
        OnboardingView {
            width: testCase.width
            height: testCase.height
        }
    }

    SignalSpy {
        id: dismissSpy
        signalName: "dismissRequested"
    }

    function init() {
        Preferences.onboardingPresented = false
    }

    function createView() {
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        dismissSpy.clear()
        dismissSpy.target = view
        view.forceActiveFocus()
        return view
    }

    function test_appearanceMarksTheOnboardingShown() {
        verify(!Preferences.onboardingPresented)
        createView()
        verify(Preferences.onboardingPresented)
    }

    function test_buttonWalksThroughThePages() {
        const view = createView()
        const button = findChild(view, "mainButton")
        const pager = findChild(view, "pager")
        const labels = ["Get Started", "Continue", "Continue", "Continue", "Let\u2019s Go"]
        for (let page = 0; page < labels.length; ++page) {
            compare(pager.currentIndex, page)
            compare(button.text, labels[page])
            const analyticsBefore = driver.analyticsHistory().length
            mouseClick(button)
            if (page < labels.length - 1)
                compare(driver.analyticsHistory().length, analyticsBefore)
        }
        compare(dismissSpy.count, 1)
        const history = driver.analyticsHistory()
        compare(history[history.length - 1], "finishedOnboarding")
    }

    function test_swipingToTheLastPage() {
        const view = createView()
        const pager = findChild(view, "pager")
        const requestsBefore = driver.reviewRequests()
        // The first page by dragging, the others by the pager's own steps.
        mouseDrag(pager, 380, 400, -300, 0)
        tryCompare(view.viewModel, "selection", 1)
        for (let page = 2; page <= 4; ++page) {
            pager.incrementCurrentIndex()
            tryCompare(view.viewModel, "selection", page)
        }
        compare(findChild(view, "mainButton").text, "Let\u2019s Go")
        verify(view.viewModel.reviewPromptShown)
        compare(driver.reviewRequests(), requestsBefore)
        tryVerify(() => driver.reviewRequests() === requestsBefore + 1, 10000)
        // Back and forth again: no second request in this presentation.
        pager.decrementCurrentIndex()
        pager.incrementCurrentIndex()
        // A request that is not made sends no signal: its delay has to pass.
        wait(700)
        compare(driver.reviewRequests(), requestsBefore + 1)
        compare(dismissSpy.count, 0)
    }

    // Tab reaches the button, and Return on it turns the page; the pager is
    // named by its page's title.
    function test_tabReachesTheButton() {
        const view = createView()
        const button = findChild(view, "mainButton")
        keyClick(Qt.Key_Tab)
        verify(button.activeFocus)
        keyClick(Qt.Key_Return)
        compare(view.viewModel.selection, 1)
        compare(view.title, findChild(view, "pager").currentItem.title)
        verify(view.title.length > 0)
    }

    function test_escapeDoesNotDismiss() {
        const view = createView()
        keyClick(Qt.Key_Escape)
        compare(dismissSpy.count, 0)
        keyClick(Qt.Key_Right)
        compare(view.viewModel.selection, 1)
        keyClick(Qt.Key_Left)
        compare(view.viewModel.selection, 0)
    }
}

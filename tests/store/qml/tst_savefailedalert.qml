import QtQuick
import QtTest
import Tomely
import TomelyTest

// A save that fails is shown: what is unsaved and why, and "Try Again"
// saves it once the cause is gone.
TestCase {
    id: testCase
    name: "SaveFailedAlert"
    width: 430
    height: 900
    visible: true
    when: windowShown

    Component { id: alertComponent; SaveFailedAlert {} }

    function cleanup() {
        StoreFixture.failSaves(false)
        SaveAlert.tryAgain()
        StoreFixture.removeAll()
    }

    function test_failedSaveIsShownAndTryAgainSaves() {
        const alert = createTemporaryObject(alertComponent, testCase)
        StoreFixture.failSaves(true)
        StoreFixture.addBook("Dune")
        tryCompare(alert, "opened", true)
        compare(findChild(alert.contentItem, "alertTitle").text, "Your Change Couldn’t Be Saved")
        const message = findChild(alert.contentItem, "alertMessage").text
        verify(message.startsWith("The book “Dune” couldn’t be added to the library."), message)
        verify(message.indexOf("database or disk is full") >= 0, message)
        compare(StoreFixture.storedBookCount(), 0)

        // Trying while the cause lasts shows the alert again.
        mouseClick(findChild(alert.contentItem, "alertButton1"))
        tryCompare(alert, "opened", false)
        tryCompare(alert, "opened", true)

        StoreFixture.failSaves(false)
        mouseClick(findChild(alert.contentItem, "alertButton1"))
        tryCompare(alert, "opened", false)
        tryCompare(SaveAlert, "hasUnsavedChanges", false)
        compare(StoreFixture.storedBookCount(), 1)
    }
}

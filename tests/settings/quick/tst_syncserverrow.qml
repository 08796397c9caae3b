import QtQuick
import QtQuick.Controls
import QtTest
import Tomely

Item {
    id: root
    width: 430
    height: 700

    SyncServerRow {
        id: row
        width: root.width
    }

    TestCase {
        name: "SyncServerRow"
        when: windowShown
        visible: true

        function findChild(item, name) {
            if (!item)
                return null;
            if (item.objectName === name)
                return item;
            const children = item.children ? item.children : [];
            for (let i = 0; i < children.length; ++i) {
                const found = findChild(children[i], name);
                if (found)
                    return found;
            }
            if (item.contentItem && item.contentItem !== item)
                return findChild(item.contentItem, name);
            return null;
        }

        function test_unsafeAddressIsExplainedAndNotSaved() {
            compare(findChild(row, "summaryLabel").text, "Off");
            mouseClick(row);
            tryCompare(row.sheet, "opened", true);
            const address = findChild(row.sheet.view, "addressField");
            tryVerify(() => address.activeFocus);
            for (const c of "http://couch.example.com/tomely")
                keyClick(c);
            compare(row.viewModel.serverAddress, "http://couch.example.com/tomely");
            const addressError = findChild(row.sheet.view, "addressError");
            verify(addressError.visible);
            verify(addressError.text.indexOf("https://") >= 0);

            mouseClick(findChild(row.sheet.view, "saveButton"));
            compare(row.viewModel.errorMessage, addressError.text);
            compare(row.sheet.opened, true);
            compare(row.viewModel.isConfigured, false);

            keyClick(Qt.Key_Escape);
            tryCompare(row.sheet, "visible", false);
        }

        // A message goes as soon as its field is filled in; no field moves
        // while it comes or goes.
        function test_messagesFollowTheirFields() {
            mouseClick(row);
            tryCompare(row.sheet, "opened", true);
            const view = row.sheet.view;
            const address = findChild(view, "addressField");
            const user = findChild(view, "userField");
            const password = findChild(view, "passwordField");
            const error = findChild(view, "errorLabel");
            tryVerify(() => address.activeFocus);
            for (const c of "https://couch.example.com/tomely")
                keyClick(c);
            const userY = user.mapToItem(null, 0, 0).y;
            const passwordY = password.mapToItem(null, 0, 0).y;

            keyClick(Qt.Key_Return);
            compare(error.text, "Enter your user name.");
            verify(error.visible);
            compare(user.mapToItem(null, 0, 0).y, userY);
            mouseClick(user);
            keyClick("a");
            compare(row.viewModel.userName, "a");
            compare(error.text, "");
            verify(!error.visible);

            keyClick(Qt.Key_Return);
            compare(error.text, "Enter your password.");
            compare(password.mapToItem(null, 0, 0).y, passwordY);
            mouseClick(password);
            keyClick("p");
            compare(error.text, "");

            // Emptied again: the message comes back only when saving.
            keyClick(Qt.Key_Backspace);
            compare(error.text, "");
            keyClick(Qt.Key_Escape);
            tryCompare(row.sheet, "visible", false);
        }

        // The sheet is drawn in the app's colours: in the dark, light text on
        // a dark sheet.
        function test_darkSheetIsReadable() {
            Theme.dark = true;
            mouseClick(row);
            tryCompare(row.sheet, "opened", true);
            const view = row.sheet.view;
            verify(view.color.hslLightness < 0.3);
            const title = findChild(view, "navigationTitle");
            verify(title.color.hslLightness > 0.7);
            const address = findChild(view, "addressField");
            verify(address.color.hslLightness > 0.7);
            keyClick(Qt.Key_Escape);
            tryCompare(row.sheet, "visible", false);
        }

        function cleanup() {
            Theme.dark = false;
            row.sheet.presented = false;
            tryCompare(row.sheet, "visible", false);
        }
    }
}

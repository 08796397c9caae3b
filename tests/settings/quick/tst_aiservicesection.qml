import QtQuick
import QtQuick.Controls
import QtTest
import Tomely

Item {
    id: root
    width: 430
    height: 900

    AIServiceSection {
        id: section
        width: root.width
    }

    TestCase {
        name: "AIServiceSection"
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
            return null;
        }

        // Also the section's popups, which are not among its children.
        function findObject(item, name) {
            if (!item)
                return null;
            if (item.objectName === name)
                return item;
            const inner = item.data ? item.data : item.children ? item.children : [];
            for (let i = 0; i < inner.length; ++i) {
                const found = findObject(inner[i], name);
                if (found)
                    return found;
            }
            return null;
        }

        function test_answerLanguageIsChosenFromItsOwnNames() {
            const vm = section.viewModel;
            const row = findChild(section, "answerLanguageRow");
            const shown = findChild(section, "answerLanguageName");
            compare(vm.answerLanguage, "");
            compare(shown.text, "Same as the App");

            waitForRendering(section);
            row.forceActiveFocus();
            keyClick(Qt.Key_Return);
            const menu = findObject(section, "answerLanguageMenu");
            tryCompare(menu, "opened", true);
            const names = [];
            for (let i = 0; i < menu.count; ++i)
                names.push(menu.itemAt(i).text);
            compare(names, ["Same as the App", "English", "Deutsch", "Français", "Español", "Italiano",
                            "Português", "Nederlands", "Polski", "Svenska", "日本語", "中文"]);
            verify(menu.itemAt(0).checked);

            // By keyboard: down to Deutsch.
            for (let i = 0; i < 3; ++i)
                keyClick(Qt.Key_Down);
            keyClick(Qt.Key_Return);
            tryCompare(menu, "visible", false);
            compare(vm.answerLanguage, "de");
            compare(shown.text, "Deutsch");
            verify(row.Accessible.name.indexOf("Deutsch") >= 0);

            menu.popup(row, 0, row.height);
            tryCompare(menu, "opened", true);
            verify(menu.itemAt(2).checked);
            mouseClick(menu.itemAt(0));
            tryCompare(menu, "visible", false);
            compare(vm.answerLanguage, "");
            compare(shown.text, "Same as the App");
        }

        function test_keyIsEnteredMaskedAndRemoved() {
            const vm = section.viewModel;
            verify(findChild(section, "tomelyChoice").chosen);
            verify(!findChild(section, "openAIChoice").chosen);
            const keyField = findChild(section, "keyField");
            verify(!keyField.visible);
            verify(findChild(section, "choices").footer.indexOf("Tomely service") >= 0);

            mouseClick(findChild(section, "openAIChoice"));
            compare(vm.service, AIServiceVM.OpenAI);
            verify(keyField.visible);
            verify(!findChild(section, "addressField").visible);
            verify(findChild(section, "choices").footer.indexOf("straight to OpenAI") >= 0);

            waitForRendering(section);
            mouseClick(keyField);
            verify(keyField.activeFocus);
            for (const c of "sk-test-0123456789abcd")
                keyClick(c);
            compare(vm.keyEntry, "sk-test-0123456789abcd");
            // Shown masked while typed.
            verify(keyField.displayText.indexOf("0123") < 0);
            keyClick(Qt.Key_Return);
            tryCompare(vm, "hasStoredKey", true);
            compare(keyField.text, "");
            verify(keyField.placeholderText.indexOf("abcd") >= 0);
            verify(keyField.placeholderText.indexOf("0123") < 0);

            const remove = findChild(section, "removeKeyButton");
            verify(remove.visible);
            mouseClick(remove);
            tryCompare(vm, "hasStoredKey", false);
            verify(!remove.visible);
        }

        function test_localServerShowsAddressAndModel() {
            const vm = section.viewModel;
            // An address where nothing listens, before the choice loads models.
            vm.localServerAddress = "http://127.0.0.1:9/v1";
            vm.commitAddress();
            mouseClick(findChild(section, "localChoice"));
            compare(vm.service, AIServiceVM.LocalServer);
            const address = findChild(section, "addressField");
            verify(address.visible);
            verify(findChild(section, "modelPicker").visible);
            compare(address.text, "http://127.0.0.1:9/v1");
            // The refused connection is explained under the picker.
            const modelsMessage = findChild(section, "modelsMessage");
            tryVerify(() => modelsMessage.visible, 10000);
            verify(modelsMessage.text.indexOf("http://127.0.0.1:9/v1") >= 0);

            waitForRendering(section);
            mouseClick(address);
            verify(address.activeFocus);
            address.selectAll();
            keyClick(Qt.Key_Delete);
            for (const c of "localhost:11434")
                keyClick(c);
            const addressError = findChild(section, "addressError");
            verify(addressError.visible);
            verify(addressError.text.indexOf("http://localhost:11434/v1") >= 0);

            mouseClick(findChild(section, "testButton"));
            compare(vm.testStatus, AIServiceVM.Failed);
            compare(findChild(section, "testMessage").text, addressError.text);
        }

        TextMetrics { id: placeholderMetrics }

        // The key field's placeholder is whole at 100 and 150 % text, for
        // the local server (the longest) and OpenAI.
        function test_placeholderOfTheKeyFits_data() {
            return [
                { tag: "local, 100 %", service: AIServiceVM.LocalServer, scale: 1 },
                { tag: "local, 150 %", service: AIServiceVM.LocalServer, scale: 1.5 },
                { tag: "OpenAI, 150 %", service: AIServiceVM.OpenAI, scale: 1.5 }
            ];
        }
        function test_placeholderOfTheKeyFits(data) {
            const before = section.viewModel.service;
            Theme.textScale = data.scale;
            section.viewModel.service = data.service;
            const keyField = findChild(section, "keyField");
            tryVerify(() => keyField.visible && keyField.width > 0);
            placeholderMetrics.font = keyField.font;
            placeholderMetrics.text = keyField.placeholderText;
            const room = () => keyField.width - keyField.leftPadding - keyField.rightPadding;
            let fits = false;
            try {
                tryVerify(() => placeholderMetrics.advanceWidth <= room(), 3000,
                          "placeholder of " + placeholderMetrics.advanceWidth + " in " + room());
                fits = true;
            } finally {
                Theme.textScale = 1;
                section.viewModel.service = before;
            }
            verify(fits);
        }
    }
}

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>AIServiceSection</name>
    <message>
        <source>AI Service</source>
        <translation>KI-Dienst</translation>
    </message>
    <message>
        <source>Tomely Service</source>
        <translation>Tomely-Dienst</translation>
    </message>
    <message>
        <source>OpenAI (your key)</source>
        <translation>OpenAI (dein Schlüssel)</translation>
    </message>
    <message>
        <source>Local model server</source>
        <translation>Lokaler Modellserver</translation>
    </message>
    <message>
        <source>Server Address</source>
        <translation>Serveradresse</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>No model chosen</source>
        <translation>Kein Modell gewählt</translation>
    </message>
    <message>
        <source>Model: %1</source>
        <translation>Modell: %1</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>OpenAI Key</source>
        <translation>OpenAI-Schlüssel</translation>
    </message>
    <message>
        <source>Key (optional)</source>
        <translation>Schlüssel (optional)</translation>
    </message>
    <message>
        <source>Stored: %1</source>
        <translation>Gespeichert: %1</translation>
    </message>
    <message>
        <source>Paste your key</source>
        <translation>Füge deinen Schlüssel ein</translation>
    </message>
    <message>
        <source>Only if the server asks for one</source>
        <translation>Nur wenn der Server einen verlangt</translation>
    </message>
    <message>
        <source>Key</source>
        <translation>Schlüssel</translation>
    </message>
    <message>
        <source>Save Key</source>
        <translation>Schlüssel speichern</translation>
    </message>
    <message>
        <source>Remove Key</source>
        <translation>Schlüssel entfernen</translation>
    </message>
    <message>
        <source>Test Connection</source>
        <translation>Verbindung testen</translation>
    </message>
    <message>
        <source>The language the AI answers in.</source>
        <translation>Die Sprache, in der die KI antwortet.</translation>
    </message>
    <message>
        <source>Answer Language</source>
        <translation>Antwortsprache</translation>
    </message>
    <message>
        <source>Answer Language: %1</source>
        <translation>Antwortsprache: %1</translation>
    </message>
</context>
<context>
    <name>AIServiceSettings</name>
    <message>
        <source>No usable address of the AI service is set.</source>
        <translation>Es ist keine brauchbare Adresse des KI-Dienstes eingestellt.</translation>
    </message>
    <message>
        <source>The address of the AI service may not hold a user name or password.</source>
        <translation>Die Adresse des KI-Dienstes darf keinen Benutzernamen und kein Passwort enthalten.</translation>
    </message>
    <message>
        <source>The key is sent only over https or to a server on this machine; the address %1 uses plain http.</source>
        <translation>Der Schlüssel wird nur über https oder an einen Server auf diesem Rechner gesendet; die Adresse %1 verwendet unverschlüsseltes http.</translation>
    </message>
    <message>
        <source>The OpenAI API</source>
        <translation>Die OpenAI-API</translation>
    </message>
    <message>
        <source>The local model server</source>
        <translation>Der lokale Modellserver</translation>
    </message>
    <message>
        <source>Enter the server’s address, such as http://localhost:11434/v1.</source>
        <translation>Gib die Adresse des Servers ein, etwa http://localhost:11434/v1.</translation>
    </message>
    <message>
        <source>Enter the key in its own field, not in the address.</source>
        <translation>Gib den Schlüssel in sein eigenes Feld ein, nicht in die Adresse.</translation>
    </message>
    <message>
        <source>A key has no spaces, line breaks or characters outside ASCII.</source>
        <translation>Ein Schlüssel enthält keine Leerzeichen, Zeilenumbrüche oder Zeichen außerhalb von ASCII.</translation>
    </message>
</context>
<context>
    <name>AIServiceVM</name>
    <message>
        <source>Enter the server’s address, such as http://localhost:11434/v1.</source>
        <translation>Gib die Adresse des Servers ein, etwa http://localhost:11434/v1.</translation>
    </message>
    <message>
        <source>With a key, the address must start with https:// unless the server runs on this machine.</source>
        <translation>Mit einem Schlüssel muss die Adresse mit https:// beginnen, außer der Server läuft auf diesem Rechner.</translation>
    </message>
    <message>
        <source>Only a book’s title, author and release date and your question are sent; nothing else from your library.</source>
        <translation>Gesendet werden nur Titel, Autor und Erscheinungsdatum eines Buches und deine Frage; sonst nichts aus deiner Bibliothek.</translation>
    </message>
    <message>
        <source>Questions go to the Tomely service, which passes them on to OpenAI.</source>
        <translation>Fragen gehen an den Tomely-Dienst, der sie an OpenAI weitergibt.</translation>
    </message>
    <message>
        <source>Service address: %1</source>
        <translation>Adresse des Dienstes: %1</translation>
    </message>
    <message>
        <source>Questions go straight to OpenAI under your own account, with your key.</source>
        <translation>Fragen gehen direkt an OpenAI, unter deinem eigenen Konto und mit deinem Schlüssel.</translation>
    </message>
    <message>
        <source>Questions go only to the server at this address; no other service receives them.</source>
        <translation>Fragen gehen nur an den Server unter dieser Adresse; kein anderer Dienst erhält sie.</translation>
    </message>
    <message>
        <source>Enter a key first.</source>
        <translation>Gib zuerst einen Schlüssel ein.</translation>
    </message>
    <message>
        <source>Enter your OpenAI key first.</source>
        <translation>Gib zuerst deinen OpenAI-Schlüssel ein.</translation>
    </message>
    <message>
        <source>Testing…</source>
        <translation>Wird getestet …</translation>
    </message>
    <message>
        <source>Same as the App</source>
        <translation>Wie die App</translation>
    </message>
</context>
<context>
    <name>AboutCellView</name>
    <message>
        <source>Made in the 🇺🇸 by</source>
        <translation>Gemacht in den 🇺🇸 von</translation>
    </message>
    <message>
        <source>Corvane Software</source>
        <translation>Corvane Software</translation>
    </message>
</context>
<context>
    <name>ActionArea</name>
    <message>
        <source> New Question</source>
        <translation> Neue Frage</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
</context>
<context>
    <name>AddBookBar</name>
    <message>
        <source> Add Book</source>
        <translation> Buch hinzufügen</translation>
    </message>
</context>
<context>
    <name>AnswerActions</name>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Regenerate</source>
        <translation>Neu erzeugen</translation>
    </message>
    <message>
        <source>Speak</source>
        <translation>Vorlesen</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Teilen</translation>
    </message>
    <message>
        <source>Collapse Text</source>
        <translation>Text einklappen</translation>
    </message>
    <message>
        <source>Expand Text</source>
        <translation>Text ausklappen</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
</context>
<context>
    <name>AnswerArea</name>
    <message>
        <source>Generating Your Results</source>
        <translation>Deine Ergebnisse werden erstellt</translation>
    </message>
    <message>
        <source>Analyzing the book to provide accurate, AI-powered insights.</source>
        <translation>Das Buch wird analysiert, um dir genaue, KI-gestützte Einblicke zu geben.</translation>
    </message>
</context>
<context>
    <name>AnswerNotice</name>
    <message>
        <source>Regenerate</source>
        <translation>Neu erzeugen</translation>
    </message>
    <message>
        <source>Show Saved Answer</source>
        <translation>Gespeicherte Antwort zeigen</translation>
    </message>
</context>
<context>
    <name>AnswerSources</name>
    <message>
        <source>Sources</source>
        <translation>Quellen</translation>
    </message>
</context>
<context>
    <name>BookActions</name>
    <message>
        <source>Remove %1?</source>
        <translation>%1 entfernen?</translation>
    </message>
    <message>
        <source>Book</source>
        <translation>Buch</translation>
    </message>
</context>
<context>
    <name>BookDetailVM</name>
    <message>
        <source>Tomely is still generating content. You can switch tools once this completes.</source>
        <translation>Tomely erstellt noch Inhalte. Du kannst das Werkzeug wechseln, sobald das abgeschlossen ist.</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Ohne Titel</translation>
    </message>
    <message>
        <source>NA</source>
        <translation>k. A.</translation>
    </message>
    <message>
        <source>Ask AI</source>
        <translation>KI fragen</translation>
    </message>
    <message>
        <source>Generate</source>
        <translation>Erzeugen</translation>
    </message>
    <message>
        <source>Stopped before the end. Your saved answer is kept.</source>
        <translation>Vor dem Ende angehalten. Deine gespeicherte Antwort bleibt erhalten.</translation>
    </message>
    <message>
        <source>Stopped before the end.</source>
        <translation>Vor dem Ende angehalten.</translation>
    </message>
    <message>
        <source>This answer stopped at the length limit.</source>
        <translation>Diese Antwort endete an der Längengrenze.</translation>
    </message>
    <message>
        <source>Answer ready. It stopped at the length limit.</source>
        <translation>Antwort fertig. Sie endet an der Längengrenze.</translation>
    </message>
    <message>
        <source>Answer ready</source>
        <translation>Antwort fertig</translation>
    </message>
</context>
<context>
    <name>BookDetailView</name>
    <message>
        <source>Tomely</source>
        <translation>Tomely</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>Collapse Text</source>
        <translation>Text einklappen</translation>
    </message>
    <message>
        <source>Expand Text</source>
        <translation>Text ausklappen</translation>
    </message>
    <message>
        <source>Share Book</source>
        <translation>Buch teilen</translation>
    </message>
    <message>
        <source>View in Store</source>
        <translation>Im Store ansehen</translation>
    </message>
    <message>
        <source>Remove Book</source>
        <translation>Buch entfernen</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Ask a Question</source>
        <translation>Stell eine Frage</translation>
    </message>
    <message>
        <source>Enter your question to get instant answers about this book.</source>
        <translation>Gib deine Frage ein und erhalte sofort Antworten zu diesem Buch.</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Your question</source>
        <translation>Deine Frage</translation>
    </message>
    <message>
        <source>Please Wait Until Finished</source>
        <translation>Bitte warte, bis es fertig ist</translation>
    </message>
    <message>
        <source>Keep Waiting</source>
        <translation>Weiter warten</translation>
    </message>
    <message>
        <source>Cancel Generation</source>
        <translation>Erstellung abbrechen</translation>
    </message>
    <message>
        <source>Are you sure you want to remove this book?</source>
        <translation>Möchtest du dieses Buch wirklich entfernen?</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>AI Service Settings</source>
        <translation>KI-Dienst-Einstellungen</translation>
    </message>
</context>
<context>
    <name>BookPreviewView</name>
    <message>
        <source>Untitled</source>
        <translation>Ohne Titel</translation>
    </message>
</context>
<context>
    <name>BookSearchCell</name>
    <message>
        <source>Untitled</source>
        <translation>Ohne Titel</translation>
    </message>
    <message>
        <source>In your library</source>
        <translation>In deiner Bibliothek</translation>
    </message>
    <message>
        <source>Add to library</source>
        <translation>Zur Bibliothek hinzufügen</translation>
    </message>
</context>
<context>
    <name>BookTool</name>
    <message>
        <source>Summary</source>
        <translation>Zusammenfassung</translation>
    </message>
    <message>
        <source>Get a clear, concise overview of the book’s plot.</source>
        <translation>Verschaffe dir einen klaren, knappen Überblick über die Handlung des Buches.</translation>
    </message>
    <message>
        <source>Characters</source>
        <translation>Figuren</translation>
    </message>
    <message>
        <source>Meet the key characters and understand their roles.</source>
        <translation>Lerne die wichtigsten Figuren kennen und verstehe ihre Rollen.</translation>
    </message>
    <message>
        <source>Notes</source>
        <translation>Notizen</translation>
    </message>
    <message>
        <source>Review important highlights and takeaways from the book.</source>
        <translation>Sieh dir wichtige Höhepunkte und Erkenntnisse aus dem Buch an.</translation>
    </message>
    <message>
        <source>Themes</source>
        <translation>Themen</translation>
    </message>
    <message>
        <source>Uncover the major themes and deeper meanings.</source>
        <translation>Entdecke die großen Themen und tieferen Bedeutungen.</translation>
    </message>
    <message>
        <source>Symbolism</source>
        <translation>Symbolik</translation>
    </message>
    <message>
        <source>Explore hidden symbols, motifs, and visual metaphors.</source>
        <translation>Erkunde verborgene Symbole, Motive und bildhafte Metaphern.</translation>
    </message>
    <message>
        <source>Quotes</source>
        <translation>Zitate</translation>
    </message>
    <message>
        <source>Browse memorable lines and impactful quotes.</source>
        <translation>Stöbere in denkwürdigen Sätzen und eindrucksvollen Zitaten.</translation>
    </message>
    <message>
        <source>Trivia</source>
        <translation>Wissenswertes</translation>
    </message>
    <message>
        <source>Discover fun facts and lesser-known details about the book.</source>
        <translation>Entdecke unterhaltsame Fakten und weniger bekannte Details über das Buch.</translation>
    </message>
    <message>
        <source>Analysis</source>
        <translation>Analyse</translation>
    </message>
    <message>
        <source>Examine structure, pacing, and key turning points.</source>
        <translation>Untersuche Aufbau, Tempo und entscheidende Wendepunkte.</translation>
    </message>
    <message>
        <source>Insights</source>
        <translation>Einblicke</translation>
    </message>
    <message>
        <source>Gain perspective on the author and their broader work.</source>
        <translation>Erfahre mehr über die Person hinter dem Buch und ihr weiteres Werk.</translation>
    </message>
    <message>
        <source>Context</source>
        <translation>Kontext</translation>
    </message>
    <message>
        <source>Understand the cultural and historical setting of the story.</source>
        <translation>Verstehe den kulturellen und historischen Hintergrund der Geschichte.</translation>
    </message>
    <message>
        <source>Discussion</source>
        <translation>Diskussion</translation>
    </message>
    <message>
        <source>Reflect with thoughtful discussion and study questions.</source>
        <translation>Denk mit anregenden Diskussions- und Studienfragen weiter nach.</translation>
    </message>
    <message>
        <source>Adaptations</source>
        <translation>Adaptionen</translation>
    </message>
    <message>
        <source>See how the book has been adapted for film, TV, or stage.</source>
        <translation>Sieh dir an, wie das Buch für Film, Fernsehen oder Bühne adaptiert wurde.</translation>
    </message>
    <message>
        <source>Ask AI</source>
        <translation>KI fragen</translation>
    </message>
    <message>
        <source>Have a question? Ask anything about the book and get instant AI answers.</source>
        <translation>Hast du eine Frage? Frag alles über das Buch und erhalte sofort Antworten der KI.</translation>
    </message>
</context>
<context>
    <name>BookToolMenu</name>
    <message>
        <source>Tools</source>
        <translation>Werkzeuge</translation>
    </message>
</context>
<context>
    <name>BooksVM</name>
    <message>
        <source>Your Library Couldn’t Be Opened</source>
        <translation>Deine Bibliothek konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <source>The library file is damaged.</source>
        <translation>Die Bibliotheksdatei ist beschädigt.</translation>
    </message>
    <message>
        <source>The library was saved by a newer version of Tomely. Update Tomely to open it.</source>
        <translation>Die Bibliothek wurde von einer neueren Version von Tomely gespeichert. Aktualisiere Tomely, um sie zu öffnen.</translation>
    </message>
    <message>
        <source>Tomely can’t read the library’s file or folder.</source>
        <translation>Tomely kann die Datei oder den Ordner der Bibliothek nicht lesen.</translation>
    </message>
    <message>
        <source>The disk is full. Free some space, then start Tomely again.</source>
        <translation>Der Datenträger ist voll. Gib etwas Speicherplatz frei und starte Tomely dann neu.</translation>
    </message>
    <message>
        <source>The file was left untouched. Changes made now are not saved.</source>
        <translation>Die Datei wurde nicht verändert. Änderungen, die du jetzt machst, werden nicht gespeichert.</translation>
    </message>
</context>
<context>
    <name>ChatProvider</name>
    <message>
        <source>No model of the local model server is chosen. Choose one in Settings under AI Service.</source>
        <translation>Es ist kein Modell des lokalen Modellservers gewählt. Wähle eines in den Einstellungen unter KI-Dienst.</translation>
    </message>
    <message>
        <source>No OpenAI key is stored. Enter your key in Settings under AI Service.</source>
        <translation>Es ist kein OpenAI-Schlüssel gespeichert. Gib deinen Schlüssel in den Einstellungen unter KI-Dienst ein.</translation>
    </message>
    <message>
        <source>You&apos;re sending too many requests. Please wait and try again later.

Error: </source>
        <translation>Du sendest zu viele Anfragen. Bitte warte und versuche es später erneut.

Fehler: </translation>
    </message>
    <message>
        <source>Our servers are having issues right now. Check the status page or try again shortly.

Error: </source>
        <translation>Unsere Server haben gerade Probleme. Sieh auf der Statusseite nach oder versuche es gleich noch einmal.

Fehler: </translation>
    </message>
    <message>
        <source>Authentication failed. Please log in again or contact support.

Error: </source>
        <translation>Die Anmeldung ist fehlgeschlagen. Bitte melde dich erneut an oder wende dich an den Support.

Fehler: </translation>
    </message>
    <message>
        <source>We couldn&apos;t process your request right now. Please try again later.

Error: </source>
        <translation>Wir konnten deine Anfrage gerade nicht bearbeiten. Bitte versuche es später erneut.

Fehler: </translation>
    </message>
    <message>
        <source>Something went wrong while generating your content. Please try again.

Error: </source>
        <translation>Beim Erstellen deiner Inhalte ist etwas schiefgelaufen. Bitte versuche es erneut.

Fehler: </translation>
    </message>
    <message>
        <source>OpenAI refused your key. Check the key in Settings under AI Service, or choose another AI service.

Error: </source>
        <translation>OpenAI hat deinen Schlüssel abgelehnt. Prüfe den Schlüssel in den Einstellungen unter KI-Dienst oder wähle einen anderen KI-Dienst.

Fehler: </translation>
    </message>
    <message>
        <source>The local model server refused the key. Check the key in Settings under AI Service.

Error: </source>
        <translation>Der lokale Modellserver hat den Schlüssel abgelehnt. Prüfe den Schlüssel in den Einstellungen unter KI-Dienst.

Fehler: </translation>
    </message>
    <message>
        <source>The AI service stopped this answer before it finished.</source>
        <translation>Der KI-Dienst hat diese Antwort vor ihrem Ende abgebrochen.</translation>
    </message>
    <message>
        <source>Tomely couldn&apos;t reach the chosen AI service. Check that it is running and its address in Settings under AI Service, or choose another one.

Error: </source>
        <translation>Tomely konnte den gewählten KI-Dienst nicht erreichen. Prüfe, ob er läuft, und seine Adresse in den Einstellungen unter KI-Dienst, oder wähle einen anderen.

Fehler: </translation>
    </message>
    <message>
        <source>Tomely couldn&apos;t reach the AI service. Check your internet connection, or choose another AI service in Settings.

Error: </source>
        <translation>Tomely konnte den KI-Dienst nicht erreichen. Prüfe deine Internetverbindung oder wähle in den Einstellungen einen anderen KI-Dienst.

Fehler: </translation>
    </message>
</context>
<context>
    <name>CloseButton</name>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>CopiedToast</name>
    <message>
        <source>Copied</source>
        <translation>Kopiert</translation>
    </message>
</context>
<context>
    <name>CsvImport</name>
    <message>
        <source>The file is not a CSV text file.</source>
        <translation>Die Datei ist keine CSV-Textdatei.</translation>
    </message>
    <message>
        <source>The file is not UTF-8 text, so it can’t be read as CSV.</source>
        <translation>Die Datei ist kein UTF-8-Text und kann daher nicht als CSV gelesen werden.</translation>
    </message>
    <message>
        <source>The file “%1” is too large to import (more than %2 MB).</source>
        <translation>Die Datei „%1“ ist zu groß für den Import (mehr als %2 MB).</translation>
    </message>
    <message>
        <source>The file isn’t a Goodreads or StoryGraph export: its first line doesn’t name the columns of either.</source>
        <translation>Die Datei ist kein Export von Goodreads oder StoryGraph: Ihre erste Zeile nennt nicht deren Spalten.</translation>
    </message>
    <message>
        <source>The file is empty.</source>
        <translation>Die Datei ist leer.</translation>
    </message>
    <message>
        <source>The file isn’t a Goodreads or StoryGraph export: its first line can’t be read.</source>
        <translation>Die Datei ist kein Export von Goodreads oder StoryGraph: Ihre erste Zeile ist nicht lesbar.</translation>
    </message>
</context>
<context>
    <name>FliteSpeaker</name>
    <message>
        <source>The speech engine is not available.</source>
        <translation>Die Sprachausgabe ist nicht verfügbar.</translation>
    </message>
    <message>
        <source>There is no audio output.</source>
        <translation>Es gibt keine Audioausgabe.</translation>
    </message>
    <message>
        <source>The audio output could not be opened.</source>
        <translation>Die Audioausgabe konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>The audio output stopped.</source>
        <translation>Die Audioausgabe wurde beendet.</translation>
    </message>
    <message>
        <source>The audio output stopped responding.</source>
        <translation>Die Audioausgabe reagiert nicht mehr.</translation>
    </message>
</context>
<context>
    <name>ISResult</name>
    <message>
        <source>The catalogue’s answer couldn’t be read because it isn’t in the correct format.</source>
        <translation>Die Antwort des Katalogs konnte nicht gelesen werden, weil sie nicht das richtige Format hat.</translation>
    </message>
    <message>
        <source>The catalogue’s answer couldn’t be read because part of it is missing.</source>
        <translation>Die Antwort des Katalogs konnte nicht gelesen werden, weil ein Teil davon fehlt.</translation>
    </message>
</context>
<context>
    <name>LibraryHeader</name>
    <message>
        <source>Tomely</source>
        <translation>Tomely</translation>
    </message>
    <message>
        <source>Search Your Library</source>
        <translation>Deine Bibliothek durchsuchen</translation>
    </message>
</context>
<context>
    <name>LibraryPage</name>
    <message>
        <source>Tomely</source>
        <translation>Tomely</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Sort By</source>
        <translation>Sortieren nach</translation>
    </message>
    <message>
        <source>Sorting</source>
        <translation>Sortierung</translation>
    </message>
    <message>
        <source>Order</source>
        <translation>Reihenfolge</translation>
    </message>
    <message>
        <source>Hide Book Caption</source>
        <translation>Buchbeschriftung ausblenden</translation>
    </message>
    <message>
        <source>Show Book Caption</source>
        <translation>Buchbeschriftung einblenden</translation>
    </message>
    <message>
        <source>No Books Yet</source>
        <translation>Noch keine Bücher</translation>
    </message>
    <message>
        <source>Add your first book to unlock a library of AI-powered insights, summaries, and answers.</source>
        <translation>Füge dein erstes Buch hinzu und erschließe dir eine Bibliothek voller KI-gestützter Einblicke, Zusammenfassungen und Antworten.</translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message>
        <source>Start a New Library</source>
        <translation>Neue Bibliothek beginnen</translation>
    </message>
    <message>
        <source>No Results Found</source>
        <translation>Keine Ergebnisse gefunden</translation>
    </message>
    <message>
        <source>We couldn’t find any books in your library matching your search.</source>
        <translation>Wir konnten in deiner Bibliothek keine Bücher finden, die zu deiner Suche passen.</translation>
    </message>
    <message>
        <source> Find &quot;%1&quot;</source>
        <translation> „%1“ finden</translation>
    </message>
    <message>
        <source>Are you sure you want to remove this book?</source>
        <translation>Möchtest du dieses Buch wirklich entfernen?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Date Added</source>
        <translation>Hinzugefügt am</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Release Date</source>
        <translation>Erscheinungsdatum</translation>
    </message>
    <message>
        <source>Ascending</source>
        <translation>Aufsteigend</translation>
    </message>
    <message>
        <source>Descending</source>
        <translation>Absteigend</translation>
    </message>
</context>
<context>
    <name>LibraryTransfer</name>
    <message>
        <source>The backup couldn’t be written: %1</source>
        <translation>Die Sicherung konnte nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <source>The file isn’t a Tomely library backup.</source>
        <translation>Die Datei ist keine Sicherung einer Tomely-Bibliothek.</translation>
    </message>
    <message>
        <source>The file “%1” is too large to be a Tomely library backup.</source>
        <translation>Die Datei „%1“ ist zu groß für eine Sicherung einer Tomely-Bibliothek.</translation>
    </message>
    <message>
        <source>The folder “%1” couldn’t be created.</source>
        <translation>Der Ordner „%1“ konnte nicht angelegt werden.</translation>
    </message>
    <message>
        <source>“%1” couldn’t be written: %2</source>
        <translation>„%1“ konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>The library store is not available, so the backup couldn’t be restored.</source>
        <translation>Der Speicher der Bibliothek ist nicht verfügbar, daher konnte die Sicherung nicht wiederhergestellt werden.</translation>
    </message>
    <message>
        <source>The backup was made by a newer version of Tomely; update the app to restore it.</source>
        <translation>Die Sicherung stammt von einer neueren Version von Tomely; aktualisiere die App, um sie wiederherzustellen.</translation>
    </message>
    <message>
        <source>The backup couldn’t be read to its end.</source>
        <translation>Die Sicherung konnte nicht bis zu ihrem Ende gelesen werden.</translation>
    </message>
    <message>
        <source>Conversation: %1</source>
        <translation>Unterhaltung: %1</translation>
    </message>
</context>
<context>
    <name>ConversationThread</name>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Teilen</translation>
    </message>
    <message>
        <source>Speak</source>
        <translation>Vorlesen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Stopped. This answer isn’t kept.</source>
        <translation>Angehalten. Diese Antwort wird nicht behalten.</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Ask a Follow-up</source>
        <translation>Nachfragen</translation>
    </message>
    <message>
        <source>Clear Conversation</source>
        <translation>Unterhaltung löschen</translation>
    </message>
    <message>
        <source>Clear Conversation?</source>
        <translation>Unterhaltung löschen?</translation>
    </message>
    <message>
        <source>The questions and answers of this thread are removed on every device.</source>
        <translation>Die Fragen und Antworten dieses Verlaufs werden auf allen Geräten entfernt.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Löschen</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Quit Anyway</source>
        <translation>Trotzdem beenden</translation>
    </message>
    <message>
        <source>Tomely</source>
        <translation>Tomely</translation>
    </message>
</context>
<context>
    <name>Markdown</name>
    <message>
        <source>This answer is too long to show in full: only its beginning is shown. Copy or share it for the whole text.</source>
        <translation>Diese Antwort ist zu lang, um sie ganz zu zeigen: Nur ihr Anfang ist zu sehen. Kopiere oder teile sie, um den ganzen Text zu erhalten.</translation>
    </message>
</context>
<context>
    <name>MarkdownExport</name>
    <message>
        <source>About</source>
        <translation>Über das Buch</translation>
    </message>
    <message>
        <source>Synopsis</source>
        <translation>Inhaltsangabe</translation>
    </message>
</context>
<context>
    <name>ModelListClient</name>
    <message>
        <source>no answer within %1 seconds</source>
        <translation>keine Antwort innerhalb von %1 Sekunden</translation>
    </message>
    <message>
        <source>No server could be reached at %1 (%2).</source>
        <translation>Unter %1 war kein Server erreichbar (%2).</translation>
    </message>
    <message>
        <source>The server at %1 asks for a key.</source>
        <translation>Der Server unter %1 verlangt einen Schlüssel.</translation>
    </message>
    <message>
        <source>OpenAI rejected the key.</source>
        <translation>OpenAI hat den Schlüssel abgelehnt.</translation>
    </message>
    <message>
        <source>The server rejected the key.</source>
        <translation>Der Server hat den Schlüssel abgelehnt.</translation>
    </message>
    <message>
        <source>The address of an OpenAI-compatible server usually ends in /v1.</source>
        <translation>Die Adresse eines OpenAI-kompatiblen Servers endet meist auf /v1.</translation>
    </message>
    <message>
        <source>The server at %1 answered with status 404.</source>
        <translation>Der Server unter %1 antwortete mit Status 404.</translation>
    </message>
    <message>
        <source>The server at %1 answered with status %2.</source>
        <translation>Der Server unter %1 antwortete mit Status %2.</translation>
    </message>
    <message>
        <source>The server at %1 sent no list of models.</source>
        <translation>Der Server unter %1 hat keine Liste von Modellen gesendet.</translation>
    </message>
    <message>
        <source>The connection works: OpenAI accepted the key.</source>
        <translation>Die Verbindung funktioniert: OpenAI hat den Schlüssel angenommen.</translation>
    </message>
    <message>
        <source>The server offers no models. Load a model into it first.</source>
        <translation>Der Server bietet keine Modelle an. Lade zuerst ein Modell in ihn.</translation>
    </message>
    <message>
        <source>The server doesn’t offer the model “%1”. Choose another one.</source>
        <translation>Der Server bietet das Modell „%1“ nicht an. Wähle ein anderes.</translation>
    </message>
    <message>
        <source>The connection works: the server offers “%1”.</source>
        <translation>Die Verbindung funktioniert: Der Server bietet „%1“ an.</translation>
    </message>
</context>
<context>
    <name>OnboardingVM</name>
    <message>
        <source>Welcome to Tomely</source>
        <translation>Willkommen bei Tomely</translation>
    </message>
    <message>
        <source>Your personal literary assistant powered by AI. Explore the deeper meaning behind every story.</source>
        <translation>Dein persönlicher literarischer Assistent mit KI. Entdecke die tiefere Bedeutung hinter jeder Geschichte.</translation>
    </message>
    <message>
        <source>AI-Powered Summaries</source>
        <translation>KI-gestützte Zusammenfassungen</translation>
    </message>
    <message>
        <source>Instantly understand any book with concise, smart summaries generated just for you.</source>
        <translation>Versteh jedes Buch im Nu – mit knappen, klugen Zusammenfassungen, eigens für dich erstellt.</translation>
    </message>
    <message>
        <source>Explore Key Elements</source>
        <translation>Zentrale Elemente erkunden</translation>
    </message>
    <message>
        <source>Dive into characters, themes, symbolism, and more with in-depth analysis tools.</source>
        <translation>Tauche mit gründlichen Analysewerkzeugen in Figuren, Themen, Symbolik und mehr ein.</translation>
    </message>
    <message>
        <source>Ask Anything About Books</source>
        <translation>Frag alles über Bücher</translation>
    </message>
    <message>
        <source>Have a question? Chat with our AI to get insights, explanations, and book-specific answers.</source>
        <translation>Hast du eine Frage? Chatte mit unserer KI und erhalte Einblicke, Erklärungen und Antworten zu deinem Buch.</translation>
    </message>
    <message>
        <source>Start Your Reading Journey</source>
        <translation>Beginne deine Lesereise</translation>
    </message>
    <message>
        <source>Add your favorite books and uncover a new layer of meaning through AI-powered insights.</source>
        <translation>Füge deine Lieblingsbücher hinzu und entdecke durch KI-gestützte Einblicke eine neue Bedeutungsebene.</translation>
    </message>
    <message>
        <source>Get Started</source>
        <translation>Loslegen</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <source>Let’s Go</source>
        <translation>Los geht’s</translation>
    </message>
</context>
<context>
    <name>OwnCopySection</name>
    <message>
        <source>Attach Your Copy</source>
        <translation>Eigenes Exemplar anhängen</translation>
    </message>
    <message>
        <source>Books (*.epub *.pdf *.txt)</source>
        <translation>Bücher (*.epub *.pdf *.txt)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Attach Your Copy…</source>
        <translation>Eigenes Exemplar anhängen …</translation>
    </message>
    <message>
        <source>Reading your copy…</source>
        <translation>Dein Exemplar wird gelesen …</translation>
    </message>
    <message>
        <source>Reading your copy</source>
        <translation>Dein Exemplar wird gelesen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Your copy: %1</source>
        <translation>Dein Exemplar: %1</translation>
    </message>
    <message>
        <source>Detach</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Use My Copy for Answers</source>
        <translation>Mein Exemplar für Antworten nutzen</translation>
    </message>
    <message>
        <source>I’ve Read Up To</source>
        <translation>Gelesen bis</translation>
    </message>
</context>
<context>
    <name>OwnCopyVM</name>
    <message>
        <source>In your copy · Chapter %1</source>
        <translation>In deinem Exemplar · Kapitel %1</translation>
    </message>
    <message>
        <source>Not found in your copy</source>
        <translation>Nicht in deinem Exemplar gefunden</translation>
    </message>
    <message>
        <source>%1 of %2 quotations found in your copy</source>
        <translation>%1 von %2 Zitaten in deinem Exemplar gefunden</translation>
    </message>
    <message>
        <source>Read up to %1</source>
        <translation>Gelesen bis %1</translation>
    </message>
    <message>
        <source>Chapter %1</source>
        <translation>Kapitel %1</translation>
    </message>
    <message>
        <source>The End</source>
        <translation>Zum Ende</translation>
    </message>
</context>
<context>
    <name>QuotationMarks</name>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
</context>
<context>
    <name>SaveAlert</name>
    <message>
        <source>Untitled</source>
        <translation>Ohne Titel</translation>
    </message>
    <message>
        <source>Your Change Couldn’t Be Saved</source>
        <translation>Deine Änderung konnte nicht gespeichert werden</translation>
    </message>
    <message numerus="yes">
        <source>Changes to %n books couldn’t be saved.</source>
        <translation>
            <numerusform>Änderungen an %n Buch konnten nicht gespeichert werden.</numerusform>
            <numerusform>Änderungen an %n Büchern konnten nicht gespeichert werden.</numerusform>
        </translation>
    </message>
    <message>
        <source>The book “%1” couldn’t be added to the library.</source>
        <translation>Das Buch „%1“ konnte nicht zur Bibliothek hinzugefügt werden.</translation>
    </message>
    <message>
        <source>The changes to “%1” couldn’t be saved.</source>
        <translation>Die Änderungen an „%1“ konnten nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>“%1” couldn’t be removed from the library.</source>
        <translation>„%1“ konnte nicht aus der Bibliothek entfernt werden.</translation>
    </message>
    <message>
        <source>The disk is full.</source>
        <translation>Der Datenträger ist voll.</translation>
    </message>
    <message>
        <source>Another program is using the library.</source>
        <translation>Ein anderes Programm verwendet gerade die Bibliothek.</translation>
    </message>
    <message>
        <source>Tomely can’t write to the library’s file or folder.</source>
        <translation>Tomely kann nicht in die Datei oder den Ordner der Bibliothek schreiben.</translation>
    </message>
    <message>
        <source>Tomely keeps the change and saves it with your next change, or when you try again.</source>
        <translation>Tomely behält die Änderung und speichert sie mit deiner nächsten Änderung oder wenn du es erneut versuchst.</translation>
    </message>
    <message>
        <source>Quit Without Saving?</source>
        <translation>Ohne Speichern beenden?</translation>
    </message>
    <message>
        <source>If you quit now, the change is lost.</source>
        <translation>Wenn du jetzt beendest, geht die Änderung verloren.</translation>
    </message>
</context>
<context>
    <name>SaveFailedAlert</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Erneut versuchen</translation>
    </message>
</context>
<context>
    <name>SearchField</name>
    <message>
        <source>Clear text</source>
        <translation>Text löschen</translation>
    </message>
</context>
<context>
    <name>SearchView</name>
    <message>
        <source>Add Book</source>
        <translation>Buch hinzufügen</translation>
    </message>
    <message>
        <source>Search Books &amp; Authors</source>
        <translation>Bücher &amp; Autoren suchen</translation>
    </message>
    <message>
        <source>No Results Found</source>
        <translation>Keine Ergebnisse gefunden</translation>
    </message>
    <message>
        <source>Try searching with different spelling, full title, or another author.</source>
        <translation>Versuche es mit einer anderen Schreibweise, dem vollständigen Titel oder einem anderen Autor.</translation>
    </message>
    <message>
        <source>Find Any Book</source>
        <translation>Finde jedes Buch</translation>
    </message>
    <message>
        <source>Search by title or author to unlock AI‑powered summaries, analysis, and Q&amp;A.</source>
        <translation>Suche nach Titel oder Autor und erhalte KI‑gestützte Zusammenfassungen, Analysen und Antworten auf deine Fragen.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Are you sure you want to remove this book?</source>
        <translation>Möchtest du dieses Buch wirklich entfernen?</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
</context>
<context>
    <name>SecretStore</name>
    <message>
        <source>The system keyring couldn’t be used: %1</source>
        <translation>Der Schlüsselbund des Systems konnte nicht verwendet werden: %1</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Book Caption</source>
        <translation>Buchbeschriftung</translation>
    </message>
    <message>
        <source>Haptics</source>
        <translation>Haptik</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>Contact Us</source>
        <translation>Kontakt</translation>
    </message>
    <message>
        <source>Review</source>
        <translation>Bewerten</translation>
    </message>
    <message>
        <source>Share Tomely</source>
        <translation>Tomely teilen</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>Datenschutzerklärung</translation>
    </message>
    <message>
        <source>Terms of Use</source>
        <translation>Nutzungsbedingungen</translation>
    </message>
    <message>
        <source>Sync</source>
        <translation>Synchronisierung</translation>
    </message>
    <message>
        <source>Copy Link</source>
        <translation>Link kopieren</translation>
    </message>
    <message>
        <source>Open in Browser</source>
        <translation>Im Browser öffnen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Library</source>
        <translation>Bibliothek</translation>
    </message>
    <message>
        <source>Import from Another App…</source>
        <translation>Aus einer anderen App importieren …</translation>
    </message>
    <message>
        <source>Export Library…</source>
        <translation>Bibliothek exportieren …</translation>
    </message>
    <message>
        <source>Restore from Backup…</source>
        <translation>Aus Sicherung wiederherstellen …</translation>
    </message>
</context>
<context>
    <name>ShareMenu</name>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>E-mail</source>
        <translation>E-Mail</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Teilen</translation>
    </message>
</context>
<context>
    <name>SpeakerProcessEngine</name>
    <message>
        <source>The speech engine could not be started.</source>
        <translation>Die Sprachausgabe konnte nicht gestartet werden.</translation>
    </message>
    <message>
        <source>The speech engine stopped responding.</source>
        <translation>Die Sprachausgabe reagiert nicht mehr.</translation>
    </message>
    <message>
        <source>The speech engine stopped unexpectedly.</source>
        <translation>Die Sprachausgabe wurde unerwartet beendet.</translation>
    </message>
</context>
<context>
    <name>SpeechManager</name>
    <message>
        <source>Reading aloud isn&apos;t available: %1</source>
        <translation>Vorlesen ist nicht verfügbar: %1</translation>
    </message>
</context>
<context>
    <name>SupportVM</name>
    <message>
        <source>Ask a Question</source>
        <translation>Eine Frage stellen</translation>
    </message>
    <message>
        <source>Report a Bug</source>
        <translation>Einen Fehler melden</translation>
    </message>
    <message>
        <source>Request a Feature</source>
        <translation>Eine Funktion vorschlagen</translation>
    </message>
</context>
<context>
    <name>SupportView</name>
    <message>
        <source>Support</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>There is no mail program on this computer to prepare these mails. You can write to us at this address:</source>
        <translation>Auf diesem Computer gibt es kein Mailprogramm, das diese E-Mails vorbereiten kann. Du kannst uns an diese Adresse schreiben:</translation>
    </message>
    <message>
        <source>Copy Address</source>
        <translation>Adresse kopieren</translation>
    </message>
</context>
<context>
    <name>SyncMonitor</name>
    <message>
        <source>Sync Did Not Start</source>
        <translation>Synchronisierung nicht gestartet</translation>
    </message>
    <message>
        <source>Sync In Progress</source>
        <translation>Synchronisierung läuft</translation>
    </message>
    <message>
        <source>Sync Successful</source>
        <translation>Synchronisierung erfolgreich</translation>
    </message>
    <message>
        <source>Sync Failed</source>
        <translation>Synchronisierung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>The sync server didn’t accept the user name and password.</source>
        <translation>Der Sync-Server hat den Benutzernamen und das Passwort nicht akzeptiert.</translation>
    </message>
    <message>
        <source>Last sync failed: %1</source>
        <translation>Letzte Synchronisierung fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>A removed book was kept because it changed elsewhere</source>
        <translation>Ein entferntes Buch wurde behalten, weil es anderswo geändert wurde</translation>
    </message>
</context>
<context>
    <name>SyncServerRow</name>
    <message>
        <source>Sync server</source>
        <translation>Sync-Server</translation>
    </message>
</context>
<context>
    <name>SyncServerSheet</name>
    <message>
        <source>Sync Server</source>
        <translation>Sync-Server</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Your library is copied to a CouchDB server you choose, and from there to your other devices.</source>
        <translation>Deine Bibliothek wird auf einen CouchDB-Server deiner Wahl kopiert und von dort auf deine anderen Geräte.</translation>
    </message>
    <message>
        <source>Server Address</source>
        <translation>Serveradresse</translation>
    </message>
    <message>
        <source>User Name</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Kept in the keyring</source>
        <translation>Im Schlüsselbund verwahrt</translation>
    </message>
    <message>
        <source>Remove Server</source>
        <translation>Server entfernen</translation>
    </message>
</context>
<context>
    <name>SyncServerVM</name>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>%1 at %2</source>
        <translation>%1 bei %2</translation>
    </message>
    <message>
        <source>Enter the server’s address.</source>
        <translation>Gib die Adresse des Servers ein.</translation>
    </message>
    <message>
        <source>Enter your user name.</source>
        <translation>Gib deinen Benutzernamen ein.</translation>
    </message>
    <message>
        <source>Enter your password.</source>
        <translation>Gib dein Passwort ein.</translation>
    </message>
</context>
<context>
    <name>SyncSettings</name>
    <message>
        <source>Enter the server’s address, such as https://couch.example.com/tomely.</source>
        <translation>Gib die Adresse des Servers ein, etwa https://couch.example.com/tomely.</translation>
    </message>
    <message>
        <source>Enter the user name and password in their own fields, not in the address.</source>
        <translation>Gib Benutzername und Passwort in ihre eigenen Felder ein, nicht in die Adresse.</translation>
    </message>
    <message>
        <source>The address must start with https:// so that your password and library travel encrypted.</source>
        <translation>Die Adresse muss mit https:// beginnen, damit dein Passwort und deine Bibliothek verschlüsselt übertragen werden.</translation>
    </message>
    <message>
        <source>The database name at the end of the address may only hold lower-case letters, digits and _$()+-/, and must start with a letter.</source>
        <translation>Der Datenbankname am Ende der Adresse darf nur Kleinbuchstaben, Ziffern und _$()+-/ enthalten und muss mit einem Buchstaben beginnen.</translation>
    </message>
</context>
<context>
    <name>TMError</name>
    <message>
        <source>The operation couldn’t be completed.</source>
        <translation>Der Vorgang konnte nicht abgeschlossen werden.</translation>
    </message>
</context>
<context>
    <name>TransferFiles</name>
    <message>
        <source>“%1” is a folder, not a file.</source>
        <translation>„%1“ ist ein Ordner, keine Datei.</translation>
    </message>
    <message>
        <source>“%1” is a named pipe, not a file.</source>
        <translation>„%1“ ist eine benannte Pipe, keine Datei.</translation>
    </message>
    <message>
        <source>“%1” is a socket, not a file.</source>
        <translation>„%1“ ist ein Socket, keine Datei.</translation>
    </message>
    <message>
        <source>“%1” is a device, not a file.</source>
        <translation>„%1“ ist ein Gerät, keine Datei.</translation>
    </message>
    <message>
        <source>The file “%1” doesn’t exist.</source>
        <translation>Die Datei „%1“ gibt es nicht.</translation>
    </message>
    <message>
        <source>The file “%1” couldn’t be opened: %2</source>
        <translation>Die Datei „%1“ konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>The file “%1” couldn’t be opened.</source>
        <translation>Die Datei „%1“ konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>“%1” couldn’t be written: %2</source>
        <translation>„%1“ konnte nicht geschrieben werden: %2</translation>
    </message>
</context>
<context>
    <name>TransferSheet</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
</context>
<context>
    <name>TransferVM</name>
    <message numerus="yes">
        <source>%1 and %n more</source>
        <translation>
            <numerusform>%1 und %n weitere</numerusform>
            <numerusform>%1 und %n weitere</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 of %2 books</source>
        <translation>%1 von %2 Büchern</translation>
    </message>
    <message>
        <source>Only files on this computer can be imported.</source>
        <translation>Nur Dateien auf diesem Computer können importiert werden.</translation>
    </message>
    <message>
        <source>Imported</source>
        <translation>Importiert</translation>
    </message>
    <message>
        <source>Found in the catalogue</source>
        <translation>Im Katalog gefunden</translation>
    </message>
    <message>
        <source>Skipped as duplicates</source>
        <translation>Als doppelt übersprungen</translation>
    </message>
    <message>
        <source>Line %1</source>
        <translation>Zeile %1</translation>
    </message>
    <message>
        <source>Lines %1</source>
        <translation>Zeilen %1</translation>
    </message>
    <message>
        <source>Unreadable rows</source>
        <translation>Unlesbare Zeilen</translation>
    </message>
    <message>
        <source>The books imported before you cancelled stay in your library.</source>
        <translation>Die Bücher, die vor dem Abbrechen importiert wurden, bleiben in deiner Bibliothek.</translation>
    </message>
    <message>
        <source>The library couldn’t be saved, so the import stopped: %1</source>
        <translation>Die Bibliothek konnte nicht gespeichert werden, daher wurde der Import beendet: %1</translation>
    </message>
    <message>
        <source>Import Stopped</source>
        <translation>Import abgebrochen</translation>
    </message>
    <message>
        <source>Import Finished</source>
        <translation>Import abgeschlossen</translation>
    </message>
    <message>
        <source>Choose a folder on this computer to export into.</source>
        <translation>Wähle einen Ordner auf diesem Computer für den Export.</translation>
    </message>
    <message>
        <source>Books exported</source>
        <translation>Exportierte Bücher</translation>
    </message>
    <message>
        <source>Markdown folder</source>
        <translation>Markdown-Ordner</translation>
    </message>
    <message>
        <source>Backup file</source>
        <translation>Sicherungsdatei</translation>
    </message>
    <message>
        <source>Saved in %1</source>
        <translation>Gespeichert in %1</translation>
    </message>
    <message>
        <source>The backup holds every book; the Markdown folder holds those written before you cancelled.</source>
        <translation>Die Sicherung enthält alle Bücher, der Markdown-Ordner die vor dem Abbrechen geschriebenen.</translation>
    </message>
    <message>
        <source>Export Stopped</source>
        <translation>Export abgebrochen</translation>
    </message>
    <message>
        <source>Export Finished</source>
        <translation>Export abgeschlossen</translation>
    </message>
    <message>
        <source>Only files on this computer can be restored.</source>
        <translation>Nur Dateien auf diesem Computer können wiederhergestellt werden.</translation>
    </message>
    <message>
        <source>Added</source>
        <translation>Hinzugefügt</translation>
    </message>
    <message>
        <source>Updated</source>
        <translation>Aktualisiert</translation>
    </message>
    <message>
        <source>Unchanged</source>
        <translation>Unverändert</translation>
    </message>
    <message>
        <source>Entry %1</source>
        <translation>Eintrag %1</translation>
    </message>
    <message>
        <source>Entries %1</source>
        <translation>Einträge %1</translation>
    </message>
    <message>
        <source>Unreadable entries</source>
        <translation>Unlesbare Einträge</translation>
    </message>
    <message>
        <source>Restore Finished</source>
        <translation>Wiederherstellung abgeschlossen</translation>
    </message>
    <message>
        <source>Nothing in your library was deleted.</source>
        <translation>Nichts in deiner Bibliothek wurde gelöscht.</translation>
    </message>
    <message>
        <source>Export Library</source>
        <translation>Bibliothek exportieren</translation>
    </message>
    <message>
        <source>Restore from Backup</source>
        <translation>Aus Sicherung wiederherstellen</translation>
    </message>
    <message>
        <source>Import from Another App</source>
        <translation>Aus einer anderen App importieren</translation>
    </message>
    <message>
        <source>Writes one Markdown file per book, with its stored answers, into a new folder, and next to it a backup file that Tomely can restore.</source>
        <translation>Schreibt für jedes Buch eine Markdown-Datei mit seinen gespeicherten Antworten in einen neuen Ordner und daneben eine Sicherungsdatei, die Tomely wiederherstellen kann.</translation>
    </message>
    <message>
        <source>Merges a Tomely backup into your library. For each book the newer of every detail is kept; nothing in your library is deleted.</source>
        <translation>Führt eine Tomely-Sicherung mit deiner Bibliothek zusammen. Bei jedem Buch bleibt von jeder Angabe die neuere; nichts in deiner Bibliothek wird gelöscht.</translation>
    </message>
    <message>
        <source>Adds the books of a CSV export from Goodreads or StoryGraph. Each book is looked up in the catalogue; books already in your library are skipped.</source>
        <translation>Fügt die Bücher eines CSV-Exports von Goodreads oder StoryGraph hinzu. Jedes Buch wird im Katalog gesucht; Bücher, die schon in deiner Bibliothek sind, werden übersprungen.</translation>
    </message>
    <message>
        <source>Exporting…</source>
        <translation>Wird exportiert …</translation>
    </message>
    <message>
        <source>Restoring…</source>
        <translation>Wird wiederhergestellt …</translation>
    </message>
    <message>
        <source>Importing…</source>
        <translation>Wird importiert …</translation>
    </message>
    <message>
        <source>Choose Folder…</source>
        <translation>Ordner auswählen …</translation>
    </message>
    <message>
        <source>Choose Backup…</source>
        <translation>Sicherung auswählen …</translation>
    </message>
    <message>
        <source>Choose File…</source>
        <translation>Datei auswählen …</translation>
    </message>
    <message>
        <source>Choose Where to Export</source>
        <translation>Ziel für den Export auswählen</translation>
    </message>
    <message>
        <source>Choose a Tomely Backup</source>
        <translation>Tomely-Sicherung auswählen</translation>
    </message>
    <message>
        <source>Choose a CSV Export</source>
        <translation>CSV-Export auswählen</translation>
    </message>
    <message>
        <source>Tomely backups (*.json)</source>
        <translation>Tomely-Sicherungen (*.json)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV-Dateien (*.csv)</translation>
    </message>
    <message>
        <source>Reading the file…</source>
        <translation>Die Datei wird gelesen …</translation>
    </message>
    <message>
        <source>Reading the file… %1 %</source>
        <translation>Die Datei wird gelesen … %1 %</translation>
    </message>
    <message>
        <source>Files not written</source>
        <translation>Nicht geschriebene Dateien</translation>
    </message>
    <message numerus="yes">
        <source>%1 (and %n more)</source>
        <translation>
            <numerusform>%1 (und %n weitere)</numerusform>
            <numerusform>%1 (und %n weitere)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>iTunesSearchManager</name>
    <message>
        <source>The request timed out.</source>
        <translation>Die Zeit für die Anfrage ist abgelaufen.</translation>
    </message>
    <message>
        <source>A server with the specified hostname could not be found.</source>
        <translation>Es wurde kein Server mit dem angegebenen Hostnamen gefunden.</translation>
    </message>
    <message>
        <source>Could not connect to the server.</source>
        <translation>Es konnte keine Verbindung zum Server hergestellt werden.</translation>
    </message>
    <message>
        <source>The network connection was lost.</source>
        <translation>Die Netzwerkverbindung wurde unterbrochen.</translation>
    </message>
    <message>
        <source>The Internet connection appears to be offline.</source>
        <translation>Es scheint keine Internetverbindung zu bestehen.</translation>
    </message>
    <message>
        <source>A secure connection to the catalogue could not be made.</source>
        <translation>Es konnte keine sichere Verbindung zum Katalog hergestellt werden.</translation>
    </message>
    <message>
        <source>Could not connect to the proxy server.</source>
        <translation>Es konnte keine Verbindung zum Proxyserver hergestellt werden.</translation>
    </message>
    <message>
        <source>The catalogue could not be reached.</source>
        <translation>Der Katalog ist nicht erreichbar.</translation>
    </message>
    <message>
        <source>The catalogue is not accepting searches right now. Please wait a moment and try again.</source>
        <translation>Der Katalog nimmt gerade keine Suchanfragen an. Bitte warte einen Moment und versuche es erneut.</translation>
    </message>
    <message>
        <source>The catalogue is unavailable right now. Please try again later.</source>
        <translation>Der Katalog ist gerade nicht verfügbar. Bitte versuche es später erneut.</translation>
    </message>
    <message>
        <source>The catalogue could not handle this search.</source>
        <translation>Der Katalog konnte diese Suche nicht bearbeiten.</translation>
    </message>
    <message>
        <source>The search was cancelled.</source>
        <translation>Die Suche wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The catalogue’s answer is too large to read.</source>
        <translation>Die Antwort des Katalogs ist zu groß, um sie zu lesen.</translation>
    </message>
</context>
</TS>

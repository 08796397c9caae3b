/*
 * Pins down the visible behaviour of the book tools and the AI model list: display texts, raw
 * values, list orders, equality rules and exact prompt wording. Two tests are table-driven: Qt
 * Test calls catalogue() and prompts() once for each row added by the matching _data() function,
 * and QFETCH reads the columns back by name. The others compare against literal lists or loop over
 * the enum lists. Books for the prompt checks come from the book() helper, which adds them to one
 * context shared by the whole run, so they pile up there, but no test counts or searches them.
 */
#include "assistant/aimodel.h"
#include "assistant/booktool.h"
#include "store/objectcontext.h"

#include <QSet>
#include <QTest>

class TestBookTools : public QObject
{
    Q_OBJECT

private:
    // Books live in a context without a store: nothing here is saved.
    ObjectContext m_context{nullptr};

    // Inserts a fresh book on each call and fills three attributes. The arguments are QVariant so
    // that a caller can tell "no value" from "empty text": QVariant() becomes std::nullopt, while
    // QVariant("") becomes a present but empty string. It is not a slot, so Qt Test does not run
    // it as a test. Callers do not delete the returned pointer.
    TMBook *book(const QVariant &title, const QVariant &author, const QVariant &date)
    {
        TMBook *b = m_context.insertBook();
        auto set = [b](TMBook::Attribute a, const QVariant &v) {
            // The second branch has to name std::optional<QString>, because std::nullopt and a
            // bare QString have no common type for the conditional operator.
            b->setText(a, v.isNull() ? std::nullopt : std::optional<QString>(v.toString()));
        };
        set(TMBook::Title, title);
        set(TMBook::Author, author);
        set(TMBook::ReleaseDate, date);
        return b;
    }

private Q_SLOTS:
    // Qt Test runs the private slots as tests. A slot ending in _data is not a test itself but
    // supplies the rows for the slot whose name it extends, so the two must be renamed together.
    void catalogue_data();
    void catalogue();
    void offerListOrder();
    void toolIdentity();
    void rawValuesParse();
    void prompts_data();
    void prompts();
    void noTitleGivesEmptyPromptForEveryTool();
    void modelCatalogue();
};

void TestBookTools::catalogue_data()
{
    // Each row must stream its values in this column order and with these types, and the names
    // must match the QFETCH calls in catalogue(). A plain literal streamed into a row is stored as
    // a QString, so it fits the text columns.
    QTest::addColumn<BookToolType>("type");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("attribute"); // empty: kept in memory only

    using T = BookToolType;
    // The description holds the typographic apostrophe U+2019, so a catalogue text with a plain
    // ASCII apostrophe would fail this row.
    QTest::newRow("summary") << T::Summary << "summary"
                             << "Summary"
                             << "doc.plaintext"
                             << QString::fromUtf8("Get a clear, concise overview of the book\u2019s plot.")
                             << "summary";
    QTest::newRow("characters") << T::Characters << "characters"
                                << "Characters"
                                << "person.3"
                                << "Meet the key characters and understand their roles."
                                << "characters";
    QTest::newRow("notes") << T::Notes << "notes"
                           << "Notes"
                           << "note.text"
                           << "Review important highlights and takeaways from the book."
                           << "notes";
    QTest::newRow("themes") << T::Themes << "themes"
                            << "Themes"
                            << "paintbrush"
                            << "Uncover the major themes and deeper meanings."
                            << "themes";
    QTest::newRow("symbolism") << T::Symbolism << "symbolism"
                               << "Symbolism"
                               << "lightbulb"
                               << "Explore hidden symbols, motifs, and visual metaphors."
                               << "symbolism";
    QTest::newRow("quotes") << T::Quotes << "quotes"
                            << "Quotes"
                            << "quote.bubble"
                            << "Browse memorable lines and impactful quotes."
                            << "quotes";
    QTest::newRow("trivia") << T::Trivia << "trivia"
                            << "Trivia"
                            << "questionmark.circle"
                            << "Discover fun facts and lesser-known details about the book."
                            << "trivia";
    QTest::newRow("analysis") << T::Analysis << "analysis"
                              << "Analysis"
                              << "sparkle.magnifyingglass"
                              << "Examine structure, pacing, and key turning points."
                              << "analysis";
    QTest::newRow("insights") << T::Insights << "insights"
                              << "Insights"
                              << "brain.head.profile"
                              << "Gain perspective on the author and their broader work."
                              << "insights";
    QTest::newRow("context") << T::Context << "context"
                             << "Context"
                             << "graduationcap"
                             << "Understand the cultural and historical setting of the story."
                             << "context";
    // Here the raw value and the title are different words: "questions" is the key and the
    // attribute name, "Discussion" is what gets displayed.
    QTest::newRow("questions") << T::Questions << "questions"
                               << "Discussion"
                               << "bubble.left.and.bubble.right"
                               << "Reflect with thoughtful discussion and study questions."
                               << "questions";
    // The key and the attribute name are spelled "adaptions", the title "Adaptations".
    // rawValuesParse() also expects the longer spelling to be rejected as a key, so changing
    // either one breaks a test.
    QTest::newRow("adaptions") << T::Adaptions << "adaptions"
                               << "Adaptations"
                               << "popcorn"
                               << "See how the book has been adapted for film, TV, or stage."
                               << "adaptions";
    // The one row with an empty attribute: storedAttribute() must return no value for this type.
    QTest::newRow("chat") << T::Chat << "chat"
                          << "Ask AI"
                          << "atom"
                          << "Have a question? Ask anything about the book and get instant AI answers."
                          << "";
}

void TestBookTools::catalogue()
{
    QFETCH(BookToolType, type);
    QFETCH(QString, raw);
    QFETCH(QString, title);
    QFETCH(QString, image);
    QFETCH(QString, description);
    QFETCH(QString, attribute);

    const BookTool &tool = BookTool::shared(type);
    QCOMPARE(tool.type, type);
    QCOMPARE(rawValue(type), raw);
    QCOMPARE(tool.title, title);
    QCOMPARE(tool.image, image);
    QCOMPARE(tool.description(), description);
    const auto stored = storedAttribute(type);
    // A type without a stored attribute yields QString() here, which equals the "" in its row
    // because QString treats null and empty text as equal when comparing.
    QCOMPARE(stored ? TMBook::attributeName(*stored) : QString(), attribute);
}

void TestBookTools::offerListOrder()
{
    // Checks two separate orders. The offered list starts with "Ask AI" and has "Notes" sixth; the
    // declared list ends with "chat" and has "notes" third. Comparing whole lists also catches a
    // missing, extra or repeated entry, so a new tool type means updating the expected lists here.
    QStringList titles;
    for (const BookTool &tool : BookTool::offerList())
        titles.append(tool.title);
    QCOMPARE(titles, QStringList({"Ask AI", "Summary", "Characters", "Themes", "Symbolism", "Notes", "Quotes",
                                  "Trivia", "Analysis", "Insights", "Context", "Discussion", "Adaptations"}));

    QStringList declared;
    for (BookToolType type : allBookToolTypes())
        declared.append(rawValue(type));
    QCOMPARE(declared,
             QStringList({"summary", "characters", "notes", "themes", "symbolism", "quotes", "trivia",
                          "analysis", "insights", "context", "questions", "adaptions", "chat"}));
}

void TestBookTools::toolIdentity()
{
    // One value per kind, stable for the run, with distinct UUIDs.
    QSet<QUuid> ids;
    // QCOMPARE and QVERIFY return from the function when they fail, so the loop stops at the first
    // bad type and the later ones go unchecked.
    for (BookToolType type : allBookToolTypes()) {
        // Looking the tool up twice would expose a shared() that made a new UUID on every call.
        QCOMPARE(BookTool::shared(type).id, BookTool::shared(type).id);
        QVERIFY(!BookTool::shared(type).id.isNull());
        ids.insert(BookTool::shared(type).id);
    }
    // A set drops duplicates, so two types sharing one UUID would leave 12 entries or fewer
    // instead of 13.
    QCOMPARE(ids.size(), 13);

    // Taken by value, so the edits below change local copies and not the shared tool.
    const BookTool summary = BookTool::shared(BookToolType::Summary);
    BookTool copy = summary;
    QCOMPARE(copy, summary);
    // Equal values must hash equally, otherwise QSet and QHash would fail to find a tool through
    // its copy.
    QCOMPARE(qHash(copy), qHash(summary));

    // Each variant below differs from the original in exactly one field: id, title, type or image.
    // Inequality therefore has to notice each of the four on its own; leaving one out of the
    // comparison fails the matching check.
    BookTool twin = summary;
    twin.id = QUuid::createUuid();
    QVERIFY(twin != summary);
    BookTool retitled = summary;
    retitled.title = QStringLiteral("Overview");
    QVERIFY(retitled != summary);
    BookTool otherKind = summary;
    otherKind.type = BookToolType::Notes;
    QVERIFY(otherKind != summary);
    BookTool otherImage = summary;
    otherImage.image = QStringLiteral("doc");
    QVERIFY(otherImage != summary);
}

void TestBookTools::rawValuesParse()
{
    // Round trip: turning a type into its raw value and parsing that must give the same type back.
    for (BookToolType type : allBookToolTypes())
        QCOMPARE(bookToolTypeFromRawValue(rawValue(type)), std::optional<BookToolType>(type));
    // Parsing has to match exactly. "Summary" differs from the key only in case, and "adaptations"
    // is close to the key "adaptions"; both must give no value, as must a null string.
    QCOMPARE(bookToolTypeFromRawValue(QStringLiteral("Summary")), std::nullopt);
    QCOMPARE(bookToolTypeFromRawValue(QStringLiteral("adaptations")), std::nullopt);
    QCOMPARE(bookToolTypeFromRawValue(QString()), std::nullopt);
}

void TestBookTools::prompts_data()
{
    // Title, author and date are QVariant columns so that a row can pass a missing value as well
    // as an empty one, the difference book() preserves.
    QTest::addColumn<BookToolType>("type");
    QTest::addColumn<QVariant>("title");
    QTest::addColumn<QVariant>("author");
    QTest::addColumn<QVariant>("date");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("prompt");

    // Declared as QVariant, not QString, because a streamed value must have the exact type of its
    // column.
    const QVariant dune = QStringLiteral("Dune");
    const QVariant herbert = QStringLiteral("Frank Herbert");
    const QVariant date = QStringLiteral("1965-08-01T07:00:00Z");
    // Starts with a blank because the sentences it is joined to end in "the" without one, and ends
    // without punctuation so that each row can add its own. For example, "about the" + middle +
    // "." gives "about the '1965-08-01T07:00:00Z' book titled 'Dune' by Frank Herbert."
    const QString middle = QStringLiteral(" '1965-08-01T07:00:00Z' book titled 'Dune' by Frank Herbert");

    using T = BookToolType;
    // The + operators bind tighter than <<, so the pieces are joined first and streamed as one
    // prompt value.
    QTest::newRow("summary") << T::Summary << dune << herbert << date << ""
                             << "Provide a detailed summary of the" + middle +
                                    ". Include the main plot points, key characters, and overall themes.";
    QTest::newRow("characters") << T::Characters << dune << herbert << date << ""
                                << "List and describe the main characters in the" + middle +
                                       ". Include their roles, relationships, and key traits.";
    QTest::newRow("notes")
        << T::Notes << dune << herbert << date << ""
        << "Generate a set of notes highlighting the key insights and important points from the" + middle +
               ".";
    QTest::newRow("themes")
        << T::Themes << dune << herbert << date << ""
        << "Identify and explain the central themes in the '1965-08-01T07:00:00Z' book titled "
           "'Dune' by Frank Herbert. Provide examples from the book to support each theme.";
    QTest::newRow("symbolism")
        << T::Symbolism << dune << herbert << date << ""
        << "Analyze the symbolism used in the" + middle +
               ". Explain the meaning of key symbols and their significance to the story.";
    QTest::newRow("quotes") << T::Quotes << dune << herbert << date << ""
                            << "Provide a selection of memorable quotes from the" + middle +
                                   ". Include the context or significance of each quote if possible.";
    QTest::newRow("trivia") << T::Trivia << dune << herbert << date << ""
                            << "Generate interesting trivia and lesser-known facts about the" + middle + ".";
    QTest::newRow("analysis") << T::Analysis << dune << herbert << date << ""
                              << "Perform a detailed analysis of the plot structure and key events in the" +
                                     middle + ". Include a discussion of major turning points and conflicts.";
    QTest::newRow("insights")
        << T::Insights << dune << herbert << date << ""
        << "Provide insights about the author of the" + middle +
               ". Include background information, other works, and how their experiences "
               "influenced this book.";
    QTest::newRow("context") << T::Context << dune << herbert << date << ""
                             << "Explain the historical and cultural context of the" + middle +
                                    ". How do these factors influence the story and its themes?";
    QTest::newRow("questions") << T::Questions << dune << herbert << date << ""
                               << "Generate a list of thought-provoking discussion questions for the" +
                                      middle +
                                      ". These should be suitable for book clubs or personal reflection.";
    QTest::newRow("adaptions")
        << T::Adaptions << dune << herbert << date << ""
        << "List and describe any adaptations of the" + middle +
               ". Include information on movies, TV shows, or stage adaptations, and note any "
               "significant differences from the book.";
    // The question follows the book description after a colon and a blank. The rows for other
    // tools pass an empty question.
    QTest::newRow("chat") << T::Chat << dune << herbert << date << "Who is Paul?"
                          << "Answer the following question about the" + middle + ": Who is Paul?";

    // A missing author leaves the word "by" and its blank in place, so the sentence ends in "by ."
    // and the expected text must keep that blank.
    QTest::newRow("no author") << T::Trivia << dune << QVariant() << date << ""
                               << "Generate interesting trivia and lesser-known facts about the "
                                  "'1965-08-01T07:00:00Z' book titled 'Dune' by .";
    QTest::newRow("chat, no author")
        << T::Chat << dune << QVariant() << date << "Why?"
        << "Answer the following question about the '1965-08-01T07:00:00Z' book titled "
           "'Dune' by : Why?";
    // Without a date the quoted part disappears, quotes included, but the blanks on both sides
    // stay: "from the  book". Collapsing the double blank would fail this row.
    QTest::newRow("no date: two blanks")
        << T::Notes << dune << herbert << QVariant() << ""
        << "Generate a set of notes highlighting the key insights and important "
           "points from the  book titled 'Dune' by Frank Herbert.";
    // The timestamp goes into the prompt as stored, without being parsed or shortened to a year.
    QTest::newRow("date kept verbatim")
        << T::Trivia << dune << herbert << QVariant("2011-01-24T08:00:00Z") << ""
        << "Generate interesting trivia and lesser-known facts about the "
           "'2011-01-24T08:00:00Z' book titled 'Dune' by Frank Herbert.";
    // Apostrophes inside the title are not escaped, even though the title itself stands in single
    // quotes. The date is missing too, hence the double blank.
    QTest::newRow("apostrophes unchanged")
        << T::Summary << QVariant("Ender's Game") << QVariant("Orson Scott Card's estate") << QVariant() << ""
        << "Provide a detailed summary of the  book titled 'Ender's Game' by Orson Scott Card's estate. "
           "Include the "
           "main plot points, key characters, and overall themes.";
    // An empty question still produces a prompt, which ends in a colon and a trailing blank.
    QTest::newRow("chat, empty question")
        << T::Chat << dune << herbert << QVariant() << ""
        << "Answer the following question about the  book titled 'Dune' by Frank "
           "Herbert: ";
    // An empty title counts like a missing one and gives an empty prompt, whereas a missing author
    // or date only leaves a gap in the sentence.
    QTest::newRow("empty title names no book")
        << T::Trivia << QVariant("") << QVariant("") << QVariant() << ""
        << "";
}

void TestBookTools::prompts()
{
    QFETCH(BookToolType, type);
    QFETCH(QVariant, title);
    QFETCH(QVariant, author);
    QFETCH(QVariant, date);
    QFETCH(QString, question);
    QFETCH(QString, prompt);
    QCOMPARE(makePrompt(type, book(title, author, date), question), prompt);
}

// The author, the date and the question are all filled in, so an empty prompt can only come from
// the title. The loop covers both a null and an empty title for every tool type, including chat,
// whose question must not leak out on its own.
void TestBookTools::noTitleGivesEmptyPromptForEveryTool()
{
    for (const QVariant &title : {QVariant(), QVariant(QStringLiteral(""))}) {
        TMBook *untitled =
            book(title, QStringLiteral("Frank Herbert"), QStringLiteral("1965-08-01T07:00:00Z"));
        for (BookToolType type : allBookToolTypes())
            QCOMPARE(makePrompt(type, untitled, QStringLiteral("a question")), QString());
    }
    // A null book is accepted and gives the same empty result; this call also leaves out the
    // question argument.
    QCOMPARE(makePrompt(BookToolType::Summary, nullptr), QString());
}

void TestBookTools::modelCatalogue()
{
    // The order of the models is part of the check, not just which ones are present.
    QCOMPARE(allModelTypes(),
             QList<ModelType>({ModelType::Gpt4o, ModelType::OpenAIo3, ModelType::OpenAIo4, ModelType::Gpt41,
                               ModelType::Gpt54MiniSearch, ModelType::Grok3Mini, ModelType::Grok3}));
    QStringList raws;
    for (ModelType type : allModelTypes()) {
        raws.append(rawValue(type));
        QCOMPARE(modelTypeFromRawValue(rawValue(type)), std::optional<ModelType>(type));
    }
    QCOMPARE(raws, QStringList(
                       {"gpt4o", "openAIo3", "openAIo4", "gpt41", "gpt54MiniSearch", "grok3Mini", "grok3"}));
    // This is the modelID expected of the default model further down, not its raw value
    // "gpt54MiniSearch", so parsing must refuse it.
    QCOMPARE(modelTypeFromRawValue(QStringLiteral("gpt-5.4-mini")), std::nullopt);

    QCOMPARE(allAIModelProviders(), QList<AIModelProvider>({AIModelProvider::OpenAI, AIModelProvider::XAI}));
    QCOMPARE(rawValue(AIModelProvider::OpenAI), QStringLiteral("openAI"));
    QCOMPARE(rawValue(AIModelProvider::XAI), QStringLiteral("xAI"));
    QCOMPARE(aiModelProviderFromRawValue(QStringLiteral("xAI")), std::optional(AIModelProvider::XAI));
    // Provider names are case-sensitive as well: "openAI" is the raw value, "openai" must give no
    // value.
    QCOMPARE(aiModelProviderFromRawValue(QStringLiteral("openai")), std::nullopt);

    const AIModel &model = AIModel::defaultModel();
    QCOMPARE(model.name, QStringLiteral("GPT-5.4 Mini Search"));
    QCOMPARE(model.modelID, QStringLiteral("gpt-5.4-mini"));
    QCOMPARE(model.type, ModelType::Gpt54MiniSearch);
    QCOMPARE(model.provider, AIModelProvider::OpenAI);
    QVERIFY(!model.id.isNull());
    // Asking for the default model again must return the same id, so the id cannot be generated
    // anew on each call.
    QCOMPARE(AIModel::defaultModel().id, model.id);
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file, and it must come after
// the class definition.
QTEST_GUILESS_MAIN(TestBookTools)
#include "tst_booktools.moc"

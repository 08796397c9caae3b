/*
 * Turns a tool kind into what the menu and the AI request need: raw name, translated texts, icon
 * name, storage attribute and prompt wording. One constant table holds these facts, and the
 * lookups by kind go through entry(), which uses the enum value as the table index. The shared
 * tools and the menu list are built from that table once, on first use, and then stay unchanged
 * for the run. makePrompt() joins a row's two prompt halves around the book's own data.
 */
#include "assistant/booktool.h"

#include <QCoreApplication>
#include <QHash>
#include <array>

namespace {

// One row of the table. Only title and description are marked for translation. The prompt halves
// go to the AI service in English whatever language the interface uses.
struct Entry
{
    // Must equal the row's position in the table, because entry() indexes by enum value and never
    // compares this field.
    BookToolType type;
    // The text bookToolTypeFromRawValue() matches. It is independent of the visible title: the
    // kind with the raw value "questions" is shown as "Discussion".
    const char *raw;
    const char *title; // translated in context "BookTool", as is the description
    const char *image;
    const char *description; // UTF-8
    // Empty for chat alone, which tells callers that there is no place on the book to keep the
    // answer.
    std::optional<TMBook::Attribute> attribute;
    // Ends with a space, or with "the " before the quoted date, so the book's data can follow
    // directly.
    const char *prefix;
    const char *suffix; // for chat, followed by the question
};

// Declaration order of the kinds.
const std::array<Entry, 13> Catalogue = {{
    {BookToolType::Summary, "summary", QT_TRANSLATE_NOOP("BookTool", "Summary"), "doc.plaintext",
     QT_TRANSLATE_NOOP("BookTool", "Get a clear, concise overview of the book’s plot."), TMBook::Summary,
     "Provide a detailed summary of the ",
     ". Include the main plot points, key characters, and overall themes."},
    {BookToolType::Characters, "characters", QT_TRANSLATE_NOOP("BookTool", "Characters"), "person.3",
     QT_TRANSLATE_NOOP("BookTool", "Meet the key characters and understand their roles."), TMBook::Characters,
     "List and describe the main characters in the ",
     ". Include their roles, relationships, and key traits."},
    {BookToolType::Notes, "notes", QT_TRANSLATE_NOOP("BookTool", "Notes"), "note.text",
     QT_TRANSLATE_NOOP("BookTool", "Review important highlights and takeaways from the book."), TMBook::Notes,
     "Generate a set of notes highlighting the key insights and important points from the ", "."},
    {BookToolType::Themes, "themes", QT_TRANSLATE_NOOP("BookTool", "Themes"), "paintbrush",
     QT_TRANSLATE_NOOP("BookTool", "Uncover the major themes and deeper meanings."), TMBook::Themes,
     "Identify and explain the central themes in the ",
     ". Provide examples from the book to support each theme."},
    {BookToolType::Symbolism, "symbolism", QT_TRANSLATE_NOOP("BookTool", "Symbolism"), "lightbulb",
     QT_TRANSLATE_NOOP("BookTool", "Explore hidden symbols, motifs, and visual metaphors."),
     TMBook::Symbolism, "Analyze the symbolism used in the ",
     ". Explain the meaning of key symbols and their significance to the story."},
    {BookToolType::Quotes, "quotes", QT_TRANSLATE_NOOP("BookTool", "Quotes"), "quote.bubble",
     QT_TRANSLATE_NOOP("BookTool", "Browse memorable lines and impactful quotes."), TMBook::Quotes,
     "Provide a selection of memorable quotes from the ",
     ". Include the context or significance of each quote if possible."},
    {BookToolType::Trivia, "trivia", QT_TRANSLATE_NOOP("BookTool", "Trivia"), "questionmark.circle",
     QT_TRANSLATE_NOOP("BookTool", "Discover fun facts and lesser-known details about the book."),
     TMBook::Trivia, "Generate interesting trivia and lesser-known facts about the ", "."},
    {BookToolType::Analysis, "analysis", QT_TRANSLATE_NOOP("BookTool", "Analysis"), "sparkle.magnifyingglass",
     QT_TRANSLATE_NOOP("BookTool", "Examine structure, pacing, and key turning points."), TMBook::Analysis,
     "Perform a detailed analysis of the plot structure and key events in the ",
     ". Include a discussion of major turning points and conflicts."},
    {BookToolType::Insights, "insights", QT_TRANSLATE_NOOP("BookTool", "Insights"), "brain.head.profile",
     QT_TRANSLATE_NOOP("BookTool", "Gain perspective on the author and their broader work."),
     TMBook::Insights, "Provide insights about the author of the ",
     ". Include background information, other works, and how their experiences influenced this book."},
    {BookToolType::Context, "context", QT_TRANSLATE_NOOP("BookTool", "Context"), "graduationcap",
     QT_TRANSLATE_NOOP("BookTool", "Understand the cultural and historical setting of the story."),
     TMBook::Context, "Explain the historical and cultural context of the ",
     ". How do these factors influence the story and its themes?"},
    {BookToolType::Questions, "questions", QT_TRANSLATE_NOOP("BookTool", "Discussion"),
     "bubble.left.and.bubble.right",
     QT_TRANSLATE_NOOP("BookTool", "Reflect with thoughtful discussion and study questions."),
     TMBook::Questions, "Generate a list of thought-provoking discussion questions for the ",
     ". These should be suitable for book clubs or personal reflection."},
    {BookToolType::Adaptions, "adaptions", QT_TRANSLATE_NOOP("BookTool", "Adaptations"), "popcorn",
     QT_TRANSLATE_NOOP("BookTool", "See how the book has been adapted for film, TV, or stage."),
     TMBook::Adaptions, "List and describe any adaptations of the ",
     ". Include information on movies, TV shows, or stage adaptations, and note any significant differences "
     "from the book."},
    {BookToolType::Chat, "chat", QT_TRANSLATE_NOOP("BookTool", "Ask AI"), "atom",
     QT_TRANSLATE_NOOP("BookTool",
                       "Have a question? Ask anything about the book and get instant AI answers."),
     std::nullopt, "Answer the following question about the ", ": "},
}};

// There is no range check, so the type must be one of the declared enumerators. A new kind needs
// its row at the same position as its enumerator, and the array sizes here and in shared() have to
// grow with it.
const Entry &entry(BookToolType type)
{
    return Catalogue[size_t(type)];
}

} // namespace

// Follows the table's order, which is the enum's; offerList() gives the different order of the
// menu.
QList<BookToolType> allBookToolTypes()
{
    QList<BookToolType> types;
    for (const Entry &e : Catalogue)
        types.append(e.type);
    return types;
}

QString rawValue(BookToolType type)
{
    return QString::fromLatin1(entry(type).raw);
}

// Compares the text exactly, case included, and gives no value for anything else. "adaptions"
// yields Adaptions, while "Adaptions" and "adaptations" yield nothing.
std::optional<BookToolType> bookToolTypeFromRawValue(const QString &raw)
{
    for (const Entry &e : Catalogue) {
        if (raw == QLatin1String(e.raw))
            return e.type;
    }
    return std::nullopt;
}

// Hashes the raw text and not the enum number, so the hash does not depend on the order of the
// enumerators.
size_t qHash(BookToolType type, size_t seed)
{
    return qHash(rawValue(type), seed);
}

// The returned reference stays valid until the program's statics are destroyed. Titles are
// translated during the first call, so a translator installed later does not change them.
const BookTool &BookTool::shared(BookToolType type)
{
    // Made on first use, one per kind, each with its own UUID for this run.
    static const std::array<BookTool, 13> tools = [] {
        std::array<BookTool, 13> made;
        for (const Entry &e : Catalogue) {
            // The slot comes from the enum value, to match the lookup at the end of this method.
            BookTool &tool = made[size_t(e.type)];
            tool.id = QUuid::createUuid();
            tool.title = QCoreApplication::translate("BookTool", e.title);
            tool.image = QString::fromLatin1(e.image);
            tool.type = e.type;
        }
        return made;
    }();
    return tools[size_t(type)];
}

// Holds copies of the shared values, UUID included, so a tool picked from this list compares equal
// to shared() of its kind. A kind missing from the order written here would exist but never be
// offered.
const QList<BookTool> &BookTool::offerList()
{
    static const QList<BookTool> list = [] {
        using T = BookToolType;
        QList<BookTool> tools;
        for (T type : {T::Chat, T::Summary, T::Characters, T::Themes, T::Symbolism, T::Notes, T::Quotes,
                       T::Trivia, T::Analysis, T::Insights, T::Context, T::Questions, T::Adaptions})
            tools.append(shared(type));
        return tools;
    }();
    return list;
}

// Looked up and translated at each call, unlike the title, which is fixed when the shared value is
// made.
QString BookTool::description() const
{
    return toolDescription(type);
}

// Mixes the same four fields that equality compares, so equal tools have equal hashes. If a field
// is dropped from operator==, it has to be dropped here too.
size_t qHash(const BookTool &tool, size_t seed)
{
    return qHashMulti(seed, tool.id, tool.title, tool.image, rawValue(tool.type));
}

std::optional<TMBook::Attribute> storedAttribute(BookToolType type)
{
    return entry(type).attribute;
}

QString toolDescription(BookToolType type)
{
    return QCoreApplication::translate("BookTool", entry(type).description);
}

// For example, a Summary of a book with the release date 1965, the title Dune and the author Frank
// Herbert begins "Provide a detailed summary of the '1965' book titled 'Dune' by Frank Herbert.
// Include the main plot points". An empty result means that there is nothing to ask.
QString makePrompt(BookToolType type, const TMBook *book, const QString &question)
{
    if (!book)
        return QString();
    // An empty title names no book, as a missing one does.
    const std::optional<QString> title = book->title();
    if (!title || title->isEmpty())
        return QString();
    // A missing author does not prevent a prompt; the name is then left empty, as the title is
    // what identifies the book.
    const QString author = book->author().value_or(QString());
    const std::optional<QString> releaseDate = book->releaseDate();
    // The quotes belong to the date, so a book without one gets no empty pair of quotes.
    const QString datePart = releaseDate ? QLatin1Char('\'') + *releaseDate + QLatin1Char('\'') : QString();

    const Entry &e = entry(type);
    QString prompt = QString::fromLatin1(e.prefix) + datePart + QStringLiteral(" book titled '") + *title +
                     QStringLiteral("' by ") + author + QString::fromLatin1(e.suffix);
    // The chat suffix ends in ": ", so the question closes the sentence. A question passed for
    // another kind is ignored.
    if (type == BookToolType::Chat)
        prompt += question;
    return prompt;
}

/*
 * Maps providers and model kinds to text and back, and decides the shape of a request for each
 * kind. One table per enum feeds three generic helpers that list the values, find a value's text
 * and parse a text. A new enumerator therefore needs a row in its table, and a new model kind also
 * a case in RequestStyle::forType().
 */
#include "assistant/aimodel.h"

#include <array>

namespace {
constexpr std::array<std::pair<AIModelProvider, const char *>, 2> Providers = {{
    {AIModelProvider::OpenAI, "openAI"},
    {AIModelProvider::XAI, "xAI"},
}};

// The count must follow the rows: too many rows do not compile, while too few leave entries with a
// null text.
constexpr std::array<std::pair<ModelType, const char *>, 7> Types = {{
    {ModelType::Gpt4o, "gpt4o"},
    {ModelType::OpenAIo3, "openAIo3"},
    {ModelType::OpenAIo4, "openAIo4"},
    {ModelType::Gpt41, "gpt41"},
    {ModelType::Gpt54MiniSearch, "gpt54MiniSearch"},
    {ModelType::Grok3Mini, "grok3Mini"},
    {ModelType::Grok3, "grok3"},
}};

// The list keeps the order of the table's rows.
template <typename E, size_t N> QList<E> casesOf(const std::array<std::pair<E, const char *>, N> &table)
{
    QList<E> cases;
    for (const auto &[value, raw] : table)
        cases.append(value);
    return cases;
}

template <typename E, size_t N> QString rawOf(const std::array<std::pair<E, const char *>, N> &table, E value)
{
    for (const auto &[v, raw] : table) {
        if (v == value)
            return QString::fromLatin1(raw);
    }
    // A value without a row gives a null string.
    return QString();
}

// The match is exact, including case: "gpt41" gives Gpt41, while "GPT41" gives no value.
template <typename E, size_t N>
std::optional<E> parse(const std::array<std::pair<E, const char *>, N> &table, const QString &text)
{
    for (const auto &[v, raw] : table) {
        if (text == QLatin1String(raw))
            return v;
    }
    return std::nullopt;
}
} // namespace

QList<AIModelProvider> allAIModelProviders()
{
    return casesOf(Providers);
}

QString rawValue(AIModelProvider provider)
{
    return rawOf(Providers, provider);
}

std::optional<AIModelProvider> aiModelProviderFromRawValue(const QString &raw)
{
    return parse(Providers, raw);
}

QList<ModelType> allModelTypes()
{
    return casesOf(Types);
}

QString rawValue(ModelType type)
{
    return rawOf(Types, type);
}

std::optional<ModelType> modelTypeFromRawValue(const QString &raw)
{
    return parse(Types, raw);
}

RequestStyle RequestStyle::forType(ModelType type)
{
    // Starts from the struct's defaults, so webSearch stays false and systemMessage true unless a
    // case changes them.
    RequestStyle style;
    switch (type) {
    case ModelType::Gpt54MiniSearch:
        style.api = Api::Responses;
        style.webSearch = true;
        style.tokenLimitField = QStringLiteral("max_output_tokens");
        style.tokenLimit = 10000;
        return style;
    case ModelType::Gpt4o:
        style.api = Api::ChatCompletions;
        style.tokenLimitField = QStringLiteral("max_completion_tokens");
        style.tokenLimit = 4096;
        return style;
    case ModelType::Gpt41:
    case ModelType::Grok3Mini:
    case ModelType::Grok3:
        style.api = Api::ChatCompletions;
        style.tokenLimitField = QStringLiteral("max_completion_tokens");
        style.tokenLimit = 10000;
        return style;
    case ModelType::OpenAIo3:
    case ModelType::OpenAIo4:
        style.api = Api::ChatCompletions;
        style.systemMessage = false;
        style.tokenLimitField = QStringLiteral("max_completion_tokens");
        style.tokenLimit = 10000;
        return style;
    }
    // Reached only by a value without a case; it gets the defaults, with no limit field and a
    // limit of 0.
    return style;
}

const AIModel &AIModel::defaultModel()
{
    // The id is random, so it holds for one run only and cannot identify the model in a later one.
    static const AIModel model{QUuid::createUuid(), QStringLiteral("GPT-5.4 Mini Search"),
                               QStringLiteral("gpt-5.4-mini"), ModelType::Gpt54MiniSearch,
                               AIModelProvider::OpenAI};
    return model;
}

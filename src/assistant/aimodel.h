#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// The hosting service of a model.
enum class AIModelProvider { OpenAI, XAI };

QList<AIModelProvider> allAIModelProviders();
QString rawValue(AIModelProvider provider);
std::optional<AIModelProvider> aiModelProviderFromRawValue(const QString &raw);

// The kinds of model. The kind decides the request style of a generation.
enum class ModelType { Gpt4o, OpenAIo3, OpenAIo4, Gpt41, Gpt54MiniSearch, Grok3Mini, Grok3 };

QList<ModelType> allModelTypes();
QString rawValue(ModelType type);
std::optional<ModelType> modelTypeFromRawValue(const QString &raw);

// How a generation with a model of some kind is sent.
struct RequestStyle
{
    enum class Api { Responses, ChatCompletions };
    Api api = Api::Responses;
    bool webSearch = false;    // Responses only: the web search tool
    bool systemMessage = true; // Chat Completions: a system message before the prompt
    QString tokenLimitField;   // "max_output_tokens" or "max_completion_tokens"
    int tokenLimit = 0;

    static RequestStyle forType(ModelType type);
};

// A hosted language model the chat provider can address.
struct AIModel
{
    QUuid id;
    QString name;
    QString modelID; // sent in the request's "model" field
    ModelType type = ModelType::Gpt54MiniSearch;
    AIModelProvider provider = AIModelProvider::OpenAI;

    // The catalogue's one model, made once per run on first use.
    static const AIModel &defaultModel();
};

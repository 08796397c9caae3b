/*
 * Keeps services as untyped pointers keyed by type, moving an entry from waiting to made on its
 * first lookup. The registry travels with the engine as a dynamic property, from which QML objects
 * reach it.
 */
#include "app/services.h"

#include <QQmlContext>

namespace {
constexpr const char *EngineProperty = "tomelyServices";
}

void *Services::find(std::type_index type) const
{
    if (const auto made = m_made.find(type); made != m_made.end())
        return made->second;
    const auto waiting = m_waiting.find(type);
    if (waiting == m_waiting.end())
        return nullptr;
    // The maker may ask for other services: erasing their entries leaves this iterator valid.
    void *service = waiting->second();
    m_waiting.erase(waiting);
    m_made[type] = service;
    return service;
}

void Services::attach(QQmlEngine *engine, Services *services)
{
    engine->setProperty(EngineProperty, QVariant::fromValue<QObject *>(services));
}

Services *Services::of(const QQmlEngine *engine)
{
    if (!engine)
        return nullptr;
    // Without the property the variant is invalid and the result null.
    return qobject_cast<Services *>(engine->property(EngineProperty).value<QObject *>());
}

Services *Services::of(const QObject *object)
{
    return of(qmlEngine(object));
}

void Services::missing(const char *typeName)
{
    qCritical("No %s was provided to this QML engine.", typeName);
}

void ServicesClient::classBegin()
{
    useServices(Services::of(dynamic_cast<const QObject *>(this)));
}

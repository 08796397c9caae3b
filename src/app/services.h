#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <functional>
#include <typeindex>
#include <unordered_map>

// The services the composition root built, by type: the one place where
// QML singletons' create() and the view models QML makes find them. Each
// engine is given one (Services::attach); tests fill one with exactly what
// they use. Services themselves never look anything up here: they get what
// they need through their constructors.
class Services : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    template <class T> void provide(T *service)
    {
        m_waiting.erase(std::type_index(typeid(T)));
        m_made[std::type_index(typeid(T))] = service;
    }
    // Made by `make` the first time it is asked for, then kept.
    template <class T> void provideOnFirstUse(std::function<T *()> make)
    {
        m_waiting[std::type_index(typeid(T))] = [make = std::move(make)]() -> void * { return make(); };
    }
    // Whether the service of type T exists yet (without making it).
    template <class T> bool isMade() const { return m_made.count(std::type_index(typeid(T))) > 0; }
    // The service of type T, or null when none was provided.
    template <class T> T *get() const { return static_cast<T *>(find(std::type_index(typeid(T)))); }
    // The same, also null when there are no services at all (an object made
    // outside the app).
    template <class T> static T *lookup(const Services *services)
    {
        return services ? services->get<T>() : nullptr;
    }

    // Everything `engine` creates from now on finds its services in
    // `services` (which must outlive the engine's objects).
    static void attach(QQmlEngine *engine, Services *services);
    static Services *of(const QQmlEngine *engine);
    // The services of the engine that made `object` (from classBegin() on);
    // null for an object made in C++.
    static Services *of(const QObject *object);

    // For a QML singleton's create(): the engine's instance, kept by C++.
    // Null, with a message naming the type, when the engine has none.
    template <class T> static T *forQml(QQmlEngine *engine)
    {
        T *service = nullptr;
        if (const Services *services = of(engine))
            service = services->get<T>();
        if (!service) {
            missing(T::staticMetaObject.className());
            return nullptr;
        }
        QQmlEngine::setObjectOwnership(service, QQmlEngine::CppOwnership);
        return service;
    }

private:
    void *find(std::type_index type) const;
    static void missing(const char *typeName);

    mutable std::unordered_map<std::type_index, void *> m_made;
    mutable std::unordered_map<std::type_index, std::function<void *()>> m_waiting;
};

// An object that QML or C++ makes and that needs services. It looks them up
// once, into a small struct of its own (the services it uses, by name): made
// in C++, its constructor fills that struct; made by QML, useServices() does
// when QML begins it. The class also declares Q_INTERFACES(QQmlParserStatus).
class ServicesClient : public QQmlParserStatus
{
public:
    void classBegin() override;
    void componentComplete() override {}

protected:
    // Called from classBegin() only, never from a constructor. Null when
    // the engine has none (an object made outside the app).
    virtual void useServices(const Services *services) = 0;
};

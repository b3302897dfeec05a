#include "platform/ole/AutomationObject.h"

#include <algorithm>
#include <cctype>

namespace quendrel::ole {

namespace {

std::string Key(std::string_view progId)
{
    std::string key(progId);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

} // namespace

ObjectRegistry& ObjectRegistry::Instance()
{
    static ObjectRegistry registry;
    return registry;
}

void ObjectRegistry::Register(std::string_view progId, ObjectFactory factory)
{
    std::lock_guard lock(mutex_);
    if (factory)
        factories_[Key(progId)] = std::move(factory);
    else
        factories_.erase(Key(progId));
}

void ObjectRegistry::Unregister(std::string_view progId)
{
    std::lock_guard lock(mutex_);
    factories_.erase(Key(progId));
}

ObjectFactory ObjectRegistry::Find(std::string_view progId) const
{
    std::lock_guard lock(mutex_);
    auto it = factories_.find(Key(progId));
    return it == factories_.end() ? ObjectFactory{} : it->second;
}

std::unique_ptr<AutomationObject> ObjectRegistry::Create(std::string_view progId) const
{
    ObjectFactory factory = Find(progId);
    if (!factory)
        throw PlatformError("Cannot create the object \"" + std::string(progId) + "\": it is not available");
    std::unique_ptr<AutomationObject> object = factory();
    if (!object)
        throw PlatformError("Cannot create the object \"" + std::string(progId) + "\"");
    return object;
}

ScopedObjectFactory::ScopedObjectFactory(std::string_view progId, ObjectFactory factory)
    : progId_(progId)
    , previous_(ObjectRegistry::Instance().Find(progId))
{
    ObjectRegistry::Instance().Register(progId_, std::move(factory));
}

ScopedObjectFactory::~ScopedObjectFactory()
{
    ObjectRegistry::Instance().Register(progId_, std::move(previous_));
}

} // namespace quendrel::ole

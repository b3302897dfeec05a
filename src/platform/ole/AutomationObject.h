#pragma once

// Automation objects made by program identifier ("Wscript.shell",
// "Scripting.FileSystemObject", ...). The registry is the seam through which
// tests put recording doubles in place of the real services.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "errors/Errors.h"

namespace quendrel::ole {

class AutomationObject {
public:
    virtual ~AutomationObject() = default;
};

using ObjectFactory = std::function<std::unique_ptr<AutomationObject>()>;

class ObjectRegistry {
public:
    static ObjectRegistry& Instance();

    // Program identifiers compare without regard to case, as the platform's do.
    void Register(std::string_view progId, ObjectFactory factory);
    void Unregister(std::string_view progId);
    ObjectFactory Find(std::string_view progId) const;

    // Throws PlatformError when nothing is registered under progId.
    std::unique_ptr<AutomationObject> Create(std::string_view progId) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, ObjectFactory> factories_;
};

// Creates the object registered under progId and answers it through the
// interface the caller expects; throws PlatformError when it has none.
template <class Interface>
std::unique_ptr<Interface> CreateObject(std::string_view progId)
{
    std::unique_ptr<AutomationObject> object = ObjectRegistry::Instance().Create(progId);
    auto* typed = dynamic_cast<Interface*>(object.get());
    if (typed == nullptr)
        throw PlatformError("The object \"" + std::string(progId) + "\" does not offer the expected interface");
    object.release();
    return std::unique_ptr<Interface>(typed);
}

// Puts a factory in place for its own lifetime and restores the one it
// replaced afterwards (tests, and the command-line cleaner's console pop-up).
class ScopedObjectFactory {
public:
    ScopedObjectFactory(std::string_view progId, ObjectFactory factory);
    ~ScopedObjectFactory();
    ScopedObjectFactory(const ScopedObjectFactory&) = delete;
    ScopedObjectFactory& operator=(const ScopedObjectFactory&) = delete;

private:
    std::string progId_;
    ObjectFactory previous_;
};

} // namespace quendrel::ole

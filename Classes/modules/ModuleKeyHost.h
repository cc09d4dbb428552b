#pragma once
// What the key views of the module area (web remote, hot keys) ask of the module holder:
// the on-screen keyboard that fits the key, and a key to send for a view that has no
// handler of its own. Implemented by the holder; held weakly by the views. Main thread only.

#include <string>

namespace trevlin {

class ModuleKeyHost {
public:
    virtual ~ModuleKeyHost() = default;

    // The URL keyboard, the module covered.
    virtual void showWebKeybord() = 0;
    // The text keyboard (Search as its return key), the module covered.
    virtual void showDefaultKeybord() = 0;
    // A key record for `key`, `name` floated as status text.
    virtual void raiseEventKeyDown(const std::string& key, const std::string& name) = 0;
};

} // namespace trevlin

#pragma once
// What the notification centre gives a today widget: opening a URL in another app. The
// widget host implements it (print the URL, start the app). Main thread only.

#include <string>

namespace trevlin::widget {

class ExtensionContext {
public:
    virtual ~ExtensionContext() = default;
    virtual void openURL(const std::string& url) = 0;
};

} // namespace trevlin::widget

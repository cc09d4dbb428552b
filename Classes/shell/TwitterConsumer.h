#pragma once
// The app's identity at the social service (OAuth consumer key and secret) and where the
// service lives. Both come from the settings, with the built-in values as defaults, so
// they can be changed without a new build. A plain value.

#include <string>

namespace trevlin {

struct TwitterConsumer {
    static constexpr const char* kKeyKey = "TwitterConsumerKey";
    static constexpr const char* kSecretKey = "TwitterConsumerSecret";
    static constexpr const char* kDefaultKey = "Hq3ZtW8mLp0XcV5nRb7KdA";
    static constexpr const char* kDefaultSecret = "Pm4sLw9QeTz2Ry7UxNc5Vb8Ka1Jh6Gd3Ft0Ws4EqYo";
    // The service's base URL (scheme and host, optionally a port); https by default.
    static constexpr const char* kServiceURLKey = "TwitterServiceURL";
    static constexpr const char* kDefaultServiceURL = "https://api.twitter.com";

    std::string key;
    std::string secret;

    // The consumer the settings name, else the built-in one.
    static TwitterConsumer fromSettings();
    // The service's base URL from the settings, without a trailing "/".
    static std::string serviceURL();
};

} // namespace trevlin

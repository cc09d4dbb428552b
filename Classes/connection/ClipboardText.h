#pragma once
// What a text received from the computer's clipboard looks like, and what it may open.
//
// classify() tells a phone number, a postal address and a web address apart by the shape of
// the text alone (lengths in UTF-16 units, as the platform counts characters). The URL
// builders turn the text into something safe to hand to the URL opener: a telephone URL
// keeps only the characters a dial string can hold, a web URL is only ever http or https,
// and an address only travels percent-encoded inside a fixed maps URL. Each answers nothing
// when the text cannot give a safe URL. Pure functions, thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace trevlin {

class ClipboardText final {
public:
    // The values of the handler's clipboardTypeID.
    enum class Kind { Text = 0, PhoneNumber = 1, WebAddress = 2, PostalAddress = 3, Image = 4 };

    static constexpr std::size_t kMaxPhoneLength = 19;
    static constexpr std::size_t kMinAddressLines = 2;
    static constexpr std::size_t kMaxAddressLines = 7;
    static constexpr std::size_t kMaxAddressLineLength = 30;
    static constexpr std::size_t kMinAddressDigits = 4;
    static constexpr std::size_t kMinWebAddressLength = 8;
    // Directions from where the phone is to the place, by car.
    static constexpr const char* kMapsDirectionsURL = "https://maps.apple.com/?dirflg=d&daddr=";

    // Kind::Text when the text is none of the three.
    static Kind classify(std::string_view text);

    // "tel:" and the text without ".", "(" and " ", each ")" made "-", then only digits and
    // "+*#-" kept; nothing without a digit.
    static std::optional<std::string> phoneURL(std::string_view text);
    // The text, with "http://" in front unless it holds "http://" or "https://"; nothing
    // unless that is an http or https URL with something after the scheme and without white
    // space or control characters.
    static std::optional<std::string> webURL(std::string_view text);
    // Driving directions to the address; nothing for an empty text.
    static std::optional<std::string> mapsURL(std::string_view text);

    // The text without leading and trailing spaces and tabs (line breaks stay).
    static std::string_view trimSpaces(std::string_view text);
};

} // namespace trevlin

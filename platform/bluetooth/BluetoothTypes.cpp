/*
 * Normalises attribute UUIDs, turns states and result codes into text or Error values, and links
 * services with their characteristics.
 */
#include "platform/bluetooth/BluetoothTypes.h"

#include <algorithm>
#include <cctype>

namespace pf {

// Upper-casing once here lets the comparisons work on plain strings: "2a19" and "2A19" become
// equal. The form of the text is not checked.
BluetoothUuid::BluetoothUuid(std::string_view text) : text_(text) {
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF.
    std::transform(text_.begin(), text_.end(), text_.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
}

const char* managerStateName(ManagerState state) {
    switch (state) {
        case ManagerState::Unknown: return "unknown";
        case ManagerState::Resetting: return "resetting";
        case ManagerState::Unsupported: return "unsupported";
        case ManagerState::Unauthorized: return "unauthorized";
        case ManagerState::PoweredOff: return "powered off";
        case ManagerState::PoweredOn: return "powered on";
    }
    // Reached only by a number outside the enum, such as one cast from an integer.
    return "unknown";
}

Error attError(AttError result) {
    // Kept for codes the switch does not list: 0x04 cast to AttError gets this text, while the
    // Error still carries code 4.
    const char* text = "Unknown ATT error.";
    switch (result) {
        case AttError::Success: text = "Success."; break;
        case AttError::InvalidHandle: text = "The handle is invalid."; break;
        case AttError::ReadNotPermitted: text = "Reading is not permitted."; break;
        case AttError::WriteNotPermitted: text = "Writing is not permitted."; break;
        case AttError::InsufficientAuthentication: text = "Authentication is insufficient."; break;
        case AttError::RequestNotSupported: text = "The request is not supported."; break;
        case AttError::InvalidOffset: text = "The offset is invalid."; break;
        case AttError::AttributeNotFound: text = "The attribute could not be found."; break;
        case AttError::UnlikelyError: text = "The request failed for an unlikely reason."; break;
        case AttError::InsufficientEncryption: text = "Encryption is insufficient."; break;
    }
    return Error(kAttErrorDomain, static_cast<std::int64_t>(result), {{Error::kLocalizedDescriptionKey, text}});
}

Error bluetoothError(std::int64_t code, const std::string& description) {
    return Error(kBluetoothErrorDomain, code, {{Error::kLocalizedDescriptionKey, description}});
}

void GattService::setCharacteristics(std::vector<std::shared_ptr<GattCharacteristic>> characteristics) {
    characteristics_ = std::move(characteristics);
    // shared_from_this() throws unless a shared_ptr already owns the service, so this cannot run
    // from a constructor. The characteristic keeps only a weak reference, which avoids an
    // ownership cycle. The list must hold no null pointers.
    for (const auto& c : characteristics_) c->setService(shared_from_this());
}

// Returns the first match in list order when several share a UUID, and null when there is none.
std::shared_ptr<GattCharacteristic> GattService::characteristic(const BluetoothUuid& uuid) const {
    for (const auto& c : characteristics_) {
        if (c->uuid() == uuid) return c;
    }
    return nullptr;
}

} // namespace pf

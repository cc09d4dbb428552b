#pragma once
// NWKestrelPasteboard: the persistent named pasteboard the kit shares with the pen vendor's
// configuration app: per peripheral (by UUID string) its product name and, per pen index, the
// measurement profile, the RPC profile, the use-profile switch and the tip types.
//
// Every read goes to the pasteboard and every write replaces its whole value, so two
// processes see each other's latest state. An empty UUID string stands for none: reads answer
// nothing and writes change nothing. Thread-safe as the pasteboard is.

#include <cstddef>
#include <optional>
#include <string>

#include "platform/values/Value.h"

namespace kestrel {

class NWKestrelPasteboard final {
public:
    static constexpr const char* kPasteboardName = "com.nordwelldesign.Kestrel-Connect.data";
    static constexpr const char* kPasteboardType = "com.nordwelldesign.kestrelconnect.data";
    static constexpr const char* kLastUpdateTimestampKey = "lastUpdateTimestamp";
    static constexpr const char* kPeripheralsKey = "peripherals";
    static constexpr const char* kUUIDStringKey = "UUIDString";
    static constexpr const char* kProductNameKey = "productName";
    static constexpr const char* kPensKey = "pens";
    static constexpr const char* kMeasurementProfileKey = "measurementProfile";
    static constexpr const char* kRPCMeasurementProfileKey = "rpcMeasurementProfile";
    static constexpr const char* kUseMeasurementProfileKey = "useMeasurementProfile";
    static constexpr const char* kTipTypeDictionaryKey = "tipTypeDictionary";

    // The stored dictionary; a fresh one (written back) when none with a timestamp is stored.
    pf::Dictionary pasteboardDictionary() const;
    void setPasteboardDictionary(pf::Dictionary dictionary) const;

    // The stored one, else a new one with two empty pens (not stored); nothing for no UUID.
    std::optional<pf::Dictionary> peripheralDictionaryWithUUIDString(const std::string& uuid) const;
    void setPeripheralDictionary(pf::Dictionary dictionary, const std::string& uuid) const;
    void removePeripheralDictionaryWithUUIDString(const std::string& uuid) const;

    std::optional<std::string> nameForPeripheralWithUUIDString(const std::string& uuid) const;
    void setName(const std::string& name, const std::string& uuid) const;
    pf::Array pensForPeripheralWithUUIDString(const std::string& uuid) const;
    void setPens(pf::Array pens, const std::string& uuid) const;

    // Nil when `index` is not below the number of pens; setting there changes nothing.
    pf::Value objectForKey(const std::string& key, std::size_t index, const std::string& uuid) const;
    void setObject(pf::Value value, const std::string& key, std::size_t index, const std::string& uuid) const;

    pf::Value measurementProfileDictionary(std::size_t index, const std::string& uuid) const {
        return objectForKey(kMeasurementProfileKey, index, uuid);
    }
    void setMeasurementProfileDictionary(pf::Dictionary profile, std::size_t index, const std::string& uuid) const {
        setObject(std::move(profile), kMeasurementProfileKey, index, uuid);
    }
    pf::Value rpcMeasurementProfileArray(std::size_t index, const std::string& uuid) const {
        return objectForKey(kRPCMeasurementProfileKey, index, uuid);
    }
    void setRPCMeasurementProfileArray(pf::Array profile, std::size_t index, const std::string& uuid) const {
        setObject(std::move(profile), kRPCMeasurementProfileKey, index, uuid);
    }
    bool useMeasurementProfile(std::size_t index, const std::string& uuid) const {
        return objectForKey(kUseMeasurementProfileKey, index, uuid).boolValue();
    }
    void setUseMeasurementProfile(bool use, std::size_t index, const std::string& uuid) const {
        setObject(use, kUseMeasurementProfileKey, index, uuid);
    }
    pf::Value tipTypeDictionary(std::size_t index, const std::string& uuid) const {
        return objectForKey(kTipTypeDictionaryKey, index, uuid);
    }
    void setTipTypeDictionary(pf::Dictionary tips, std::size_t index, const std::string& uuid) const {
        setObject(std::move(tips), kTipTypeDictionaryKey, index, uuid);
    }
};

} // namespace kestrel

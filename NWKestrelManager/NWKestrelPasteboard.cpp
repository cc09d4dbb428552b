/*
 * Keeps per-peripheral pen settings in one dictionary on a named, persistent pasteboard. The
 * setters work by read, change and write back: setObject goes through setPens and
 * setPeripheralDictionary to setPasteboardDictionary, which stores the entire dictionary again
 * with a new timestamp. The getters go down the same levels and supply defaults for what is
 * absent. No state is held in the object, so two instances see the same data.
 */
#include "NWKestrelManager/NWKestrelPasteboard.h"

#include "platform/device/Pasteboard.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Plist.h"

namespace kestrel {

namespace {
double now() { return pf::Clock::timeIntervalSince1970(); }
} // namespace

pf::Dictionary NWKestrelPasteboard::pasteboardDictionary() const {
    pf::Value stored;
    if (auto pasteboard = pf::Pasteboard::pasteboardWithName(kPasteboardName, false)) {
        stored = pasteboard->valueForPasteboardType(kPasteboardType);
        // The value may come back as serialised property-list bytes instead of a dictionary. Bytes
        // that do not parse become nil and are then treated like an empty pasteboard.
        if (const pf::Data* bytes = stored.asData()) stored = pf::Plist::propertyListWithData(*bytes).value_or(pf::Value());
    }
    // A dictionary without the timestamp key counts as not stored and is replaced by the fresh one
    // below.
    if (const pf::Dictionary* dictionary = stored.asDictionary(); dictionary && dictionary->contains(kLastUpdateTimestampKey))
        return *dictionary;
    pf::Dictionary fresh{{kLastUpdateTimestampKey, now()}, {kPeripheralsKey, pf::Dictionary()}};
    setPasteboardDictionary(fresh);
    return fresh;
}

void NWKestrelPasteboard::setPasteboardDictionary(pf::Dictionary dictionary) const {
    auto pasteboard = pf::Pasteboard::pasteboardWithName(kPasteboardName, true);
    pasteboard->setPersistent(true);
    // Stamped on each write, so a timestamp supplied by the caller is overwritten.
    dictionary[kLastUpdateTimestampKey] = now();
    pasteboard->setValue(std::move(dictionary), kPasteboardType);
}

std::optional<pf::Dictionary> NWKestrelPasteboard::peripheralDictionaryWithUUIDString(const std::string& uuid) const {
    if (uuid.empty()) return std::nullopt;
    const pf::Value stored = pf::Value(pasteboardDictionary())[kPeripheralsKey][uuid];
    if (const pf::Dictionary* dictionary = stored.asDictionary()) return *dictionary;
    // The two empty pens give setObject slots 0 and 1 to write to; index 2 would be refused.
    return pf::Dictionary{{kPensKey, pf::Array{pf::Dictionary(), pf::Dictionary()}},
                          {kUUIDStringKey, uuid},
                          {kLastUpdateTimestampKey, now()}};
}

void NWKestrelPasteboard::setPeripheralDictionary(pf::Dictionary dictionary, const std::string& uuid) const {
    if (uuid.empty()) return;
    pf::Dictionary all = pasteboardDictionary();
    dictionary[kLastUpdateTimestampKey] = now();
    pf::Value& peripherals = all[kPeripheralsKey];
    // The dereference below needs a dictionary, so a missing or wrongly typed entry is replaced by
    // an empty one first.
    if (!peripherals.asDictionary()) peripherals = pf::Dictionary();
    (*peripherals.asDictionary())[uuid] = std::move(dictionary);
    setPasteboardDictionary(std::move(all));
}

void NWKestrelPasteboard::removePeripheralDictionaryWithUUIDString(const std::string& uuid) const {
    pf::Dictionary all = pasteboardDictionary();
    if (pf::Dictionary* peripherals = all[kPeripheralsKey].asDictionary()) peripherals->erase(uuid);
    setPasteboardDictionary(std::move(all));
}

std::optional<std::string> NWKestrelPasteboard::nameForPeripheralWithUUIDString(const std::string& uuid) const {
    const auto peripheral = peripheralDictionaryWithUUIDString(uuid);
    if (!peripheral) return std::nullopt;
    const pf::Value name = pf::Value(std::move(*peripheral))[kProductNameKey];
    return name.asString() ? std::optional<std::string>(*name.asString()) : std::nullopt;
}

void NWKestrelPasteboard::setName(const std::string& name, const std::string& uuid) const {
    auto peripheral = peripheralDictionaryWithUUIDString(uuid);
    if (!peripheral) return;
    (*peripheral)[kProductNameKey] = name;
    // For a peripheral not stored yet this writes the default record with its two pens, now
    // carrying the name.
    setPeripheralDictionary(std::move(*peripheral), uuid);
}

pf::Array NWKestrelPasteboard::pensForPeripheralWithUUIDString(const std::string& uuid) const {
    const auto peripheral = peripheralDictionaryWithUUIDString(uuid);
    if (!peripheral) return {};
    const pf::Value pens = pf::Value(std::move(*peripheral))[kPensKey];
    return pens.asArray() ? *pens.asArray() : pf::Array();
}

void NWKestrelPasteboard::setPens(pf::Array pens, const std::string& uuid) const {
    auto peripheral = peripheralDictionaryWithUUIDString(uuid);
    if (!peripheral) return;
    (*peripheral)[kPensKey] = std::move(pens);
    setPeripheralDictionary(std::move(*peripheral), uuid);
}

pf::Value NWKestrelPasteboard::objectForKey(const std::string& key, std::size_t index, const std::string& uuid) const {
    const pf::Array pens = pensForPeripheralWithUUIDString(uuid);
    // An index past the end gives nil, which also covers an empty UUID, since its pen list is
    // empty.
    return index < pens.size() ? pens[index][key] : pf::Value();
}

void NWKestrelPasteboard::setObject(pf::Value value, const std::string& key, std::size_t index,
                                    const std::string& uuid) const {
    pf::Array pens = pensForPeripheralWithUUIDString(uuid);
    if (index >= pens.size()) return;
    // A pen entry of another type is replaced, which discards its old content, because the next
    // line dereferences it as a dictionary.
    if (!pens[index].asDictionary()) pens[index] = pf::Dictionary();
    (*pens[index].asDictionary())[key] = std::move(value);
    setPens(std::move(pens), uuid);
}

} // namespace kestrel
